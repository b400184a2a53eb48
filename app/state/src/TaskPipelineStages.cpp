// The front of the task flow: the one stage advance, and the capability research that must be run and
// approved for the exact prompt and project before any context is collected or any model is called.
#include "state/TaskPipelineController.hpp"

#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvarine {
namespace {

constexpr std::string_view researchPromptEmptyMessage = "Task prompt is empty";
constexpr std::string_view researchStartedMessage = "Researching relevant plugins and Skills before execution...";
constexpr std::string_view researchScanIncompleteMessage =
    "Local capability scan reached its entry limit; execution remains locked";
constexpr std::string_view researchOnlineFailedMessage =
    "Online research could not complete; review the recorded boundary before continuing";
constexpr std::string_view researchReadyMessage = "Task research ready; review and approve it before execution";
constexpr std::string_view researchApprovedMessage =
    "Task research approved; execution remains an explicit next action";
constexpr std::string_view researchApprovalNeedsScanMessage =
    "Complete the bounded local capability scan before approval";
constexpr std::string_view researchApprovalNeedsOnlineMessage =
    "Successful online research is required before approval";

std::string_view researchOutcomeMessage(const TaskCapabilityPreflight& research) {
    if (research.localScanStatus == LocalCapabilityScanStatus::incomplete) return researchScanIncompleteMessage;
    if (research.onlineStatus != CapabilityPreflightOnlineStatus::succeeded) return researchOnlineFailedMessage;
    return researchReadyMessage;
}

}  // namespace

void TaskPipelineController::advanceTask(TaskRunState target) {
    const auto order = allCases<TaskRunState>();
    const auto position = [&](TaskRunState state) {
        return std::find(order.begin(), order.end(), state) - order.begin();
    };
    // One published step per stage, so every view sees the stages the task passes through.
    while (position(m_hub.state().taskRun.state) < position(target)) {
        auto task = m_hub.state().taskRun;
        const auto next = order[static_cast<std::size_t>(position(task.state)) + 1];
        try {
            task.advance(next, m_hub.now());
        } catch (const std::exception&) {
            // The record refused the step: the task stays where it is, and no one is told.
            return;
        }
        m_hub.set<WorkbenchField::taskRun>(std::move(task));
    }
}

void TaskPipelineController::prepareTask() {
    const auto prompt = trimmed(m_hub.state().taskPrompt);
    if (prompt.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(researchPromptEmptyMessage));
        return;
    }
    // One research at a time; a second request is not even acknowledged.
    if (m_hub.state().isTaskCapabilityPreflightRunning) return;

    m_hub.tasks().claim(std::string(researchClaim));
    m_hub.set<WorkbenchField::isTaskCapabilityPreflightRunning>(true);
    // A new research revokes the approval of the old one at once, before it ends.
    m_hub.approvedCapabilityPreflightFingerprint().reset();
    m_hub.set<WorkbenchField::statusMessage>(std::string(researchStartedMessage));

    const std::filesystem::path projectRoot = m_hub.state().selectedProjectPath;
    m_hub.tasks().start<std::optional<TaskCapabilityPreflight>>(
        [services = m_hub.sharedServices(), prompt, projectRoot](std::stop_token stop) {
            try {
                return std::optional(services->capabilityPreflightRunner->run(prompt, projectRoot, std::move(stop)));
            } catch (const std::exception&) {
                // The runner reports every shortfall in its record; an escaped error still ends the research,
                // so the claim never stays held.
                return std::optional<TaskCapabilityPreflight>();
            }
        },
        [this](std::optional<TaskCapabilityPreflight> research) {
            m_hub.set<WorkbenchField::isTaskCapabilityPreflightRunning>(false);
            m_hub.tasks().release(std::string(researchClaim));
            if (!research) {
                m_hub.set<WorkbenchField::statusMessage>(std::string(researchOnlineFailedMessage));
                return;
            }
            const auto message = researchOutcomeMessage(*research);
            m_hub.set<WorkbenchField::taskCapabilityPreflight>(std::move(research));
            m_hub.set<WorkbenchField::statusMessage>(std::string(message));
        });
}

void TaskPipelineController::approveTaskCapabilityPreflight() {
    const auto& research = m_hub.state().taskCapabilityPreflight;
    if (research && capabilityPreflightMatchesCurrentTask() && research->allowsExecutionApproval()) {
        m_hub.approvedCapabilityPreflightFingerprint() = research->promptFingerprint;
        m_hub.set<WorkbenchField::statusMessage>(std::string(researchApprovedMessage));
        return;
    }
    const bool scanIncomplete = research && research->localScanStatus == LocalCapabilityScanStatus::incomplete;
    m_hub.set<WorkbenchField::statusMessage>(
        std::string(scanIncomplete ? researchApprovalNeedsScanMessage : researchApprovalNeedsOnlineMessage));
}

bool TaskPipelineController::capabilityPreflightMatchesCurrentTask() const {
    const auto& state = m_hub.state();
    if (!state.taskCapabilityPreflight) return false;
    // The record compares the resolved folder and the fingerprint of the trimmed prompt.
    return state.taskCapabilityPreflight->matches(state.taskPrompt, std::filesystem::path(state.selectedProjectPath));
}

bool TaskPipelineController::taskExecutionApproved() const {
    if (!capabilityPreflightMatchesCurrentTask()) return false;
    const auto& research = *m_hub.state().taskCapabilityPreflight;
    if (!research.allowsExecutionApproval()) return false;
    const auto& approval = m_hub.state().approvedCapabilityPreflightFingerprint;
    return approval && *approval == research.promptFingerprint;
}

}  // namespace tolvarine
