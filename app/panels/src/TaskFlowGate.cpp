#include "panels/TaskFlowGate.hpp"

#include "foundation/Text.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchViewModel.hpp"

namespace tolvarine {

WorkbenchFieldSet TaskFlowGate::researchFields() {
    // The approved fingerprint is not published: every operation that sets or clears it also writes the
    // status line (or starts a research), so a change of the status line stands for it.
    return {WorkbenchField::taskPrompt, WorkbenchField::selectedProjectPath, WorkbenchField::taskCapabilityPreflight,
            WorkbenchField::isTaskCapabilityPreflightRunning, WorkbenchField::statusMessage};
}

bool TaskFlowGate::isBlank(std::string_view prompt) {
    return trimmed(prompt).empty();
}

bool TaskFlowGate::researchMatches(WorkbenchViewModel& viewModel) {
    return viewModel.pipeline().capabilityPreflightMatchesCurrentTask();
}

bool TaskFlowGate::executionApproved(WorkbenchViewModel& viewModel) {
    return viewModel.pipeline().taskExecutionApproved();
}

}  // namespace tolvarine
