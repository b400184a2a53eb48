// The model-call gate: no model process, provider request or agent run starts unless the capability
// research was made for the current prompt and project and the user approved it.
#include "state/TaskPipelineController.hpp"

#include "state/WorkbenchViewModel.hpp"

#include <string>
#include <string_view>

namespace tolvarine {
namespace {

constexpr std::string_view researchMissingMessage = "Research current task plugins and Skills before execution";
constexpr std::string_view catalogIncompleteMessage =
    "The local capability catalog is incomplete; execution remains locked";
constexpr std::string_view approvalMissingMessage = "Review and approve the task research before execution";
constexpr std::string_view onlineResearchMissingMessage =
    "Successful online plugin and Skill research is required before execution";

}  // namespace

bool TaskPipelineController::requireApprovedCapabilityPreflight() {
    if (!capabilityPreflightMatchesCurrentTask()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(researchMissingMessage));
        return false;
    }
    if (!taskExecutionApproved()) {
        const auto& research = *m_hub.state().taskCapabilityPreflight;
        const auto message =
            research.localScanStatus == LocalCapabilityScanStatus::incomplete     ? catalogIncompleteMessage
            : research.onlineStatus == CapabilityPreflightOnlineStatus::succeeded ? approvalMissingMessage
                                                                                  : onlineResearchMissingMessage;
        m_hub.set<WorkbenchField::statusMessage>(std::string(message));
        return false;
    }
    return true;
}

}  // namespace tolvarine
