/*
 * Finds out what the local agent programs can do and derives the execution previews from the
 * current task. Two probes run in sequence, Claude Code first and then Codex, started from the
 * first one's delivery, so a single busy claim spans both. A refresh of the capability matrix
 * first replans the worktrees, work items and turn preview, then turns a snapshot of the hub's
 * state into statuses. Results go back through the hub's fields, and the workers get shared
 * services and copied values instead of the controller.
 */
#include "state/TaskPipelineController.hpp"

#include "WholeSecondClock.hpp"
#include "agentsession/AgentProbeCancelled.hpp"
#include "codex/CodexAppServerAdapter.hpp"
#include "orchestration/WorktreeManager.hpp"
#include "slices/ParallelAgentScheduler.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>

namespace tolvarine {
namespace {

/// The busy claim of a capability refresh.
constexpr const char* capabilitiesClaim = "capabilities";

/// What the Codex probe gave: its manifest, or the text of its failure; neither when it was cancelled.
struct CodexProbe {
    std::optional<CapabilityManifest> manifest;
    std::string error;
    bool cancelled = false;
};

}  // namespace

TaskPipelineController::TaskPipelineController(WorkbenchViewModel& hub)
    : m_hub(hub), m_credentials(hub.environment().variables) {}

void TaskPipelineController::refreshCapabilities() {
    m_hub.set<WorkbenchField::statusMessage>(std::string(collectingCapabilitiesMessage));
    m_hub.tasks().claim(capabilitiesClaim);
    // Neither probe may end without an answer: a result that never came back would hold the claim, and the
    // whole task flow with it, for good. A cancelled probe (the window closes) answers nothing and starts
    // nothing more.
    m_hub.tasks().start<std::optional<ClaudeCodeManifest>>(
        [services = m_hub.sharedServices()](std::stop_token stop) -> std::optional<ClaudeCodeManifest> {
            // Handlers are tried in order, so cancellation stands ahead of the general one: it
            // must come back as nullopt, which ends the chain, and not as a failed probe.
            try {
                return services->claudeCodeAdapter.buildManifest(std::move(stop));
            } catch (const AgentProbeCancelled&) {
                return std::nullopt;
            } catch (const std::exception&) {
                // A failed probe gives a default manifest instead of nullopt, so the delivery
                // still goes on to Codex. The failure's text is dropped here.
                return ClaudeCodeManifest{};
            }
        },
        [this](std::optional<ClaudeCodeManifest> claude) {
            if (!claude) {
                m_hub.tasks().release(capabilitiesClaim);
                return;
            }
            // Asked before the manifest is moved into the hub on the next line. The Codex delivery
            // needs the answer later to choose its message.
            const bool claudeAvailable = claude->isAvailable();
            m_hub.set<WorkbenchField::claudeCodeManifest>(std::move(*claude));
            // Copied when the first probe's answer arrives, not when the refresh began, so the
            // worker never reads hub state itself.
            const std::filesystem::path projectRoot = m_hub.state().selectedProjectPath;
            m_hub.tasks().start<CodexProbe>(
                [services = m_hub.sharedServices(), projectRoot](std::stop_token stop) {
                    try {
                        return CodexProbe{
                            services->codexAdapter.buildManifest(
                                projectRoot, projectRoot / ".build" / "tolvarine-codex-schemas", std::move(stop)),
                            {},
                            false};
                    } catch (const AgentProbeCancelled&) {
                        return CodexProbe{std::nullopt, {}, true};
                    } catch (const std::exception& error) {
                        return CodexProbe{std::nullopt, error.what(), false};
                    }
                },
                [this, claudeAvailable](CodexProbe codex) {
                    // Of the three outcomes, only a manifest replaces the stored one. A failure
                    // changes just the status text, and a cancellation changes neither.
                    if (codex.manifest) {
                        m_hub.set<WorkbenchField::manifest>(std::move(codex.manifest));
                        m_hub.set<WorkbenchField::statusMessage>(
                            std::string(claudeAvailable ? capabilitiesRefreshedMessage : codexOnlyRefreshedMessage));
                    } else if (!codex.cancelled) {
                        // When Claude Code answered, the prefix makes clear that only the Codex
                        // half failed. Otherwise the bare error is shown.
                        m_hub.set<WorkbenchField::statusMessage>(
                            claudeAvailable ? std::string(codexRefreshFailedPrefix) + codex.error : codex.error);
                    }
                    // Reached by all three outcomes, after the fields are written.
                    m_hub.tasks().release(capabilitiesClaim);
                });
        });
}

void TaskPipelineController::refreshAdvancedCapabilities() {
    planAdvancedExecutionSurfaces();

    const auto& state = m_hub.state();
    AdvancedCapabilityMatrix::Inputs inputs;
    inputs.customModels = state.customModels;
    inputs.routes = state.modelRoutes;
    inputs.lastReview = state.diffReviewReport;
    inputs.lastEval = state.evalTrace;
    // An absent plan, brief or sync record leaves its input unset, so the matrix can tell "none"
    // from an empty one.
    if (state.multiAgentPlan)
        inputs.codingPlan = AdvancedCapabilityMatrix::CodingPlanSummary::of(*state.multiAgentPlan);
    if (state.chiefBrief) inputs.chiefBrief = AdvancedCapabilityMatrix::ChiefBriefSummary::of(*state.chiefBrief);
    inputs.decisionLedger = state.chiefDecisionLedger;
    const auto syncRecord = std::find_if(state.syncRecords.begin(), state.syncRecords.end(),
                                         [&](const SyncRecord& record) { return record.entityID == state.taskRun.id; });
    if (syncRecord != state.syncRecords.end()) inputs.cloudSyncRecord = *syncRecord;
    inputs.appServerTranscript = state.appServerTranscript;
    inputs.externalSessionCount = static_cast<std::int64_t>(state.externalAgentSessionArchive.size());
    // Adds up the queue lengths: queues of 2, 0 and 3 follow-ups give 5. The 64-bit start value
    // keeps the whole sum in 64 bits.
    inputs.queuedFollowUpCount = std::accumulate(
        state.queuedExternalAgentFollowUps.begin(), state.queuedExternalAgentFollowUps.end(), std::int64_t{0},
        [](std::int64_t sum, const auto& queue) { return sum + static_cast<std::int64_t>(queue.second.size()); });
    if (state.crossProjectPlan) {
        inputs.crossProjectPlan = AdvancedCapabilityMatrix::CrossProjectPlanSummary::of(*state.crossProjectPlan);
    }
    m_hub.set<WorkbenchField::advancedCapabilities>(m_hub.services().advancedMatrix.statuses(inputs));
}

void TaskPipelineController::planAdvancedExecutionSurfaces() {
    const auto& state = m_hub.state();
    const auto& projectRoot = state.selectedProjectPath;

    std::vector<WorktreePlan> plans;
    std::map<AgentRole, WorktreePlan> plansByRole;
    for (const auto role : state.taskRun.roles) {
        auto plan = WorktreeManager().plan(state.taskRun.id, role, projectRoot);
        // The map takes its copy before the plan is moved into the list; swapping the two lines
        // would store a moved-from plan. If a role came twice, the map would keep the first plan
        // and the list both.
        plansByRole.emplace(role, plan);
        plans.push_back(std::move(plan));
    }
    auto workItems = ParallelAgentScheduler().plan(state.taskRun, state.modelRoutes, state.taskPrompt, plansByRole);

    std::optional<CodexAppServerTurnPlan> turnPlan;
    try {
        turnPlan = CodexAppServerAdapter().startTurnPlan(std::nullopt, projectRoot, state.taskPrompt);
    } catch (const std::exception&) {
        // A prompt that cannot be encoded has no preview.
    }

    // Written after everything is computed, since the code above reads the hub's state by
    // reference. An empty turn plan is stored too, which clears the preview of an earlier prompt.
    m_hub.set<WorkbenchField::worktreePlans>(std::move(plans));
    m_hub.set<WorkbenchField::agentWorkItems>(std::move(workItems));
    m_hub.set<WorkbenchField::appServerPlan>(std::move(turnPlan));
}

}  // namespace tolvarine
