// The slice run executor of multi-agent coding: runs a coding plan's slices in dependency-ordered waves
// with bounded parallelism, each slice either doing the local work of its kind (a contract check, a
// delegated Codex run, the project's test command, the documentation check, a git inspection) or running
// as a model task locked to the target bound to its planned task (Codex, Claude Code or a compatible
// endpoint), into one slice execution report.
#pragma once

#include "claude/ClaudeCodeAdapter.hpp"
#include "codex/DelegatedCodexAdapter.hpp"
#include "foundation/ProcessRunning.hpp"
#include "models/ModelRoute.hpp"
#include "models/OpenAICompatibleClient.hpp"
#include "models/ResolvedModelBinding.hpp"
#include "planning/CodingAgentSlice.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "planning/PlannedTask.hpp"
#include "slices/AgentWorkItem.hpp"
#include "slices/MultiAgentCodingPlanner.hpp"
#include "slices/SliceOutcome.hpp"
#include "workflow/DocsGovernanceChecker.hpp"
#include "workflow/SliceRunExecuting.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// A value of six collaborators and nothing else: one call keeps its bookkeeping to itself, so any
/// number of runs may go on at once. Nothing throws: every problem of a slice ends up in its result, the
/// report's skipped checks or its dependency issues. The slices of one wave run at the same time, each
/// on a thread of its own that the call joins before the next wave; a stop request ends the agents and
/// commands running (a stopped command never reads as passed) and starts no further slice.
class SliceRunExecutor final : public SliceRunExecuting {
public:
    static constexpr std::string_view commandEnvironment = "/usr/bin/env";
    static constexpr std::int32_t launchFailureExitCode = 127;
    /// Bytes kept per output stream of an agent, and of a test, documentation or git command.
    static constexpr std::int64_t agentOutputLimit = 60'000;
    static constexpr std::int64_t verificationOutputLimit = 24'000;
    static constexpr double docsScriptTimeoutSeconds = 45;
    static constexpr double gitTimeoutSeconds = 30;
    static constexpr std::string_view docsScript = "scripts/check-docs-governance.mjs";

    static constexpr std::string_view missingDependencyCheck =
        "One or more coding slices had missing or cyclic dependencies.";
    static constexpr std::string_view stoppedCheck =
        "The slice run was stopped; the remaining slices were not started.";
    static constexpr std::string_view stoppedSummary = "Not started: the slice run was stopped.";

    SliceRunExecutor(std::shared_ptr<ProcessRunning> runner, DelegatedCodexAdapter codexAdapter,
                     ClaudeCodeAdapter claudeCodeAdapter, OpenAICompatibleClient compatibleModelClient,
                     DocsGovernanceChecker docsChecker, MultiAgentCodingPlanner planner);

    /// The whole plan: waves of ready slices (an implementation or integration slice alone, other kinds
    /// up to the plan's parallelism), the dependants of a failed slice skipped before anything else runs,
    /// slices whose dependencies can never be met skipped once nothing else is ready; one result per
    /// slice in plan order, whatever order the slices finished in. A slice finds its planned task and
    /// binding under its own id. After a stop, every slice not yet started fails with `stoppedSummary`.
    SliceExecutionReport run(const MultiAgentCodingPlan& plan, const std::vector<ModelRoute>& routes,
                             const std::filesystem::path& projectRoot, const std::map<Uuid, PlannedTask>& plannedTasks,
                             const std::map<Uuid, ResolvedModelBinding>& modelBindings,
                             const SliceExecutionOptions& options, std::stop_token stop = {}) const override;

    /// One slice: a locked model task when its planned task is of a model kind (discovery, contract,
    /// implementation, review, repair), else the local work of the slice's kind.
    SliceOutcome runSlice(const CodingAgentSlice& slice, const AgentWorkItem& item, const MultiAgentCodingPlan& plan,
                          const std::filesystem::path& projectRoot, const PlannedTask* plannedTask,
                          const SliceExecutionOptions& options, std::stop_token stop = {}) const;

    /// The work item's prompt on exactly the target of its binding, with no fallback: a missing, unready or
    /// unsuitable binding stops the task before any process starts or request is sent.
    SliceOutcome runModelTask(const PlannedTask& plannedTask, const AgentWorkItem& item,
                              const std::filesystem::path& projectRoot, const SliceExecutionOptions& options,
                              std::stop_token stop = {}) const;

    /// The fixed local work of the slice's kind.
    SliceOutcome runLocalWork(const CodingAgentSlice& slice, const AgentWorkItem& item,
                              const MultiAgentCodingPlan& plan, const std::filesystem::path& projectRoot,
                              const SliceExecutionOptions& options, std::stop_token stop = {}) const;

    /// The slice's work item: a fresh id, its handoff prompt, the first route of its role (else the
    /// "Missing route" placeholder), the binding stored under its id and its worktree folder.
    AgentWorkItem workItem(const CodingAgentSlice& slice, const MultiAgentCodingPlan& plan,
                           const std::vector<ModelRoute>& routes,
                           const std::map<Uuid, ResolvedModelBinding>& modelBindings) const;

    /// The next wave of the ready slices: the first implementation or integration slice alone, else the
    /// first `maxParallelism` of them.
    static std::vector<CodingAgentSlice> executionWave(const std::vector<CodingAgentSlice>& ready,
                                                       std::int64_t maxParallelism);

    /// "swift", "run", "TolvarineSmoke" with a Package.swift; else "npm", "test" with a package.json; else
    /// "git", "status", "--short".
    static std::vector<std::string> testCommand(const std::filesystem::path& projectRoot);

    /// The placeholder route of a role the route table has none for.
    static ModelRoute missingRoute(AgentRole role);

    const std::shared_ptr<ProcessRunning>& runner() const { return m_runner; }
    const DelegatedCodexAdapter& codexAdapter() const { return m_codexAdapter; }
    const ClaudeCodeAdapter& claudeCodeAdapter() const { return m_claudeCodeAdapter; }
    const OpenAICompatibleClient& compatibleModelClient() const { return m_compatibleModelClient; }
    const DocsGovernanceChecker& docsChecker() const { return m_docsChecker; }
    const MultiAgentCodingPlanner& planner() const { return m_planner; }

private:
    std::shared_ptr<ProcessRunning> m_runner;
    DelegatedCodexAdapter m_codexAdapter;
    ClaudeCodeAdapter m_claudeCodeAdapter;
    OpenAICompatibleClient m_compatibleModelClient;
    DocsGovernanceChecker m_docsChecker;
    MultiAgentCodingPlanner m_planner;
};

}  // namespace tolvarine
