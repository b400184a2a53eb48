#include "panels/PanelStepper.hpp"

#include "interface/WorkbenchText.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace tolvarine {

PanelStepper::PanelStepper(int minimum, int maximum, int step, std::string word,
                           std::function<std::string(int)> valueText, QWidget* parent)
    : QSpinBox(parent), m_word(std::move(word)), m_valueText(std::move(valueText)) {
    setRange(minimum, maximum);
    setSingleStep(step);
    // The value moves by its step only: the field shows a label, not a number to type. The pointer passes through
    // it to the stepper, so that it neither selects the label nor shows a text cursor.
    lineEdit()->setReadOnly(true);
    lineEdit()->setAttribute(Qt::WA_TransparentForMouseEvents);
    setContextMenuPolicy(Qt::NoContextMenu);
    setKeyboardTracking(false);
    setAccelerated(true);
    connect(this, &QSpinBox::valueChanged, this, [this](int value) {
        showAccessibleName(value);
        if (!m_showing) emit stepped(value);
    });
    showAccessibleName(value());
}

void PanelStepper::showValue(std::int64_t value) {
    const int shown = static_cast<int>(std::clamp<std::int64_t>(value, minimum(), maximum()));
    if (shown == this->value()) return;
    m_showing = true;
    setValue(shown);
    m_showing = false;
}

void PanelStepper::showAccessibleName(int value) {
    // The field inside is what a screen reader reaches first: it says the same.
    const QString name = textFromValue(value);
    setAccessibleName(name);
    lineEdit()->setAccessibleName(name);
}

QString PanelStepper::textFromValue(int value) const {
    const std::string written = m_valueText(value);
    return translatedText(*this, m_word) + QLatin1Char(' ') +
           QString::fromUtf8(written.data(), static_cast<qsizetype>(written.size()));
}

int PanelStepper::valueFromText(const QString&) const {
    return value();
}

QValidator::State PanelStepper::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

void PanelStepper::stepBy(int steps) {
    QSpinBox::stepBy(steps);
    lineEdit()->deselect();
}

void PanelStepper::focusInEvent(QFocusEvent* event) {
    // The focus that came by the Tab key selects the whole field, as for a text to type over.
    QSpinBox::focusInEvent(event);
    lineEdit()->deselect();
}

void PanelStepper::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            QSpinBox::keyPressEvent(event);
            return;
        default:
            // Typing, selecting and Enter (which selects the whole field) are a text field's.
            event->ignore();
    }
}

void PanelStepper::changeEvent(QEvent* event) {
    QSpinBox::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) {
        // The label of the same value, in the new language.
        lineEdit()->setText(textFromValue(value()));
        showAccessibleName(value());
    }
}

}  // namespace tolvarine
