// The two execution actions that run through the local workflow engine rather than a live session: the
// task handed whole to the Codex program in one non-interactive run, and the project's own harness scripts.
// Both pass the model-call gate first, run on a worker of the hub's registry under a busy claim of their own
// (so a project switch waits for them, and the window's close ends their commands), and save when done.
#include "state/TaskPipelineController.hpp"

#include "context/PromptAssembler.hpp"
#include "foundation/Text.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "workflow/HarnessExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvarine {
namespace {

constexpr std::string_view notCodexRuntimeMessage = "The locked implementer model is not a Codex runtime";
constexpr std::string_view delegatedRunningMessage = "Running delegated Codex...";
constexpr std::string_view delegatedCompletedMessage = "Delegated Codex completed";
constexpr std::string_view delegatedAttentionMessage = "Delegated Codex needs attention";
constexpr std::string_view harnessRunningMessage = "Running harness...";
constexpr std::string_view noHarnessMessage = "No runnable harness scripts detected";
constexpr std::string_view operationRunningMessage = "An operation is already running";

constexpr std::string_view delegatedClaim = "delegatedCodex";
constexpr std::string_view harnessClaim = "harness";

/// At least one command, and every one exited with 0.
bool everyCommandSucceeded(const std::vector<CommandEvidence>& commands) {
    return !commands.empty() && std::all_of(commands.begin(), commands.end(), [](const CommandEvidence& command) {
        return command.exitCode && *command.exitCode == 0;
    });
}

/// A report of no command, for a run whose engine failed outright.
template <typename Report>
Report emptyReport(const Uuid& taskID) {
    Report report;
    report.id = Uuid::random();
    report.taskID = taskID;
    return report;
}

}  // namespace

bool TaskPipelineController::passesModelCallGate(GatedStep step) {
    return requireApprovedCapabilityPreflight(step);
}

bool TaskPipelineController::claimRun(std::string_view claim) {
    if (m_hub.tasks().claim(std::string(claim))) return true;
    // A second start of the same run while the first goes on would run its commands twice.
    m_hub.set<WorkbenchField::statusMessage>(std::string(operationRunningMessage));
    return false;
}

void TaskPipelineController::runDelegatedCodex() {
    const auto prompt = trimmed(m_hub.state().taskPrompt);
    if (prompt.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(promptEmptyMessage));
        return;
    }
    if (!passesModelCallGate()) return;
    const auto binding = resolvedModelBinding(AgentRole::implementer);
    if (binding.state != ModelBindingState::ready || !binding.target ||
        binding.target->backend != ModelExecutionBackend::codexAppServer) {
        m_hub.set<WorkbenchField::statusMessage>(binding.reason.value_or(std::string(notCodexRuntimeMessage)));
        return;
    }
    if (!claimRun(delegatedClaim)) return;
    m_hub.set<WorkbenchField::statusMessage>(std::string(delegatedRunningMessage));
    advanceTask(TaskRunState::execution);

    const auto& state = m_hub.state();
    // The record keeps fingerprints and sizes of the assembled prompt, never its text.
    m_hub.set<WorkbenchField::promptAssembly>(
        PromptAssembler(*m_hub.services().clock).assemble(prompt, &state.taskRun, &state.contextPack));
    m_hub.saveCurrentState();

    // What the run is given is read now, after the stage advance, not what the gate saw.
    m_hub.tasks().start<VerificationReport>(
        [services = m_hub.sharedServices(), prompt, projectRoot = std::filesystem::path(state.selectedProjectPath),
         task = state.taskRun, pack = state.contextPack, policyHash = state.projectPolicy.policyHash,
         model = binding.target->effectiveModelID(), approval = m_hub.degradedContextApproval()](std::stop_token stop) {
            try {
                return services->workflow.runDelegatedCodex(prompt, task.id, projectRoot, &pack, &task, policyHash,
                                                            model, approval, std::move(stop));
            } catch (const std::exception&) {
                // The engine reports its failures in the report; one that escapes still ends the run, so the
                // claim is never left held.
                return emptyReport<VerificationReport>(task.id);
            }
        },
        [this](VerificationReport report) {
            const bool succeeded = everyCommandSucceeded(report.commands);
            m_hub.set<WorkbenchField::verificationReport>(std::move(report));
            if (succeeded) advanceTask(TaskRunState::review);
            m_hub.saveCurrentState();
            m_hub.set<WorkbenchField::statusMessage>(
                std::string(succeeded ? delegatedCompletedMessage : delegatedAttentionMessage));
            m_hub.tasks().release(std::string(delegatedClaim));
        });
}

void TaskPipelineController::runHarness() {
    const auto prompt = trimmed(m_hub.state().taskPrompt);
    if (prompt.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(promptEmptyMessage));
        return;
    }
    if (!passesModelCallGate(GatedStep::harness)) return;
    if (!claimRun(harnessClaim)) return;
    m_hub.set<WorkbenchField::statusMessage>(std::string(harnessRunningMessage));

    const auto& state = m_hub.state();
    m_hub.tasks().start<HarnessExecutionReport>(
        [services = m_hub.sharedServices(), prompt, projectRoot = std::filesystem::path(state.selectedProjectPath),
         task = state.taskRun](std::stop_token stop) {
            try {
                return services->workflow.harnessRunner().run(&task, prompt, projectRoot, true, true, std::move(stop));
            } catch (const std::exception&) {
                return emptyReport<HarnessExecutionReport>(task.id);
            }
        },
        [this](HarnessExecutionReport report) {
            const auto commands = report.commands.size();
            m_hub.set<WorkbenchField::harnessReport>(std::move(report));
            m_hub.saveCurrentState();
            m_hub.set<WorkbenchField::statusMessage>(commands == 0 ? std::string(noHarnessMessage)
                                                                   : "Harness completed with " +
                                                                         std::to_string(commands) + " command(s)");
            m_hub.tasks().release(std::string(harnessClaim));
        });
}

}  // namespace tolvarine
