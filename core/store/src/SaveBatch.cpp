// The saves of a batch: each runs the store's typed save and keeps its failure instead of ending the batch.
#include "store/SaveBatch.hpp"

#include "store/LocalSQLiteStore.hpp"

#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "context/ContextPack.hpp"
#include "context/PromptAssembly.hpp"
#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgeLink.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "evidence/KnowledgeSourceReference.hpp"
#include "foundation/TaskRun.hpp"
#include "governance/ExecutionRun.hpp"
#include "governance/RunEvaluationReport.hpp"
#include "models/EncryptedConversationRecord.hpp"
#include "models/ProjectModelSettings.hpp"
#include "models/RoleModelBinding.hpp"
#include "models/UserModelEndpoint.hpp"
#include "orchestration/CombinedDiffReviewReport.hpp"
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "orchestration/ManagedWorktree.hpp"
#include "orchestration/OrchestrationProject.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "planning/ModelSelectionRecord.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskCheckResult.hpp"
#include "planning/TaskCheckpoint.hpp"
#include "planning/TaskUpdateProposal.hpp"
#include "review/DiffReviewComment.hpp"
#include "review/DiffReviewReport.hpp"
#include "review/PullRequestCheckSnapshot.hpp"
#include "review/PullRequestRecord.hpp"
#include "review/RemoteActionAudit.hpp"
#include "review/RemoteReviewComment.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "sessions/SupervisorSnapshot.hpp"
#include "sync/SyncRecord.hpp"
#include "traces/RegressionCase.hpp"
#include "traces/StructuredTrace.hpp"
#include "workflow/HarnessExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <exception>
#include <string>

namespace tolvarine {

namespace {

// Lets a series of typed saves go on past one that fails. Each save method hands attempt the
// operation's name, the record's id and a lambda that calls the store; attempt runs the lambda at
// once, so records are written in call order. A thrown exception becomes an entry in m_failures,
// with its text taken by messageOf, which rethrows the exception and catches it by type. When a
// transactional batch finds its transaction gone, the exception is also passed on, and the shared
// flag m_transactionLost turns later saves into no-ops.
std::string messageOf(const std::exception_ptr& error) {
    try {
        // The pointer must hold an exception, as rethrowing a null one is undefined; attempt meets
        // this by taking it inside its catch block.
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        // A thrown object that does not derive from std::exception, such as an int, has no what(),
        // so it gets this fixed text; the object itself stays reachable through the pointer kept
        // in the failure.
        return "Unknown error.";
    }
}

}  // namespace

// The flag must match how the batch is run: with true, a save that fails while no transaction is
// open counts as having lost it. With false that check is skipped, and the next save runs after
// any recorded failure.
SaveBatch::SaveBatch(LocalSQLiteStore& store, bool transactional) : m_store(store), m_transactional(transactional) {}

// Runs one save and returns normally even when it fails, unless the transaction is gone, so a
// caller cannot tell from the return that the record was stored. With three saves of which the
// second fails inside a still open transaction, the count ends at 3 with one failure. The template
// can be defined in this source file because the save methods that instantiate it are here too.
template <typename Save>
void SaveBatch::attempt(std::string_view operation, const Uuid& recordID, Save save) {
    // The store makes the whole batch again; a save now would only commit by itself.
    if (m_transactionLost) return;
    // Counted before the save runs, so failed attempts are included, while calls skipped after a
    // lost transaction are not: if the second of five saves loses it, the count stays at 2.
    ++m_saveCount;
    try {
        save();
    } catch (...) {
        // The pointer keeps the exception alive after this handler ends, so the failure carries
        // the original with its type, not just its text.
        auto error = std::current_exception();
        // Recorded before the transaction check, so the save that lost the transaction is listed
        // too.
        m_failures.push_back(SaveBatchFailure{std::string(operation), recordID, messageOf(error), error});
        // SQLite rolls back the whole transaction by itself on some errors, such as a full disk,
        // which leaves the connection outside it. After a failure that leaves the transaction
        // open, the batch goes on.
        if (m_transactional && !m_store.connectionInTransaction()) {
            // Set before the throw, so that a caller which catches the exception and keeps saving
            // writes nothing more through this batch.
            m_transactionLost = true;
            // Passes on the save's own exception: messageOf has finished handling its rethrow, so
            // the one caught here is current again.
            throw;
        }
    }
}

// The lambda captures by reference, here and in the saves below, which holds only because attempt
// calls it before returning; a lambda kept for later could outlive the record.
void SaveBatch::saveTaskRun(const TaskRun& task) {
    attempt("saveTaskRun", task.id, [&] { m_store.saveTaskRun(task); });
}

void SaveBatch::saveContextPack(const ContextPack& pack) {
    attempt("saveContextPack", pack.id, [&] { m_store.saveContextPack(pack); });
}

void SaveBatch::savePromptAssembly(const PromptAssembly& assembly) {
    attempt("savePromptAssembly", assembly.id, [&] { m_store.savePromptAssembly(assembly); });
}

void SaveBatch::saveExecutionRun(const ExecutionRun& run) {
    attempt("saveExecutionRun", run.id(), [&] { m_store.saveExecutionRun(run); });
}

void SaveBatch::saveRunEvaluation(const RunEvaluationReport& report) {
    attempt("saveRunEvaluation", report.id, [&] { m_store.saveRunEvaluation(report); });
}

void SaveBatch::saveCodexAppServerTranscript(const CodexAppServerTranscript& transcript) {
    attempt("saveCodexAppServerTranscript", transcript.id, [&] { m_store.saveCodexAppServerTranscript(transcript); });
}

void SaveBatch::saveClaudeCodeSessionTranscript(const ClaudeCodeSessionTranscript& transcript) {
    attempt("saveClaudeCodeSessionTranscript", transcript.id,
            [&] { m_store.saveClaudeCodeSessionTranscript(transcript); });
}

void SaveBatch::saveUserModelEndpoint(const UserModelEndpoint& endpoint) {
    attempt("saveUserModelEndpoint", endpoint.id, [&] { m_store.saveUserModelEndpoint(endpoint); });
}

void SaveBatch::saveRoleModelBinding(const RoleModelBinding& binding) {
    attempt("saveRoleModelBinding", binding.id, [&] { m_store.saveRoleModelBinding(binding); });
}

void SaveBatch::saveProjectModelSettings(const ProjectModelSettings& settings) {
    attempt("saveProjectModelSettings", settings.id, [&] { m_store.saveProjectModelSettings(settings); });
}

// A failure here is identified by the session id, so it must be looked up by session.
void SaveBatch::saveEncryptedConversation(const EncryptedConversationRecord& record) {
    attempt("saveEncryptedConversation", record.sessionID, [&] { m_store.saveEncryptedConversation(record); });
}

void SaveBatch::saveVerificationReport(const VerificationReport& report) {
    attempt("saveVerificationReport", report.id, [&] { m_store.saveVerificationReport(report); });
}

void SaveBatch::saveHarnessExecutionReport(const HarnessExecutionReport& report) {
    attempt("saveHarnessExecutionReport", report.id, [&] { m_store.saveHarnessExecutionReport(report); });
}

void SaveBatch::saveKnowledgeSource(const KnowledgeSourceReference& source) {
    attempt("saveKnowledgeSource", source.id, [&] { m_store.saveKnowledgeSource(source); });
}

void SaveBatch::saveKnowledgeCard(const KnowledgeCard& card) {
    attempt("saveKnowledgeCard", card.id, [&] { m_store.saveKnowledgeCard(card); });
}

void SaveBatch::saveKnowledgeLink(const KnowledgeLink& link) {
    attempt("saveKnowledgeLink", link.id, [&] { m_store.saveKnowledgeLink(link); });
}

void SaveBatch::saveKnowledgeSnapshot(const KnowledgeSnapshot& snapshot) {
    attempt("saveKnowledgeSnapshot", snapshot.id, [&] { m_store.saveKnowledgeSnapshot(snapshot); });
}

void SaveBatch::savePlanRevision(const PlanRevision& revision) {
    attempt("savePlanRevision", revision.id, [&] { m_store.savePlanRevision(revision); });
}

void SaveBatch::saveTaskUpdateProposal(const TaskUpdateProposal& proposal) {
    attempt("saveTaskUpdateProposal", proposal.id, [&] { m_store.saveTaskUpdateProposal(proposal); });
}

void SaveBatch::saveModelSelectionRecord(const ModelSelectionRecord& record) {
    attempt("saveModelSelectionRecord", record.id, [&] { m_store.saveModelSelectionRecord(record); });
}

void SaveBatch::saveTaskCheckResult(const TaskCheckResult& result) {
    attempt("saveTaskCheckResult", result.id, [&] { m_store.saveTaskCheckResult(result); });
}

// The operation name is a literal written beside the call, so it must change together with the
// store method, or failure texts name the wrong save.
void SaveBatch::saveTaskCheckpoint(const TaskCheckpoint& checkpoint) {
    attempt("saveTaskCheckpoint", checkpoint.id, [&] { m_store.saveTaskCheckpoint(checkpoint); });
}

void SaveBatch::saveMultiAgentCodingPlan(const MultiAgentCodingPlan& plan) {
    attempt("saveMultiAgentCodingPlan", plan.id, [&] { m_store.saveMultiAgentCodingPlan(plan); });
}

void SaveBatch::saveDiffReviewReport(const DiffReviewReport& report) {
    attempt("saveDiffReviewReport", report.id, [&] { m_store.saveDiffReviewReport(report); });
}

void SaveBatch::saveDiffReviewComment(const DiffReviewComment& comment) {
    attempt("saveDiffReviewComment", comment.id, [&] { m_store.saveDiffReviewComment(comment); });
}

void SaveBatch::savePullRequestRecord(const PullRequestRecord& record) {
    attempt("savePullRequestRecord", record.id, [&] { m_store.savePullRequestRecord(record); });
}

void SaveBatch::saveRemoteReviewComment(const RemoteReviewComment& comment) {
    attempt("saveRemoteReviewComment", comment.id, [&] { m_store.saveRemoteReviewComment(comment); });
}

void SaveBatch::savePullRequestCheckSnapshot(const PullRequestCheckSnapshot& snapshot) {
    attempt("savePullRequestCheckSnapshot", snapshot.id, [&] { m_store.savePullRequestCheckSnapshot(snapshot); });
}

void SaveBatch::saveRemoteActionAudit(const RemoteActionAudit& audit) {
    attempt("saveRemoteActionAudit", audit.id, [&] { m_store.saveRemoteActionAudit(audit); });
}

void SaveBatch::saveSyncRecord(const SyncRecord& record) {
    attempt("saveSyncRecord", record.id, [&] { m_store.saveSyncRecord(record); });
}

// Saving the same record twice makes two attempts, both counted and each able to add a failure, as
// attempt does not compare ids.
void SaveBatch::saveProjectChiefBrief(const ProjectChiefBrief& brief) {
    attempt("saveProjectChiefBrief", brief.id, [&] { m_store.saveProjectChiefBrief(brief); });
}

void SaveBatch::saveChiefDecisionLedger(const ChiefDecisionLedger& ledger) {
    attempt("saveChiefDecisionLedger", ledger.id, [&] { m_store.saveChiefDecisionLedger(ledger); });
}

void SaveBatch::saveEvalTrace(const StructuredTrace& trace) {
    attempt("saveEvalTrace", trace.id, [&] { m_store.saveEvalTrace(trace); });
}

void SaveBatch::saveRegressionCase(const RegressionCase& regressionCase) {
    attempt("saveRegressionCase", regressionCase.id, [&] { m_store.saveRegressionCase(regressionCase); });
}

void SaveBatch::saveExternalAgentSession(const ExternalAgentSession& session) {
    attempt("saveExternalAgentSession", session.id, [&] { m_store.saveExternalAgentSession(session); });
}

void SaveBatch::saveSupervisorSnapshot(const SupervisorSnapshot& snapshot) {
    attempt("saveSupervisorSnapshot", snapshot.id, [&] { m_store.saveSupervisorSnapshot(snapshot); });
}

void SaveBatch::saveManagedWorktree(const ManagedWorktree& worktree) {
    attempt("saveManagedWorktree", worktree.id, [&] { m_store.saveManagedWorktree(worktree); });
}

void SaveBatch::saveCombinedDiffReviewReport(const CombinedDiffReviewReport& report) {
    attempt("saveCombinedDiffReviewReport", report.id, [&] { m_store.saveCombinedDiffReviewReport(report); });
}

void SaveBatch::saveOrchestrationProject(const OrchestrationProject& project) {
    attempt("saveOrchestrationProject", project.id, [&] { m_store.saveOrchestrationProject(project); });
}

// A new record type must also go through attempt: calling m_store directly would let a failure end
// the batch, leave the save uncounted and run it even after the transaction is lost.
void SaveBatch::saveCrossProjectOrchestrationPlan(const CrossProjectOrchestrationPlan& plan) {
    attempt("saveCrossProjectOrchestrationPlan", plan.id, [&] { m_store.saveCrossProjectOrchestrationPlan(plan); });
}

}  // namespace tolvarine
