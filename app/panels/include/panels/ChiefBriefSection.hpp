// One titled card of the chief brief: its title, then the first four of its items, each on at most three
// lines. The items are the brief's own words, shown verbatim.
#pragma once

#include "panels/PanelCard.hpp"

#include <span>
#include <string>

namespace tolvarine {

class SymbolLabelList;
class WorkbenchText;

class ChiefBriefSection : public PanelCard {
    Q_OBJECT

public:
    static constexpr std::size_t shownItems = 4;

    ChiefBriefSection(std::string title, QWidget* parent = nullptr);

    void setItems(std::span<const std::string> items);
    WorkbenchText* title() const { return m_title; }
    SymbolLabelList* items() const { return m_items; }

private:
    WorkbenchText* m_title;
    SymbolLabelList* m_items;
};

}  // namespace tolvarine
