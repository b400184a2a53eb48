#include "interface/WorkbenchPicker.hpp"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>

namespace tolvarine {

WorkbenchPicker::WorkbenchPicker(std::string source, QWidget* parent)
    : QWidget(parent), m_label(new WorkbenchText(std::move(source), this)), m_comboBox(new QComboBox(this)) {
    m_label->setObjectName(QStringLiteral("label"));
    m_comboBox->setObjectName(QStringLiteral("options"));
    m_label->setBuddy(m_comboBox);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    layout->addStretch();
    layout->addWidget(m_comboBox);
    connect(m_comboBox, &QComboBox::activated, this, [this](int index) { emit selected(m_comboBox->itemData(index)); });
    retranslate();
}

void WorkbenchPicker::addOption(std::string title, QVariant value, TextMode mode) {
    m_comboBox->addItem(shownText(*this, title, mode), value);
    m_options.push_back(Option{std::move(title), std::move(value), mode});
}

void WorkbenchPicker::setOptions(std::vector<Option> options) {
    if (options == m_options) return;
    const QVariant current = currentValue();
    const QSignalBlocker blocker(m_comboBox);
    // Items are rewritten in place rather than cleared, so an open list keeps its place.
    const auto count = static_cast<int>(options.size());
    while (m_comboBox->count() > count) m_comboBox->removeItem(m_comboBox->count() - 1);
    for (int index = 0; index < count; ++index) {
        const Option& option = options[static_cast<std::size_t>(index)];
        const QString text = shownText(*this, option.title, option.mode);
        if (index < m_comboBox->count()) {
            m_comboBox->setItemText(index, text);
            m_comboBox->setItemData(index, option.value);
        } else {
            m_comboBox->addItem(text, option.value);
        }
    }
    m_options = std::move(options);
    m_comboBox->setCurrentIndex(current.isValid() ? m_comboBox->findData(current) : -1);
}

QVariant WorkbenchPicker::currentValue() const {
    return m_comboBox->currentData();
}

void WorkbenchPicker::setCurrentValue(const QVariant& value) {
    const QSignalBlocker blocker(m_comboBox);
    m_comboBox->setCurrentIndex(m_comboBox->findData(value));
}

void WorkbenchPicker::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    QWidget::changeEvent(event);
}

void WorkbenchPicker::retranslate() {
    for (int index = 0; index < m_comboBox->count(); ++index) {
        const Option& option = m_options[static_cast<std::size_t>(index)];
        m_comboBox->setItemText(index, shownText(*this, option.title, option.mode));
    }
    // The label's own translation may not have run yet: the change reaches the picker first.
    m_comboBox->setAccessibleName(translatedText(*this, m_label->source()));
}

}  // namespace tolvarine
