// A project whose store a test fills before the hub starts on it, and reads back after: one or more
// records of every kind the hub restores, and a hub world whose store calls a test can fail.
#pragma once

#include "HubWorld.hpp"
#include "RawDatabase.hpp"
#include "StateRecords.hpp"

#include "evidence/KnowledgeNamespace.hpp"
#include "foundation/TaskClassifier.hpp"
#include "review/PullRequestCheckSnapshot.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "store/LocalStateStoreLocator.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvarine::test {

/// The time the hub stamps records with in these tests: its clock's, to the whole second.
inline const Date hubNow = wholeSeconds(hubTestTime);

/// A value of the type that no restore writes: one default element in a list, a default record where
/// one may be absent, -1 for a count.
template <typename T>
struct Sentinel {
    static T make() { return T{}; }
};
template <typename T>
struct Sentinel<std::vector<T>> {
    static std::vector<T> make() { return {T{}}; }
};
template <typename T>
struct Sentinel<std::optional<T>> {
    static std::optional<T> make() { return T{}; }
};
template <typename Key, typename Value>
struct Sentinel<std::map<Key, Value>> {
    static std::map<Key, Value> make() { return {{Key{}, Value{}}}; }
};
template <>
struct Sentinel<std::int64_t> {
    static std::int64_t make() { return -1; }
};

/// A state whose every published field holds its sentinel, so that a field a restore leaves alone is told
/// apart from one it empties.
inline WorkbenchState sentinelState() {
    WorkbenchState state;
#define TOLVARINE_SENTINEL_FIELD(FieldType, name, initial) state.name = Sentinel<FieldType>::make();
    TOLVARINE_WORKBENCH_PUBLISHED_FIELDS(TOLVARINE_SENTINEL_FIELD)
#undef TOLVARINE_SENTINEL_FIELD
    return state;
}

/// Whether the field holds the same value in both states.
inline bool sameField(WorkbenchState left, const WorkbenchState& right, WorkbenchField field) {
    return assignFields(left, right, WorkbenchFieldSet{field}).empty();
}

/// What `seedEveryKind` stored: the task saved last (the one a restore takes) and the records of it that
/// the tests look at again.
struct SeededProject {
    TaskRun otherTask;
    TaskRun task;
    ExecutionRun run;
    PlanRevision revision;
    TaskCheckpoint checkpoint;
    ExternalAgentSession session;
    ExternalAgentSession otherSession;
    SupervisorSnapshot supervisor;
    CrossProjectOrchestrationPlan plan;
    OrchestrationProject rosterEntry;
};

/// One or more rows of every kind the restore reads, for a task saved last and an older task, chosen so
/// that every step takes a row and writes a value unlike its fallbacks: the task's run, checkpoint,
/// planned task, live transcripts, session and plan still running, a queued follow-up.
inline SeededProject seedEveryKind(LocalSQLiteStore& store, const std::string& projectPath) {
    SeededProject seeded;
    seeded.otherTask = storedTask(projectPath, "Older task");
    seeded.task = storedTask(projectPath, "Restored task");
    const auto& taskID = seeded.task.id;
    store.saveTaskRun(seeded.otherTask);
    store.saveTaskRun(seeded.task);

    store.saveContextPack(makeContextPack(taskID, 1));
    auto report = recordOf<VerificationReport>(taskID);
    report.docsStatus = "current";
    store.saveVerificationReport(report);
    store.saveSyncRecord(SyncRecord::initial(taskID));
    UserModelEndpoint endpoint;
    endpoint.id = Uuid::random();
    endpoint.displayName = "Local model";
    endpoint.modelID = "local-1";
    store.saveUserModelEndpoint(endpoint);
    store.saveRoleModelBinding(
        RoleModelBinding::make(Uuid::random(), AgentRole::reviewer, "builtin:codex:gpt-5", fixtureTime));
    auto settings = ProjectModelSettings::defaults(fixtureTime);
    settings.maximumConversationTurns = 7;
    store.saveProjectModelSettings(settings);
    store.saveDiffReviewReport(recordOf<DiffReviewReport>(taskID));
    store.saveDiffReviewComment(recordOf<DiffReviewComment>(seeded.otherTask.id));
    store.saveDiffReviewComment(recordOf<DiffReviewComment>(taskID));
    store.saveEvalTrace(storedTrace(seeded.otherTask.id));
    store.saveEvalTrace(storedTrace(taskID));

    seeded.run = makeRun(TraceStatus::running, fixtureTime, std::nullopt, Uuid::random(), taskID);
    store.saveExecutionRun(seeded.run);
    store.appendExecutionEvent(
        makeEvent(seeded.run.id(), 1, ExecutionEventCategory::tool, ExecutionEventPhase::started));
    store.saveRunEvaluation(makeEvaluation(seeded.run.id()));

    KnowledgeSourceReference source;
    source.id = Uuid::random();
    store.saveKnowledgeSource(source);
    KnowledgeCard card;
    card.id = Uuid::random();
    card.title = "Retries";
    store.saveKnowledgeCard(card);
    KnowledgeLink link;
    link.id = Uuid::random();
    store.saveKnowledgeLink(link);
    KnowledgeSnapshot snapshot;
    snapshot.id = Uuid::random();
    snapshot.projectNamespace = KnowledgeNamespace::forProjectRoot(projectPath);
    snapshot.createdAt = fixtureTime;
    store.saveKnowledgeSnapshot(snapshot);
    store.saveRegressionCase(recordOf<RegressionCase>(taskID));

    const auto pullRequest = recordOf<PullRequestRecord>(taskID);
    store.savePullRequestRecord(pullRequest);
    RemoteReviewComment remoteComment;
    remoteComment.id = Uuid::random();
    remoteComment.pullRequestRecordID = pullRequest.id;
    store.saveRemoteReviewComment(remoteComment);
    PullRequestCheckSnapshot checks;
    checks.id = Uuid::random();
    checks.pullRequestRecordID = pullRequest.id;
    checks.checks = {CheckRunSummary{}};
    store.savePullRequestCheckSnapshot(checks);

    store.savePromptAssembly(recordOf<PromptAssembly>(taskID));
    store.saveHarnessExecutionReport(recordOf<HarnessExecutionReport>(taskID));
    store.saveMultiAgentCodingPlan(recordOf<MultiAgentCodingPlan>(taskID));

    seeded.revision =
        storedRevision(taskID, 1, PlanRevisionState::active, {PlannedTaskState::running, PlannedTaskState::queued});
    store.savePlanRevision(seeded.revision);
    auto checkResult = recordOf<TaskCheckResult>(taskID);
    checkResult.planRevisionID = seeded.revision.id;
    store.saveTaskCheckResult(checkResult);
    seeded.checkpoint = storedCheckpoint(seeded.revision, seeded.revision.tasks[0], PlannedTaskState::running);
    store.saveTaskCheckpoint(seeded.checkpoint);
    auto proposal = recordOf<TaskUpdateProposal>(taskID);
    proposal.baseRevisionID = seeded.revision.id;
    store.saveTaskUpdateProposal(proposal);
    auto selection = recordOf<ModelSelectionRecord>(taskID);
    selection.planRevisionID = seeded.revision.id;
    store.saveModelSelectionRecord(selection);

    store.saveProjectChiefBrief(recordOf<ProjectChiefBrief>(taskID));
    store.saveChiefDecisionLedger(recordOf<ChiefDecisionLedger>(taskID));
    auto codexTranscript = CodexAppServerTranscript::newSession(taskID, fixtureTime);
    codexTranscript.status = CodexAppServerTranscriptStatus::running;
    store.saveCodexAppServerTranscript(codexTranscript);
    auto claudeTranscript = makeClaudeTranscript(taskID, 1);
    claudeTranscript.projectPath = projectPath;
    claudeTranscript.status = ClaudeCodeSessionStatus::running;
    store.saveClaudeCodeSessionTranscript(claudeTranscript);
    store.saveManagedWorktree(recordOf<ManagedWorktree>(taskID));
    store.saveCombinedDiffReviewReport(recordOf<CombinedDiffReviewReport>(taskID));

    seeded.otherSession = storedSession(seeded.otherTask.id, projectPath, CodexAppServerTranscriptStatus::completed);
    seeded.session = storedSession(taskID, projectPath, CodexAppServerTranscriptStatus::running);
    store.saveExternalAgentSession(seeded.otherSession);
    store.saveExternalAgentSession(seeded.session);
    SupervisorQueueItem item;
    item.id = Uuid::random();
    item.sessionID = seeded.session.id;
    item.text = "Run the tests again";
    item.state = SupervisorQueueItemState::queued;
    seeded.supervisor = SupervisorSnapshot(Uuid::random(), taskID, projectPath, SupervisorLifecycleState::running, {},
                                           {item}, fixtureTime, fixtureTime);
    store.saveSupervisorSnapshot(seeded.supervisor);

    seeded.rosterEntry.id = Uuid::random();
    seeded.rosterEntry.path = projectPath;
    seeded.rosterEntry.displayName = "stored";
    seeded.rosterEntry.available = true;
    store.saveOrchestrationProject(seeded.rosterEntry);
    seeded.plan = recordOf<CrossProjectOrchestrationPlan>(taskID);
    seeded.plan.status = CrossProjectPlanStatus::running;
    seeded.plan.projectRuns = std::vector<CrossProjectProjectRun>{
        projectRun(CrossProjectProjectRunStatus::running, "working"),
        projectRun(CrossProjectProjectRunStatus::queued, "waiting"),
    };
    store.saveCrossProjectOrchestrationPlan(seeded.plan);
    return seeded;
}

/// A hub world around one project folder whose store the test fills, fails and reads.
class StoredProjectWorld : public HubWorld {
public:
    StoredProjectWorld() : project(makeRepository("stored")) { environment.currentDirectory = project; }

    const std::string project;

    /// The database file the hub opens for the project.
    std::filesystem::path databasePath() const {
        return dataPath() / "Tolvarine/projects" / LocalStateStoreLocator::projectIdentifier(project) /
               "tolvarine.sqlite";
    }

    /// A connection of the test's own to the project's store (made, like the hub's, where the hub keeps
    /// it), stamping rows with the world's clock.
    std::unique_ptr<LocalSQLiteStore> openStore() const {
        auto opening = WorkbenchViewModel::makeStore(project, environment.applicationSupportRoot(), clock);
        if (!opening.store) throw std::runtime_error(opening.errorMessage.value_or("no store"));
        return std::make_unique<LocalSQLiteStore>(opening.store->path(), clock);
    }

    /// The hub's platform, with its store calls passed through `failing`.
    WorkbenchPlatform platform() const {
        auto platform = HubWorld::platform();
        platform.storeCallCheck = [calls = calls](std::string_view operation) { calls->check(operation); };
        return platform;
    }

    std::unique_ptr<WorkbenchViewModel> start() {
        auto hub = WorkbenchViewModel::bootstrap(settings(), environment, platform());
        // The roster inspection and the writes of the start-up end before the test looks.
        HubWorld::settle(*hub);
        if (hub->storeWriter() != nullptr) hub->storeWriter()->flush();
        return hub;
    }

    /// The store calls the hub made, and which of them fail.
    class StoreCalls {
    public:
        void check(std::string_view operation) {
            const std::lock_guard lock(m_mutex);
            m_made.emplace_back(operation);
            const bool failAll = m_failAll;
            const bool failNamed = m_failing.contains(std::string(operation));
            const bool failCounted = m_failSaveNumber > 0 && operation.starts_with("save") &&
                                     operation != "saveBatch" && ++m_savesSeen == m_failSaveNumber;
            if (failAll || failNamed || failCounted) {
                throw std::runtime_error("injected failure of " + std::string(operation) +
                                         " with token=sk-live-0123456789abcdefghijklmnop");
            }
        }
        /// Fails every call named `operation` from now on.
        void fail(const std::string& operation) {
            const std::lock_guard lock(m_mutex);
            m_failing.insert(operation);
        }
        void failEveryCall() {
            const std::lock_guard lock(m_mutex);
            m_failAll = true;
        }
        /// Fails the record save that is the `number`-th (from 1) after this call.
        void failSaveNumber(std::size_t number) {
            const std::lock_guard lock(m_mutex);
            m_failSaveNumber = number;
            m_savesSeen = 0;
        }
        void succeed() {
            const std::lock_guard lock(m_mutex);
            m_failing.clear();
            m_failAll = false;
            m_failSaveNumber = 0;
        }
        std::vector<std::string> made() const {
            const std::lock_guard lock(m_mutex);
            return m_made;
        }
        void forget() {
            const std::lock_guard lock(m_mutex);
            m_made.clear();
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<std::string> m_made;
        std::set<std::string> m_failing;
        bool m_failAll = false;
        std::size_t m_failSaveNumber = 0;
        std::size_t m_savesSeen = 0;
    };
    std::shared_ptr<StoreCalls> calls = std::make_shared<StoreCalls>();
};

}  // namespace tolvarine::test
