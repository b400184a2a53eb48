#include "interface/WorkbenchPicker.hpp"

#include "interface/WorkbenchText.hpp"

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
}

void WorkbenchPicker::addOption(std::string title, QVariant value) {
    m_comboBox->addItem(translatedText(*this, title), std::move(value));
    m_titles.push_back(std::move(title));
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
        m_comboBox->setItemText(index, translatedText(*this, m_titles[static_cast<std::size_t>(index)]));
    }
}

}  // namespace tolvarine
