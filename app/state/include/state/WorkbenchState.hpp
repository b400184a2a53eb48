// Everything the state hub keeps for the selected project, as one plain value: every published field
// under its own name with the value a fresh hub starts from, and the two plain values that belong to
// the task in hand. Services, the store and the handles of running work live beside it in the hub.
#pragma once

#include "capabilities/TaskCapabilityPreflight.hpp"
#include "claude/ClaudeCodeManifest.hpp"
#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "codex/CapabilityManifest.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "codex/CodexAppServerTurnPlan.hpp"
#include "context/ContextPack.hpp"
#include "context/DegradedContextApproval.hpp"
#include "context/PromptAssembly.hpp"
#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgeLink.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "evidence/KnowledgeSourceReference.hpp"
#include "foundation/AgentRole.hpp"
#include "foundation/ProjectCatalogEntry.hpp"
#include "foundation/TaskRun.hpp"
#include "foundation/Uuid.hpp"
#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionRun.hpp"
#include "governance/PolicyDecision.hpp"
#include "governance/PolicyLoadResult.hpp"
#include "governance/RunEvaluationReport.hpp"
#include "models/ModelCostTier.hpp"
#include "models/ModelCredentialStorage.hpp"
#include "models/ModelExecutionBackend.hpp"
#include "models/ModelLatencyTier.hpp"
#include "models/ModelProvider.hpp"
#include "models/ModelRoute.hpp"
#include "models/ProjectModelSettings.hpp"
#include "models/ReasoningEffort.hpp"
#include "models/RoleModelBinding.hpp"
#include "models/UserModelEndpoint.hpp"
#include "orchestration/CombinedDiffReviewReport.hpp"
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "orchestration/ManagedWorktree.hpp"
#include "orchestration/OrchestrationProject.hpp"
#include "orchestration/WorktreePlan.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "planning/ModelSelectionRecord.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "planning/PlanReconciliation.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskCheckResult.hpp"
#include "planning/TaskCheckpoint.hpp"
#include "planning/TaskUpdateProposal.hpp"
#include "review/CheckRunSummary.hpp"
#include "review/DiffFilePatch.hpp"
#include "review/DiffReviewAnchorState.hpp"
#include "review/DiffReviewComment.hpp"
#include "review/DiffReviewCommentSeverity.hpp"
#include "review/DiffReviewCommentSide.hpp"
#include "review/DiffReviewReport.hpp"
#include "review/DiffReviewSource.hpp"
#include "review/GitHubPullRequestPreflight.hpp"
#include "review/PullRequestRecord.hpp"
#include "review/RemoteActionIntent.hpp"
#include "review/RemoteReviewComment.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "sessions/ExternalSessionSearchResult.hpp"
#include "sessions/SupervisorQueueItem.hpp"
#include "sessions/SupervisorSnapshot.hpp"
#include "slices/AgentWorkItem.hpp"
#include "state/WorkbenchField.hpp"
#include "state/WorktreeRemovalPreview.hpp"
#include "sync/CloudSyncResult.hpp"
#include "sync/SyncRecord.hpp"
#include "traces/AdvancedCapabilityStatus.hpp"
#include "traces/RegressionCase.hpp"
#include "traces/StructuredTrace.hpp"
#include "workflow/AgentWorkResult.hpp"
#include "workflow/DocsGovernanceIssue.hpp"
#include "workflow/HarnessExecutionReport.hpp"
#include "workflow/SliceExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvarine {

/// Per-item work in progress: the ids of the worktrees or roster projects being worked on.
using WorkbenchIDSet = std::set<Uuid>;
/// A text per item: reply drafts per session, artifact-path drafts per roster project.
using WorkbenchTextByID = std::map<Uuid, std::string>;
/// An anchor state per review comment: those the last comment synchronisation held back, with why.
using WorkbenchAnchorStateByID = std::map<Uuid, DiffReviewAnchorState>;
/// The follow-ups queued for each persistent session, oldest first.
using WorkbenchFollowUpQueues = std::map<Uuid, std::vector<SupervisorQueueItem>>;

struct WorkbenchState {
#define TOLVARINE_WORKBENCH_STATE_MEMBER(FieldType, name, initial) FieldType name = initial;
    TOLVARINE_WORKBENCH_PUBLISHED_FIELDS(TOLVARINE_WORKBENCH_STATE_MEMBER)
#undef TOLVARINE_WORKBENCH_STATE_MEMBER

    // Plain (not observed): the research fingerprint the user approved, and the one-time approval of a
    // degraded context.
    std::optional<std::string> approvedCapabilityPreflightFingerprint;
    std::optional<DegradedContextApproval> degradedContextApproval;

    friend bool operator==(const WorkbenchState&, const WorkbenchState&) = default;
};

/// The type of a published field and where it lives in the state.
template <WorkbenchField Field>
struct WorkbenchFieldTraits;

#define TOLVARINE_WORKBENCH_FIELD_TRAITS(FieldType, name, initial)             \
    template <>                                                                \
    struct WorkbenchFieldTraits<WorkbenchField::name> {                        \
        using Type = FieldType;                                                \
        static constexpr Type WorkbenchState::*member = &WorkbenchState::name; \
    };
TOLVARINE_WORKBENCH_PUBLISHED_FIELDS(TOLVARINE_WORKBENCH_FIELD_TRAITS)
#undef TOLVARINE_WORKBENCH_FIELD_TRAITS

/// Copies each of `fields` whose value in `next` differs into `current`, and returns those fields: a
/// reset or a restore builds the next state whole and publishes only what it changed.
WorkbenchFieldSet assignFields(WorkbenchState& current, const WorkbenchState& next, const WorkbenchFieldSet& fields);
/// The same without copying: each of `fields` that differs is swapped, so `next` is left holding the values
/// `current` had (to be freed where it costs the GUI thread nothing).
WorkbenchFieldSet exchangeFields(WorkbenchState& current, WorkbenchState& next, const WorkbenchFieldSet& fields);

}  // namespace tolvarine
