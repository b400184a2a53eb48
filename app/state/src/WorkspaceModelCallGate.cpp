/*
 * Checks that the research matches the task before asking for its approval, and reads the research
 * itself only to choose the refusal text; a pass leaves the status line as it was.
 */
#include "WorkspaceModelCallGate.hpp"

#include "capabilities/TaskCapabilityPreflight.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <string>

namespace tolvarine {

bool workspaceModelCallGatePasses(WorkbenchViewModel& hub) {
    auto& pipeline = hub.pipeline();
    const auto refuse = [&](const char* text) {
        hub.set<WorkbenchField::statusMessage>(std::string(text));
        return false;
    };
    if (!pipeline.capabilityPreflightMatchesCurrentTask()) {
        return refuse("Research current task plugins and Skills before execution");
    }
    if (!pipeline.taskExecutionApproved()) {
        const auto& research = hub.state().taskCapabilityPreflight;
        // Asked before the online status: an incomplete local scan with succeeded online research
        // reports the catalog, not a missing approval.
        if (research && research->localScanStatus == LocalCapabilityScanStatus::incomplete) {
            return refuse("The local capability catalog is incomplete; execution remains locked");
        }
        if (research && research->onlineStatus == CapabilityPreflightOnlineStatus::succeeded) {
            return refuse("Review and approve the task research before execution");
        }
        // Reached when no research is held, or when its local scan is not incomplete and its
        // online status is not succeeded.
        return refuse("Successful online plugin and Skill research is required before execution");
    }
    return true;
}

}  // namespace tolvarine
