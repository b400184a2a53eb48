/*
 * Draws chips for the agent roles of the current task run, with name and symbol, in an adaptive
 * grid. A change to taskRun reaches refresh, which copies the roles into m_shownRoles and calls
 * showChips if they differ or if this is the first refresh. m_chips is also given showChips as a
 * callback, so the drawing reads the stored copy and needs no arguments.
 */
#include "panels/RoleBoardView.hpp"

#include "foundation/EnumNames.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "panels/AdaptiveGridLayout.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PanelWidgets.hpp"

#include <QVBoxLayout>

namespace tolvarine {

// The returned views point to string literals, so they stay valid after the call.
std::string_view RoleBoardView::symbolName(AgentRole role) {
    switch (role) {
        case AgentRole::chief:
            return "person.crop.circle.badge.checkmark";
        case AgentRole::router:
            return "point.topleft.down.curvedto.point.bottomright.up";
        case AgentRole::planner:
            return "map";
        case AgentRole::implementer:
            return "chevron.left.forwardslash.chevron.right";
        case AgentRole::reviewer:
            return "magnifyingglass";
        case AgentRole::docsChecker:
            return "doc.text";
        case AgentRole::releaseChecker:
            return "shippingbox";
        case AgentRole::specialist:
            return "sparkles";
    }
    // Reached by a value outside the listed roles, which then looks like a specialist.
    return "sparkles";
}

RoleBoardView::RoleBoardView(WorkbenchViewModel& viewModel, QWidget* parent)
    : PanelView(viewModel, {WorkbenchField::taskRun}, parent),
      m_frame(PanelWidgets::frame(*this, "Role Board", "rectangle.3.group")),
      m_grid(new AdaptiveGridLayout(150, std::nullopt, 10, 10)),
      m_chips(
          *m_grid, *this, [this] { showChips(); }, RowPace::panelCards()) {
    m_frame->contentLayout()->addLayout(m_grid);
    refreshAll();
}

void RoleBoardView::refresh(const WorkbenchFieldSet&) {
    // The task record changes with every step; the chips only with its roles.
    const auto& roles = value<WorkbenchField::taskRun>().roles;
    // The count lets the first refresh reach showChips even if the roles equal what m_shownRoles
    // starts with, such as an empty list.
    if (refreshCount() > 1 && roles == m_shownRoles) return;
    m_shownRoles = roles;
    // Runs after the assignment, since showChips draws from m_shownRoles.
    showChips();
}

void RoleBoardView::showChips() {
    m_chips.show(
        m_shownRoles, [](AgentRole role) { return std::string(enumName(role)); },
        [this](AgentRole role) {
            auto* chip = new PanelCard(10, 8, 0, this);
            chip->setObjectName(QString::fromLatin1(enumName(role).data()));
            chip->contentLayout()->addWidget(
                new WorkbenchLabel(std::string(enumName(role)), std::string(symbolName(role)), chip));
            return chip;
        },
        [](PanelCard&, AgentRole) {});
}

}  // namespace tolvarine
