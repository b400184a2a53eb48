/*
 * A one-line row with a dimmed label at the leading edge and a selectable value at the trailing
 * edge. The value can be replaced later, while the label is set only at construction.
 */
#include "interface/StatusRow.hpp"

#include "interface/SelectionOnRequest.hpp"
#include "interface/WorkbenchStyle.hpp"

#include <QHBoxLayout>

namespace tolvarine {

// Without an explicit mode the value is treated as translated text.
StatusRow::StatusRow(std::string label, std::string value, QWidget* parent)
    : StatusRow(std::move(label), std::move(value), TextMode::translated, parent) {}

StatusRow::StatusRow(std::string label, std::string value, TextMode valueMode, QWidget* parent)
    : QWidget(parent),
      m_label(new WorkbenchText(std::move(label), this)),
      m_value(new WorkbenchText(std::move(value), valueMode, this)) {
    m_label->setObjectName(QStringLiteral("label"));
    m_value->setObjectName(QStringLiteral("value"));
    WorkbenchStyle::apply(*this, TextStyle::callout);
    // A role of the palette rather than a colour, so that the row follows a change of appearance.
    m_label->setForegroundRole(QPalette::PlaceholderText);
    // Read after the callout style is applied, so that only the weight changes and the rest of the
    // font is kept.
    QFont medium = m_value->font();
    medium.setWeight(QFont::Medium);
    m_value->setFont(medium);
    SelectionOnRequest::install(*m_value, Qt::TextSelectableByMouse);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    // The stretch takes the spare width and keeps the two texts apart.
    layout->addStretch();
    layout->addWidget(m_value, 0, Qt::AlignVCenter);
}

void StatusRow::setValue(std::string value) {
    m_value->setSource(std::move(value));
}

}  // namespace tolvarine
