// The fixed services of the state hub, built once from its construction arguments and never replaced:
// a project switch keeps them. Each service that runs commands has a process runner of its own, and
// every service that stamps records reads the one long-lived clock kept here.
#pragma once

#include "capabilities/TaskCapabilityPreflightRunner.hpp"
#include "claude/ClaudeCodeAdapter.hpp"
#include "claude/ClaudeCodeExecutableResolver.hpp"
#include "claude/ClaudeCodeSessionStreaming.hpp"
#include "codex/CodexAppServerStreaming.hpp"
#include "codex/CodexExecutableResolver.hpp"
#include "codex/CodexPersistentSessionStreaming.hpp"
#include "codex/DelegatedCodexAdapter.hpp"
#include "foundation/Dates.hpp"
#include "foundation/ExternalProjectCatalogReader.hpp"
#include "governance/LocalPolicyEngine.hpp"
#include "models/CredentialAvailability.hpp"
#include "models/NativeOrchestratorAdapter.hpp"
#include "models/OpenAICompatibleClient.hpp"
#include "orchestration/CombinedDiffReviewBuilder.hpp"
#include "orchestration/CrossProjectCompletionGateEvaluator.hpp"
#include "orchestration/CrossProjectDependencyScheduler.hpp"
#include "orchestration/CrossProjectPromptContract.hpp"
#include "orchestration/CrossProjectRecoveryPlanner.hpp"
#include "orchestration/ProjectOrchestrationExaminer.hpp"
#include "orchestration/WorktreeLifecycleManager.hpp"
#include "review/DiffReviewAnchorResolver.hpp"
#include "review/DiffReviewFeedbackBuilder.hpp"
#include "review/GitDiffPatchBuilder.hpp"
#include "review/GitHubPullRequestAdapter.hpp"
#include "sessions/ExternalFollowUpQueuePolicy.hpp"
#include "sessions/ExternalSessionSearchIndex.hpp"
#include "sessions/SupervisorCoordinator.hpp"
#include "slices/SliceRunExecutor.hpp"
#include "state/WorkbenchServiceArguments.hpp"
#include "traces/AdvancedCapabilityMatrix.hpp"
#include "traces/StructuredTraceRecorder.hpp"
#include "workflow/DocsGovernanceChecker.hpp"
#include "workflow/LocalWorkflowEngine.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvarine {

struct WorkbenchEnvironment;
struct WorkbenchPlatform;

/// Read from any thread: the services are immutable values (or thread-safe runners behind pointers), so
/// workers of the hub use them without a lock.
class WorkbenchServices {
public:
    /// The folders searched for a delivery harness after the project itself: none on Linux.
    static const std::vector<std::string>& sharedHarnessRoots();

    /// The lookups of the agent programs over the environment the hub was given: its variables, then the
    /// usual folders under its home folder.
    static CodexExecutableResolver codexResolver(const WorkbenchEnvironment& environment);
    static ClaudeCodeExecutableResolver claudeCodeResolver(const WorkbenchEnvironment& environment);

    /// Builds, in order: the arguments' services and the fixed services, the capability preflight runner
    /// when none was given, the workflow engine (over the slice executor built here and the store's
    /// index opener), then the live runners and runner factories that were not given. Starts no process
    /// and makes no request.
    WorkbenchServices(WorkbenchServiceArguments arguments, const WorkbenchEnvironment& environment,
                      const WorkbenchPlatform& platform);

    std::shared_ptr<const Clock> clock;

    DelegatedCodexAdapter codexAdapter;
    ClaudeCodeAdapter claudeCodeAdapter;
    OpenAICompatibleClient compatibleModelClient;
    GitHubPullRequestAdapter githubPullRequestAdapter;
    ExternalProjectCatalogReader projectCatalogReader;

    NativeOrchestratorAdapter orchestrator;
    AdvancedCapabilityMatrix advancedMatrix;
    DocsGovernanceChecker docsChecker;
    WorktreeLifecycleManager worktreeLifecycle;
    CombinedDiffReviewBuilder combinedReviewBuilder;
    GitDiffPatchBuilder diffPatchBuilder;
    DiffReviewAnchorResolver diffAnchorResolver;
    DiffReviewFeedbackBuilder diffFeedbackBuilder;
    ExternalSessionSearchIndex externalSessionSearchIndex;
    ExternalFollowUpQueuePolicy externalFollowUpQueuePolicy;
    SupervisorCoordinator supervisorCoordinator;
    LocalPolicyEngine localPolicyEngine;
    StructuredTraceRecorder traceRecorder;
    CrossProjectDependencyScheduler crossProjectDependencyScheduler;
    CrossProjectCompletionGateEvaluator crossProjectCompletionGateEvaluator;
    CrossProjectRecoveryPlanner crossProjectRecoveryPlanner;
    CrossProjectPromptContract crossProjectPromptContract;
    ProjectOrchestrationExaminer projectInspector;
    /// Whether a model endpoint's credential can be had now (the environment, then the keychain), for
    /// model selection.
    CredentialAvailability credentialAvailable;

    std::shared_ptr<const TaskCapabilityPreflightRunner> capabilityPreflightRunner;

    /// The multi-agent slice executor that the workflow engine hands coding runs to.
    std::shared_ptr<const SliceRunExecutor> sliceRunExecutor;
    LocalWorkflowEngine workflow;

    std::shared_ptr<CodexAppServerStreaming> appServerRunner;
    std::shared_ptr<ClaudeCodeSessionStreaming> claudeCodeSessionRunner;
    WorkbenchServiceArguments::CodexSessionRunnerFactory externalSessionRunnerFactory;
    WorkbenchServiceArguments::ClaudeSessionRunnerFactory externalClaudeSessionRunnerFactory;
};

}  // namespace tolvarine
