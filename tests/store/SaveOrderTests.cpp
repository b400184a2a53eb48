// The order of every fetch of stored records: newest write first, also for records written in the same
// second (save times have whole seconds), and a record saved again becomes the newest. One table row per
// record kind, each written through a save batch and alone, and read back after a reopen.
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"

#include "FixedClock.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgeLink.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "evidence/KnowledgeSourceReference.hpp"
#include "models/EncryptedConversationRecord.hpp"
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

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

/// One record kind: two records of it, saved into a batch or alone, and the ids a fetch returns, in order.
struct RecordKind {
    // Shown by SCOPED_TRACE, so a failed expectation in the shared loop says which kind it was
    // about.
    std::string name;
    // The int is an index into the kind's own records: 0 for the first, 1 for the second. It is
    // not range-checked, so a caller must stay within the records given to recordKind.
    std::function<void(SaveBatch&, int)> saveInBatch;
    // Takes the same index as saveInBatch and reaches the same stored object, so saving index 0
    // here after a batch is a second save of that very record, with the same id and content.
    std::function<void(LocalSQLiteStore&, int)> saveAlone;
    // Reduces a fetch to ids in the order the store returned them. It neither sorts nor filters,
    // because that order is what the tests compare.
    std::function<std::vector<Uuid>(LocalSQLiteStore&)> fetchIDs;
    // Ids of the records in index order, taken from the records themselves and not from the store,
    // so that they can serve as the expected value.
    std::vector<Uuid> ids;
};

// Hides the record type behind std::function, so that kinds of different types fit in one vector.
// The member pointers tie a kind to its batch save, its single save and its fetch. Callers name
// Record explicitly: neither a braced list nor a lambda lets the compiler deduce it, and once it
// is named the lambda converts to the std::function parameter.
template <typename Record>
RecordKind recordKind(std::string name, std::vector<Record> records, void (SaveBatch::*batchSave)(const Record&),
                      void (LocalSQLiteStore::*save)(const Record&), std::vector<Record> (LocalSQLiteStore::*fetch)(),
                      std::function<Uuid(const Record&)> idOf) {
    // The two saving closures outlive this call and may be copied along with the RecordKind.
    // Sharing one vector between them keeps both on the same records, and no reference to a local
    // is left behind.
    auto shared = std::make_shared<std::vector<Record>>(std::move(records));
    // The initializers follow the field order of RecordKind, so reordering its fields means
    // reordering these too. The ids start empty and are filled below, once the closures exist.
    RecordKind kind{std::move(name),
                    [shared, batchSave](SaveBatch& batch, int index) { (batch.*batchSave)((*shared)[index]); },
                    [shared, save](LocalSQLiteStore& store, int index) { (store.*save)((*shared)[index]); },
                    [fetch, idOf](LocalSQLiteStore& store) {
                        // The ids of this fetch alone, since the closure starts a new list on each
                        // call. Two calls around a save can therefore be compared independently.
                        std::vector<Uuid> ids;
                        // The parentheses around store.*fetch are required, because a call binds
                        // tighter than the member pointer operator. The fetched vector is a
                        // temporary that the range-for keeps alive until the loop ends.
                        for (const auto& record : (store.*fetch)()) ids.push_back(idOf(record));
                        return ids;
                    },
                    {}};
    // Reads from shared because the records parameter was moved from above and no longer holds
    // them. The same idOf serves here and in fetchIDs, so expected and fetched ids are taken from
    // the same field.
    for (const auto& record : *shared) kind.ids.push_back(idOf(record));
    return kind;
}

/// Two records of a kind whose only required field is its `id`.
template <typename Record>
RecordKind plainKind(std::string name, void (SaveBatch::*batchSave)(const Record&),
                     void (LocalSQLiteStore::*save)(const Record&), std::vector<Record> (LocalSQLiteStore::*fetch)()) {
    // Needs a record type that can be made without arguments. Fields other than the id keep their
    // defaults, so the two records of the pair differ in nothing but the id.
    std::vector<Record> records(2);
    // The test tells the two records apart by id alone, so each gets its own. With one id for
    // both, the expected orders {newer, older} and {older, newer} would be the same list.
    for (auto& record : records) record.id = Uuid::random();
    // Hands the pair on to recordKind with a closure that reads the plain id field. A type with an
    // id() method or another key, such as ExecutionRun or EncryptedConversationRecord, has to call
    // recordKind itself.
    return recordKind<Record>(std::move(name), std::move(records), batchSave, save, fetch,
                              [](const Record& record) { return record.id; });
}

// Fills in the ids first and leaves the rest to StructuredTrace::make. Two calls give two traces
// with different ids and different task ids but the same title, status and time.
StructuredTrace trace() {
    StructuredTrace parts;
    parts.id = Uuid::random();
    parts.taskID = Uuid::random();
    // Both traces of the pair are given the same fixtureTime, so no time passed in here can tell
    // which one was written later.
    return StructuredTrace::make(std::move(parts), "Fix the upload", TraceStatus::succeeded, fixtureTime);
}

// The role comes from the caller because a random id is not enough to keep two bindings apart in
// the store: with equal roles the fetch could not return both.
RoleModelBinding binding(AgentRole role) {
    RoleModelBinding made;
    made.id = Uuid::random();
    made.role = role;
    return made;
}

// The sessionID is the key of this kind, and it is also what the table row returns from idOf. The
// other fields stay at their defaults, since the order test looks at nothing but the key.
EncryptedConversationRecord conversation() {
    EncryptedConversationRecord record;
    record.sessionID = Uuid::random();
    return record;
}

// Builds the table the first test walks through, with new random ids on each call. To add a kind,
// add one entry: plainKind if the type can be default-constructed and has an id field, otherwise
// recordKind with prepared records and its own idOf. The name has to tell the kinds apart in a
// failure message.
std::vector<RecordKind> everyKind() {
    using Store = LocalSQLiteStore;
    // Supplies a common task id for the context packs, prompt assemblies and transcripts below. It
    // is not one of the two task runs in the first entry, so those records refer to a task that
    // the test does not save.
    const auto task = makeTaskRun();
    return {
        recordKind<TaskRun>("task runs", {makeTaskRun(), makeTaskRun()}, &SaveBatch::saveTaskRun, &Store::saveTaskRun,
                            &Store::fetchTaskRuns, [](const TaskRun& record) { return record.id; }),
        recordKind<ContextPack>("context packs", {makeContextPack(task.id, 1), makeContextPack(task.id, 1)},
                                &SaveBatch::saveContextPack, &Store::saveContextPack, &Store::fetchContextPacks,
                                [](const ContextPack& record) { return record.id; }),
        plainKind<VerificationReport>("verification reports", &SaveBatch::saveVerificationReport,
                                      &Store::saveVerificationReport, &Store::fetchVerificationReports),
        plainKind<SyncRecord>("sync records", &SaveBatch::saveSyncRecord, &Store::saveSyncRecord,
                              &Store::fetchSyncRecords),
        plainKind<UserModelEndpoint>("model endpoints", &SaveBatch::saveUserModelEndpoint,
                                     &Store::saveUserModelEndpoint, &Store::fetchUserModelEndpoints),
        // One binding per role is kept, so the two bind different roles.
        recordKind<RoleModelBinding>("role bindings", {binding(AgentRole::planner), binding(AgentRole::reviewer)},
                                     &SaveBatch::saveRoleModelBinding, &Store::saveRoleModelBinding,
                                     &Store::fetchRoleModelBindings,
                                     [](const RoleModelBinding& record) { return record.id; }),
        recordKind<EncryptedConversationRecord>(
            "sealed conversations", {conversation(), conversation()}, &SaveBatch::saveEncryptedConversation,
            &Store::saveEncryptedConversation, &Store::fetchEncryptedConversations,
            [](const EncryptedConversationRecord& record) { return record.sessionID; }),
        plainKind<DiffReviewReport>("diff reviews", &SaveBatch::saveDiffReviewReport, &Store::saveDiffReviewReport,
                                    &Store::fetchDiffReviewReports),
        plainKind<DiffReviewComment>("review comments", &SaveBatch::saveDiffReviewComment,
                                     &Store::saveDiffReviewComment, &Store::fetchDiffReviewComments),
        recordKind<StructuredTrace>("traces", {trace(), trace()}, &SaveBatch::saveEvalTrace, &Store::saveEvalTrace,
                                    &Store::fetchEvalTraces, [](const StructuredTrace& record) { return record.id; }),
        recordKind<ExecutionRun>("execution runs",
                                 {makeRun(TraceStatus::succeeded, fixtureTime, fixtureTime),
                                  makeRun(TraceStatus::succeeded, fixtureTime, fixtureTime)},
                                 &SaveBatch::saveExecutionRun, &Store::saveExecutionRun, &Store::fetchExecutionRuns,
                                 [](const ExecutionRun& record) { return record.id(); }),
        recordKind<RunEvaluationReport>(
            "run evaluations", {makeEvaluation(Uuid::random()), makeEvaluation(Uuid::random())},
            &SaveBatch::saveRunEvaluation, &Store::saveRunEvaluation, &Store::fetchRunEvaluations,
            [](const RunEvaluationReport& record) { return record.id; }),
        plainKind<KnowledgeSourceReference>("knowledge sources", &SaveBatch::saveKnowledgeSource,
                                            &Store::saveKnowledgeSource, &Store::fetchKnowledgeSources),
        plainKind<KnowledgeCard>("knowledge cards", &SaveBatch::saveKnowledgeCard, &Store::saveKnowledgeCard,
                                 &Store::fetchKnowledgeCards),
        plainKind<KnowledgeLink>("knowledge links", &SaveBatch::saveKnowledgeLink, &Store::saveKnowledgeLink,
                                 &Store::fetchKnowledgeLinks),
        plainKind<KnowledgeSnapshot>("knowledge snapshots", &SaveBatch::saveKnowledgeSnapshot,
                                     &Store::saveKnowledgeSnapshot, &Store::fetchKnowledgeSnapshots),
        plainKind<PlanRevision>("plan revisions", &SaveBatch::savePlanRevision, &Store::savePlanRevision,
                                &Store::fetchPlanRevisions),
        plainKind<TaskCheckResult>("check results", &SaveBatch::saveTaskCheckResult, &Store::saveTaskCheckResult,
                                   &Store::fetchTaskCheckResults),
        plainKind<TaskCheckpoint>("checkpoints", &SaveBatch::saveTaskCheckpoint, &Store::saveTaskCheckpoint,
                                  &Store::fetchTaskCheckpoints),
        plainKind<TaskUpdateProposal>("update proposals", &SaveBatch::saveTaskUpdateProposal,
                                      &Store::saveTaskUpdateProposal, &Store::fetchTaskUpdateProposals),
        plainKind<ModelSelectionRecord>("model selections", &SaveBatch::saveModelSelectionRecord,
                                        &Store::saveModelSelectionRecord, &Store::fetchModelSelectionRecords),
        plainKind<RegressionCase>("regression cases", &SaveBatch::saveRegressionCase, &Store::saveRegressionCase,
                                  &Store::fetchRegressionCases),
        plainKind<SupervisorSnapshot>("supervisor snapshots", &SaveBatch::saveSupervisorSnapshot,
                                      &Store::saveSupervisorSnapshot, &Store::fetchSupervisorSnapshots),
        plainKind<PullRequestRecord>("pull requests", &SaveBatch::savePullRequestRecord, &Store::savePullRequestRecord,
                                     &Store::fetchPullRequestRecords),
        plainKind<RemoteReviewComment>("remote comments", &SaveBatch::saveRemoteReviewComment,
                                       &Store::saveRemoteReviewComment, &Store::fetchRemoteReviewComments),
        plainKind<PullRequestCheckSnapshot>("check snapshots", &SaveBatch::savePullRequestCheckSnapshot,
                                            &Store::savePullRequestCheckSnapshot,
                                            &Store::fetchPullRequestCheckSnapshots),
        plainKind<RemoteActionAudit>("remote action audits", &SaveBatch::saveRemoteActionAudit,
                                     &Store::saveRemoteActionAudit, &Store::fetchRemoteActionAudits),
        recordKind<PromptAssembly>("prompt assemblies",
                                   {makePromptAssembly("Fix it", task, makeContextPack(task.id, 1)),
                                    makePromptAssembly("Fix it again", task, makeContextPack(task.id, 1))},
                                   &SaveBatch::savePromptAssembly, &Store::savePromptAssembly,
                                   &Store::fetchPromptAssemblies,
                                   [](const PromptAssembly& record) { return record.id; }),
        plainKind<HarnessExecutionReport>("harness reports", &SaveBatch::saveHarnessExecutionReport,
                                          &Store::saveHarnessExecutionReport, &Store::fetchHarnessExecutionReports),
        plainKind<MultiAgentCodingPlan>("coding plans", &SaveBatch::saveMultiAgentCodingPlan,
                                        &Store::saveMultiAgentCodingPlan, &Store::fetchMultiAgentCodingPlans),
        plainKind<ProjectChiefBrief>("chief briefs", &SaveBatch::saveProjectChiefBrief, &Store::saveProjectChiefBrief,
                                     &Store::fetchProjectChiefBriefs),
        plainKind<ChiefDecisionLedger>("decision ledgers", &SaveBatch::saveChiefDecisionLedger,
                                       &Store::saveChiefDecisionLedger, &Store::fetchChiefDecisionLedgers),
        recordKind<CodexAppServerTranscript>(
            "Codex transcripts", {makeTranscript(task.id, 1), makeTranscript(task.id, 1)},
            &SaveBatch::saveCodexAppServerTranscript, &Store::saveCodexAppServerTranscript,
            &Store::fetchCodexAppServerTranscripts, [](const CodexAppServerTranscript& record) { return record.id; }),
        recordKind<ClaudeCodeSessionTranscript>(
            "Claude Code transcripts", {makeClaudeTranscript(task.id, 1), makeClaudeTranscript(task.id, 1)},
            &SaveBatch::saveClaudeCodeSessionTranscript, &Store::saveClaudeCodeSessionTranscript,
            &Store::fetchClaudeCodeSessionTranscripts,
            [](const ClaudeCodeSessionTranscript& record) { return record.id; }),
        plainKind<ManagedWorktree>("managed worktrees", &SaveBatch::saveManagedWorktree, &Store::saveManagedWorktree,
                                   &Store::fetchManagedWorktrees),
        plainKind<CombinedDiffReviewReport>("combined reviews", &SaveBatch::saveCombinedDiffReviewReport,
                                            &Store::saveCombinedDiffReviewReport,
                                            &Store::fetchCombinedDiffReviewReports),
        plainKind<ExternalAgentSession>("agent sessions", &SaveBatch::saveExternalAgentSession,
                                        &Store::saveExternalAgentSession, &Store::fetchExternalAgentSessions),
        plainKind<OrchestrationProject>("roster entries", &SaveBatch::saveOrchestrationProject,
                                        &Store::saveOrchestrationProject, &Store::fetchOrchestrationProjects),
        plainKind<CrossProjectOrchestrationPlan>("cross-project plans", &SaveBatch::saveCrossProjectOrchestrationPlan,
                                                 &Store::saveCrossProjectOrchestrationPlan,
                                                 &Store::fetchCrossProjectOrchestrationPlans),
    };
}

// Walks through the kinds with one database file and a clock that stands still. The save time is
// thus equal for all rows, and the order can come from nothing but the order of writing. The file
// is kept between kinds, so a later kind is saved beside the rows of the earlier ones and its
// fetch must still return just its own two.
TEST(SaveOrder, RecordsWrittenInOneSecondComeBackNewestWriteFirstAndASecondSaveMakesARecordTheNewest) {
    // Declared first and so destroyed last, after the stores that have a file open in it.
    TemporaryDirectory folder;
    const auto path = (folder.path() / "tolvarine.sqlite").string();
    // Handed to both the first and the reopened store and not advanced in this test. Moving it
    // between the two saves would let the save time settle the order and leave the case of one
    // shared second untested.
    const auto clock = std::make_shared<FixedClock>(fixtureTime);
    // The vector returned by everyKind is a temporary that lives until the loop is over, which is
    // what makes the reference to its elements valid.
    for (auto& kind : everyKind()) {
        SCOPED_TRACE(kind.name);
        // The names describe the order within the batch: index 0 is written first. After the
        // single save further down the roles are swapped, while the names stay.
        const auto older = kind.ids[0];
        const auto newer = kind.ids[1];
        {
            // The inner block ends this store before the next one opens the file, so the later
            // check reads what was stored and not something this object still holds.
            LocalSQLiteStore store(path, clock);
            // Both records go through one batch, the closest two writes can be. An order kept per
            // batch instead of per record would leave them tied.
            store.saveBatch([&](SaveBatch& batch) {
                kind.saveInBatch(batch, 0);
                kind.saveInBatch(batch, 1);
            });
            // With A at index 0 and B at index 1, the batch writes A, then B, and the fetch has to
            // give B, A. Comparing whole vectors also catches a missing or an extra row.
            EXPECT_EQ(kind.fetchIDs(store), (std::vector<Uuid>{newer, older}));
            // Saved again in the same second, the older record becomes the newest.
            kind.saveAlone(store, 0);
            // The single save of A turns B, A into A, B. The list still has two ids, so the second
            // save replaced the row of A and did not add another one.
            EXPECT_EQ(kind.fetchIDs(store), (std::vector<Uuid>{older, newer}));
        }
        // The order is the stored one: a relaunch reads it back the same.
        LocalSQLiteStore reopened(path, clock);
        // Compared with the order after the second save, not with that of the batch, so the move
        // of the older record to the front must have reached the file as well.
        EXPECT_EQ(kind.fetchIDs(reopened), (std::vector<Uuid>{older, newer}));
    }
}

// Complements the test above: here the save times differ, and the second has to outrank the order
// of writing. Within one second the later write still comes first, so both rules meet in a single
// result.
TEST(SaveOrder, AnEarlierSecondStaysOlderWhateverTheWriteOrder) {
    TemporaryDirectory folder;
    const auto path = (folder.path() / "tolvarine.sqlite").string();
    const auto clock = std::make_shared<FixedClock>(fixtureTime);
    LocalSQLiteStore store(path, clock);
    // The titles identify the three rows in the final comparison, which makes a wrong order
    // readable at once in the failure message.
    const auto first = makeTaskRun("first");
    const auto second = makeTaskRun("second");
    store.saveTaskRun(first);
    // Must come between the two saves: the store stamps a row from this clock, so first gets
    // fixtureTime and second gets one second more.
    clock->advance(std::chrono::seconds{1});
    store.saveTaskRun(second);
    // A row another connection wrote later but stamped with an earlier second stays behind.
    const auto planted = makeTaskRun("planted");
    // Goes around the store because a normal save would stamp the row with the clock's present
    // time, now fixtureTime plus one second. The stamp is passed by hand as fixtureTime, the same
    // second as that of first.
    RawDatabase(path).insertDocument("task_runs", planted.id.text(), json::dump(json::encode(planted)),
                                     iso8601(fixtureTime));
    std::vector<std::string> titles;
    for (const auto& task : store.fetchTaskRuns()) titles.push_back(task.title);
    // With T for fixtureTime, the rows were written as first at T, second at T+1 and planted at T.
    // The higher second puts second in front; planted and first tie at T, and planted was written
    // later. Sorting by write order alone would put planted first.
    EXPECT_EQ(titles, (std::vector<std::string>{"second", "planted", "first"}));
}

}  // namespace
