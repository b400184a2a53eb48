/*
 * Holds the fixed table of the task's ten stages, with the title and symbol each is shown by, and
 * answers lookups and derived names from it.
 */
#include "window/TaskFlowStage.hpp"

#include <array>

namespace tolvarine {
namespace {

// The order must be that of TaskRunState's values, counted from zero: of() takes the state's
// number as the index without a bounds check, so a row out of place would give a stage another's
// title and symbol.
constexpr std::array stages{
    TaskFlowStage{TaskRunState::intake, "Intake", "tray"},
    TaskFlowStage{TaskRunState::context, "Context", "doc.text.magnifyingglass"},
    TaskFlowStage{TaskRunState::plan, "Plan", "list.bullet.clipboard"},
    TaskFlowStage{TaskRunState::approval, "Approval", "hand.raised"},
    TaskFlowStage{TaskRunState::execution, "Execution", "hammer"},
    TaskFlowStage{TaskRunState::review, "Review", "eye"},
    TaskFlowStage{TaskRunState::docsCheck, "Docs", "doc.badge.gearshape"},
    TaskFlowStage{TaskRunState::verification, "Verify", "checkmark.seal"},
    TaskFlowStage{TaskRunState::releaseSync, "Sync", "arrow.triangle.2.circlepath"},
    TaskFlowStage{TaskRunState::closeout, "Closeout", "flag.checkered"},
};

}  // namespace

std::span<const TaskFlowStage> TaskFlowStage::all() {
    return stages;
}

const TaskFlowStage& TaskFlowStage::of(TaskRunState state) {
    return stages[static_cast<std::size_t>(state)];
}

std::string TaskFlowStage::anchor(TaskRunState state) {
    return "task-flow-" + std::string(enumName(state));
}

std::string TaskFlowStage::tooltipSource(TaskRunState state) {
    return "Show " + std::string(of(state).shortTitle);
}

}  // namespace tolvarine
