// The role board: one chip per agent role of the current task, each with the role's fixed symbol and name,
// in the task's order. It only shows.
#pragma once

#include "foundation/AgentRole.hpp"
#include "panels/PanelView.hpp"
#include "panels/SlicedRows.hpp"

#include <string_view>

namespace tolvarine {

class AdaptiveGridLayout;
class PanelCard;
class SectionPanel;

class RoleBoardView : public PanelView {
    Q_OBJECT

public:
    explicit RoleBoardView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    /// The system symbol of a role's chip.
    static std::string_view symbolName(AgentRole role);

    SectionPanel* frame() const { return m_frame; }
    /// The chips in the task's order.
    std::vector<PanelCard*> chips() const { return m_chips.rows(); }

protected:
    void refresh(const WorkbenchFieldSet& changed) override;

private:
    void showChips();

    SectionPanel* m_frame;
    AdaptiveGridLayout* m_grid;
    SlicedRows<PanelCard, AdaptiveGridLayout> m_chips;
    std::vector<AgentRole> m_shownRoles;
};

}  // namespace tolvarine
