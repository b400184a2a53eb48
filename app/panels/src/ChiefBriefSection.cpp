/*
 * Draws one titled card of the chief brief, with its items as a bulleted list that setItems() can
 * replace at any time.
 */
#include "panels/ChiefBriefSection.hpp"

#include "panels/PanelWidgets.hpp"
#include "panels/SymbolLabelList.hpp"

#include <QVBoxLayout>

namespace tolvarine {

ChiefBriefSection::ChiefBriefSection(std::string title, QWidget* parent)
    : PanelCard(10, 8, 6, parent),
      m_title(PanelWidgets::fixedText(std::move(title), TextStyle::body, this)),
      m_items(new SymbolLabelList("circle.fill", 3, TextStyle::caption, Tint::secondary, 6, this)) {
    PanelWidgets::setWeight(*m_title, QFont::DemiBold);
    contentLayout()->addWidget(m_title);
    contentLayout()->addWidget(m_items);
    // Takes up spare height, so title and items stay at the top of a card stretched taller than
    // its content.
    contentLayout()->addStretch(1);
}

void ChiefBriefSection::setItems(std::span<const std::string> items) {
    m_items->showTexts(items, TextMode::verbatim, shownItems);
}

}  // namespace tolvarine
