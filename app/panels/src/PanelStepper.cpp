#include "panels/PanelStepper.hpp"

#include "interface/WorkbenchText.hpp"

#include <QEvent>
#include <QLineEdit>

#include <algorithm>

namespace tolvarine {

PanelStepper::PanelStepper(int minimum, int maximum, int step, std::string word,
                           std::function<std::string(int)> valueText, QWidget* parent)
    : QSpinBox(parent), m_word(std::move(word)), m_valueText(std::move(valueText)) {
    setRange(minimum, maximum);
    setSingleStep(step);
    // The value moves by its step only: the field shows a label, not a number to type.
    lineEdit()->setReadOnly(true);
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

void PanelStepper::changeEvent(QEvent* event) {
    QSpinBox::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) {
        // The label of the same value, in the new language.
        lineEdit()->setText(textFromValue(value()));
        showAccessibleName(value());
    }
}

}  // namespace tolvarine
