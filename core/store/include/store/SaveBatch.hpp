// The saves of one batch of the state store (LocalSQLiteStore::saveBatch): each is made at once inside the
// batch's transaction, and one that fails is noted instead of ending the batch.
#pragma once

#include "foundation/Uuid.hpp"
#include "store/SaveBatchFailure.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace tolvarine {

class LocalSQLiteStore;
struct ClaudeCodeSessionTranscript;
struct ChiefDecisionLedger;
struct CodexAppServerTranscript;
struct CombinedDiffReviewReport;
struct ContextPack;
struct CrossProjectOrchestrationPlan;
struct DiffReviewComment;
struct DiffReviewReport;
struct EncryptedConversationRecord;
struct ExternalAgentSession;
struct ExecutionRun;
struct HarnessExecutionReport;
struct KnowledgeCard;
struct KnowledgeLink;
struct KnowledgeSnapshot;
struct KnowledgeSourceReference;
struct ManagedWorktree;
struct ModelSelectionRecord;
struct MultiAgentCodingPlan;
struct OrchestrationProject;
struct PlanRevision;
struct ProjectChiefBrief;
struct ProjectModelSettings;
struct PromptAssembly;
struct PullRequestCheckSnapshot;
struct PullRequestRecord;
struct RemoteActionAudit;
struct RegressionCase;
struct RemoteReviewComment;
struct RoleModelBinding;
struct RunEvaluationReport;
struct StructuredTrace;
struct SupervisorSnapshot;
struct SyncRecord;
struct TaskCheckResult;
struct TaskCheckpoint;
struct TaskRun;
struct TaskUpdateProposal;
struct UserModelEndpoint;
struct VerificationReport;

/// Each save is the store's typed save of the same name, with its own rules (the reduced copies, run, plan
/// and proposal retention). Its writes are rolled back as a separate save's would be: a record that fails is not
/// written, and a run whose retention fails stays saved. The failure is kept for the batch's error and
/// the save returns normally. A batch exists only while the callable given to `saveBatch` runs, on
/// that callable's thread.
class SaveBatch {
public:
    SaveBatch(const SaveBatch&) = delete;
    SaveBatch& operator=(const SaveBatch&) = delete;

    void saveTaskRun(const TaskRun& task);
    void saveContextPack(const ContextPack& pack);
    void savePromptAssembly(const PromptAssembly& assembly);
    void saveExecutionRun(const ExecutionRun& run);
    void saveRunEvaluation(const RunEvaluationReport& report);
    void saveCodexAppServerTranscript(const CodexAppServerTranscript& transcript);
    void saveClaudeCodeSessionTranscript(const ClaudeCodeSessionTranscript& transcript);
    void saveUserModelEndpoint(const UserModelEndpoint& endpoint);
    void saveRoleModelBinding(const RoleModelBinding& binding);
    void saveProjectModelSettings(const ProjectModelSettings& settings);
    void saveEncryptedConversation(const EncryptedConversationRecord& record);
    void saveVerificationReport(const VerificationReport& report);
    void saveHarnessExecutionReport(const HarnessExecutionReport& report);
    void saveKnowledgeSource(const KnowledgeSourceReference& source);
    void saveKnowledgeCard(const KnowledgeCard& card);
    void saveKnowledgeLink(const KnowledgeLink& link);
    void saveKnowledgeSnapshot(const KnowledgeSnapshot& snapshot);
    void savePlanRevision(const PlanRevision& revision);
    void saveTaskUpdateProposal(const TaskUpdateProposal& proposal);
    void saveModelSelectionRecord(const ModelSelectionRecord& record);
    void saveTaskCheckResult(const TaskCheckResult& result);
    void saveTaskCheckpoint(const TaskCheckpoint& checkpoint);
    void saveMultiAgentCodingPlan(const MultiAgentCodingPlan& plan);
    void saveDiffReviewReport(const DiffReviewReport& report);
    void saveDiffReviewComment(const DiffReviewComment& comment);
    void savePullRequestRecord(const PullRequestRecord& record);
    void saveRemoteReviewComment(const RemoteReviewComment& comment);
    void savePullRequestCheckSnapshot(const PullRequestCheckSnapshot& snapshot);
    void saveRemoteActionAudit(const RemoteActionAudit& audit);
    void saveSyncRecord(const SyncRecord& record);
    void saveProjectChiefBrief(const ProjectChiefBrief& brief);
    void saveChiefDecisionLedger(const ChiefDecisionLedger& ledger);
    void saveEvalTrace(const StructuredTrace& trace);
    void saveRegressionCase(const RegressionCase& regressionCase);
    void saveExternalAgentSession(const ExternalAgentSession& session);
    void saveSupervisorSnapshot(const SupervisorSnapshot& snapshot);
    void saveManagedWorktree(const ManagedWorktree& worktree);
    void saveCombinedDiffReviewReport(const CombinedDiffReviewReport& report);
    void saveOrchestrationProject(const OrchestrationProject& project);
    void saveCrossProjectOrchestrationPlan(const CrossProjectOrchestrationPlan& plan);

    /// The saves that failed so far, in order.
    const std::vector<SaveBatchFailure>& failures() const { return m_failures; }
    /// How many saves were made so far, the failed ones included.
    std::size_t saveCount() const { return m_saveCount; }

private:
    friend class LocalSQLiteStore;

    /// `transactional`: the batch runs in a transaction that a failure may end (see `transactionLost`).
    SaveBatch(LocalSQLiteStore& store, bool transactional);

    template <typename Save>
    void attempt(std::string_view operation, const Uuid& recordID, Save save);

    /// True once SQLite ended the batch's transaction on a record's failure, taking the batch's earlier
    /// writes with it. The failing save then throws, later saves do nothing, and the store makes the
    /// whole batch again.
    bool transactionLost() const { return m_transactionLost; }

    LocalSQLiteStore& m_store;
    bool m_transactional;
    bool m_transactionLost = false;
    std::size_t m_saveCount = 0;
    std::vector<SaveBatchFailure> m_failures;
};

}  // namespace tolvarine
