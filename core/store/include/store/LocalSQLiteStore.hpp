// The per-project state store: one SQLite database that keeps every record the workbench persists,
// as JSON documents in tables of their own, plus the execution-event log.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "models/ModelRoutingStoring.hpp"
#include "planning/PlanTransitionStoring.hpp"
#include "retrieval/RAGIndexStoring.hpp"
#include "sessions/ExternalAgentRemovalStoring.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;

namespace tolvarine {

// The records the store persists. Only the store's sources and the code that builds or reads a record
// include its header, so a change to one record does not rebuild everything that uses the store.
struct ClaudeCodeSessionTranscript;
struct ChiefDecisionLedger;
struct CodexAppServerTranscript;
struct ContextPack;
struct CrossProjectOrchestrationPlan;
struct DiffReviewComment;
struct DiffReviewReport;
struct EncryptedConversationRecord;
struct ExternalAgentSession;
struct ExecutionEvent;
struct ExecutionRun;
struct HarnessExecutionReport;
struct KnowledgeCard;
struct KnowledgeLink;
struct KnowledgeSnapshot;
struct KnowledgeSourceReference;
struct ModelSelectionRecord;
struct MultiAgentCodingPlan;
struct OrchestrationProject;
struct PlanRevision;
struct ProjectChiefBrief;
struct ProjectModelSettings;
struct PromptAssembly;
struct PullRequestCheckSnapshot;
struct PullRequestRecord;
struct RAGIndexSnapshot;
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
struct ManagedWorktree;
struct CombinedDiffReviewReport;

class SaveBatch;

/// One connection to one project database. Every public operation is serialised on the store's own
/// lock, so the store can be shared between the UI thread and worker threads: a transaction begun by
/// one operation is never seen, committed or rolled back by another. Other connections to the same
/// file (another store object, another process) meet SQLite's file locking; a connection that finds
/// the database locked waits a few seconds before it gives up.
class LocalSQLiteStore final : public ModelRoutingStoring,
                               public RAGIndexStoring,
                               public PlanTransitionStoring,
                               public ExternalAgentRemovalStoring {
public:
    /// Opens or creates the database at `path`, creating its folder, and runs the schema script: every
    /// table and index is completed, older rows are rewritten into their privacy-safe forms and the
    /// schema version is set, all in one transaction. Throws std::filesystem::filesystem_error when the
    /// folder cannot be created, TolvarineError::sqlite when the database cannot be opened or the
    /// script fails, and the JSON coder's error when a stored row no longer decodes; nothing of the
    /// script is then kept. `clock` stamps `updated_at` (the system clock when null).
    explicit LocalSQLiteStore(std::string path, std::shared_ptr<const Clock> clock = nullptr);
    ~LocalSQLiteStore() override;
    LocalSQLiteStore(const LocalSQLiteStore&) = delete;
    LocalSQLiteStore& operator=(const LocalSQLiteStore&) = delete;

    /// The database file path given at open.
    const std::string& path() const { return m_path; }

    /// The database's `PRAGMA user_version` (6 after every successful open).
    int schemaVersion();

    /// The stored form of an error message: "failure-fingerprint:" followed by the fingerprint of the
    /// message. A message already in that form is returned unchanged, so writing a stored row back
    /// never changes it again.
    static std::string failureFingerprint(std::string_view message);

    // ---- document tables: each fetch returns the most recently written records first (of records written
    // in the same second, the later write first; saving a record again makes it the latest) and fails as a
    // whole on one undecodable row ----

    void saveTaskRun(const TaskRun& task);
    std::vector<TaskRun> fetchTaskRuns();

    /// Stored without evidence excerpts.
    void saveContextPack(const ContextPack& pack);
    std::vector<ContextPack> fetchContextPacks();

    /// Stored without prompt texts; fetched records need reassembly.
    void savePromptAssembly(const PromptAssembly& assembly);
    std::vector<PromptAssembly> fetchPromptAssemblies();

    /// Stored under the envelope's run id, then the run retention runs: every `running` and
    /// `needsAttention` run is kept, of the others the 500 newest (by completion, else start time) and
    /// every run a regression case names as its source; any other run is deleted with its evaluations
    /// and events, one transaction per run. While no more than 500 runs are of other statuses, retention
    /// reads only that count; else it reads the status, times and id of each stored run and decodes only
    /// the runs it is about to delete, all of them before the first deletion. A retention failure fails
    /// the save, and the run stays saved.
    void saveExecutionRun(const ExecutionRun& run);
    std::vector<ExecutionRun> fetchExecutionRuns();

    void saveRunEvaluation(const RunEvaluationReport& report);
    std::vector<RunEvaluationReport> fetchRunEvaluations();

    /// Stored without entries, and with an error message only as its fingerprint (`storedTranscript`).
    void saveCodexAppServerTranscript(const CodexAppServerTranscript& transcript);
    std::vector<CodexAppServerTranscript> fetchCodexAppServerTranscripts();

    /// The stored form of a live agent session's transcript: no entries, and an error message replaced
    /// by `failureFingerprint` of it. Unlike the transcript's own `structuralPersistenceCopy`, a message
    /// already in fingerprint form stays as it is, so writing a stored transcript back changes nothing.
    static CodexAppServerTranscript storedTranscript(const CodexAppServerTranscript& transcript);

    /// Stored without entries, and with an error message only as its fingerprint (`storedTranscript`).
    void saveClaudeCodeSessionTranscript(const ClaudeCodeSessionTranscript& transcript);
    std::vector<ClaudeCodeSessionTranscript> fetchClaudeCodeSessionTranscripts();

    /// The stored form of a task's Claude Code transcript: its `structuralPersistenceCopy`, which leaves
    /// out the entries and reduces an error message as `failureFingerprint` does.
    static ClaudeCodeSessionTranscript storedTranscript(const ClaudeCodeSessionTranscript& transcript);

    // ---- local verification and the delivery harness: each report replaces a stored one with the same
    // id; the command evidence inside is stored as it was made (redacted, prompts hidden) ----

    void saveVerificationReport(const VerificationReport& report);
    std::vector<VerificationReport> fetchVerificationReports();

    void saveHarnessExecutionReport(const HarnessExecutionReport& report);
    std::vector<HarnessExecutionReport> fetchHarnessExecutionReports();

    // ---- knowledge base: each record replaces a stored one with the same id ----

    void saveKnowledgeSource(const KnowledgeSourceReference& source);
    std::vector<KnowledgeSourceReference> fetchKnowledgeSources();

    /// Stored as the card holds it: the body is already redacted when the card is made.
    void saveKnowledgeCard(const KnowledgeCard& card);
    std::vector<KnowledgeCard> fetchKnowledgeCards();

    void saveKnowledgeLink(const KnowledgeLink& link);
    std::vector<KnowledgeLink> fetchKnowledgeLinks();

    /// Each snapshot under its own id, so every refresh adds one.
    void saveKnowledgeSnapshot(const KnowledgeSnapshot& snapshot);
    std::vector<KnowledgeSnapshot> fetchKnowledgeSnapshots();

    // ---- diff review and pull requests: each record replaces a stored one with the same id ----

    void saveDiffReviewReport(const DiffReviewReport& report);
    std::vector<DiffReviewReport> fetchDiffReviewReports();

    void saveDiffReviewComment(const DiffReviewComment& comment);
    std::vector<DiffReviewComment> fetchDiffReviewComments();

    void savePullRequestRecord(const PullRequestRecord& record);
    std::vector<PullRequestRecord> fetchPullRequestRecords();

    /// Stored as the comment holds it: an imported comment is redacted and cut when it is read from GitHub.
    void saveRemoteReviewComment(const RemoteReviewComment& comment);
    std::vector<RemoteReviewComment> fetchRemoteReviewComments();

    /// Each snapshot under its own id, so every refresh adds one.
    void savePullRequestCheckSnapshot(const PullRequestCheckSnapshot& snapshot);
    std::vector<PullRequestCheckSnapshot> fetchPullRequestCheckSnapshots();

    void saveRemoteActionAudit(const RemoteActionAudit& audit);
    std::vector<RemoteActionAudit> fetchRemoteActionAudits();

    // ---- cloud sync: one status row per synced entity ----

    /// Inserts or replaces the record's row, keyed by its id.
    void saveSyncRecord(const SyncRecord& record);
    std::vector<SyncRecord> fetchSyncRecords();

    // ---- the chief agent: briefs and decision ledgers, each record one document under its id ----

    /// Stored whole: the model request keeps its prompt and context lines.
    void saveProjectChiefBrief(const ProjectChiefBrief& brief);
    std::vector<ProjectChiefBrief> fetchProjectChiefBriefs();
    void saveChiefDecisionLedger(const ChiefDecisionLedger& ledger);
    std::vector<ChiefDecisionLedger> fetchChiefDecisionLedgers();

    // ---- structured traces and regression cases ----

    /// Stored under the trace's id (without a prompt or any of its reports), then trace retention runs:
    /// every running trace and the 500 newest others are kept, and the row of every other trace is
    /// deleted, one by one. Retention reads the status, times and ids of the stored traces from an index and
    /// decodes only the traces it is about to delete, all of them before the first deletion, and every row
    /// whose fields the index cannot read. A retention failure (such a row that does not decode included)
    /// fails the save before anything is deleted, and the trace stays saved.
    void saveEvalTrace(const StructuredTrace& trace);
    /// Every stored trace, tolerantly decoded; a trace stored without an id takes the id of its row.
    std::vector<StructuredTrace> fetchEvalTraces();
    /// How many traces are stored, counted without reading them: a row that would not decode counts too.
    std::size_t countEvalTraces();

    /// Inserts or replaces the case's row, keyed by its id. A case pins the execution run it names as its
    /// source against run retention.
    void saveRegressionCase(const RegressionCase& regressionCase);
    std::vector<RegressionCase> fetchRegressionCases();

    // ---- managed worktrees and the combined review after merges: each replaces the one with its id ----

    void saveManagedWorktree(const ManagedWorktree& worktree);
    std::vector<ManagedWorktree> fetchManagedWorktrees();

    void saveCombinedDiffReviewReport(const CombinedDiffReviewReport& report);
    std::vector<CombinedDiffReviewReport> fetchCombinedDiffReviewReports();

    // ---- cross-project orchestration: each record replaces a stored one with the same id ----

    void saveOrchestrationProject(const OrchestrationProject& project);
    std::vector<OrchestrationProject> fetchOrchestrationProjects();
    /// Removes the entry from the roster; a missing row is no error.
    void deleteOrchestrationProject(const Uuid& projectID);

    void saveCrossProjectOrchestrationPlan(const CrossProjectOrchestrationPlan& plan);
    std::vector<CrossProjectOrchestrationPlan> fetchCrossProjectOrchestrationPlans();

    // ---- model routing: the user's endpoints, role defaults and retention limits ----

    /// Inserts or replaces the endpoint's row (keyed by its id), in one statement.
    void saveUserModelEndpoint(const UserModelEndpoint& endpoint) override;
    /// Deletes the endpoint's row; a missing row is no error.
    void deleteUserModelEndpoint(const Uuid& endpointID) override;
    /// Older and partial records included; a row without payload is skipped.
    std::vector<UserModelEndpoint> fetchUserModelEndpoints();

    /// In one transaction, deletes every other row of the binding's role and writes the binding's row;
    /// on any failure (a stored row that does not decode included) the role keeps its previous binding.
    void saveRoleModelBinding(const RoleModelBinding& binding) override;
    std::vector<RoleModelBinding> fetchRoleModelBindings();

    /// In one transaction, deletes every other settings row and writes this one, so one row remains. The
    /// rows it replaces are not decoded: an unreadable old row is replaced instead of blocking every save.
    void saveProjectModelSettings(const ProjectModelSettings& settings) override;
    /// The workbench uses the first, and the default settings when there is none.
    std::vector<ProjectModelSettings> fetchProjectModelSettings();

    /// Inserts or replaces the session's sealed history (keyed by its session id), in one statement.
    void saveEncryptedConversation(const EncryptedConversationRecord& record);
    std::vector<EncryptedConversationRecord> fetchEncryptedConversations();
    /// Deletes the session's sealed history; a missing row is no error.
    void deleteEncryptedConversation(const Uuid& sessionID);

    // ---- goal plans: revisions with their goals and planned tasks, model selections, check results,
    // checkpoints, update proposals and coding plans, each record one document under its id ----

    /// Writes the revision, its goals and its planned tasks in one transaction, then applies the plan
    /// retention of its task: of the task's superseded and rejected revisions the 50 newest by creation
    /// stay, and so does every one that a pending proposal of the task is based on or that a checkpoint
    /// of the task with an attempt names; any other goes with its planned tasks, check results,
    /// checkpoints, model selections and the goals no remaining revision of the task lists, one
    /// transaction per revision. A retention failure fails the save, and the revision stays saved.
    void savePlanRevision(const PlanRevision& revision);
    std::vector<PlanRevision> fetchPlanRevisions();

    /// The whole plan transition in one immediate transaction (see PlanTransitionStoring), the plan and
    /// proposal retention of the active revision's task included: any failure rolls all of it back.
    void activatePlanRevision(const std::optional<PlanRevision>& superseded, const PlanRevision& active,
                              const std::optional<TaskUpdateProposal>& resolvedProposal) override;

    /// Writes the proposal, then applies the proposal retention of its task: every pending proposal
    /// stays, and of the others the 100 newest by resolution (else creation) time. A retention failure
    /// fails the save, and the proposal stays saved.
    void saveTaskUpdateProposal(const TaskUpdateProposal& proposal);
    std::vector<TaskUpdateProposal> fetchTaskUpdateProposals();

    void saveModelSelectionRecord(const ModelSelectionRecord& record);
    std::vector<ModelSelectionRecord> fetchModelSelectionRecords();

    void saveTaskCheckResult(const TaskCheckResult& result);
    std::vector<TaskCheckResult> fetchTaskCheckResults();

    void saveTaskCheckpoint(const TaskCheckpoint& checkpoint);
    std::vector<TaskCheckpoint> fetchTaskCheckpoints();

    /// Saving a projection again replaces the plan of the same revision.
    void saveMultiAgentCodingPlan(const MultiAgentCodingPlan& plan);
    std::vector<MultiAgentCodingPlan> fetchMultiAgentCodingPlans();

    /// How many superseded or rejected revisions of a task, and resolved proposals of a task, retention
    /// keeps beside those it always keeps.
    static constexpr std::size_t planRevisionRetentionLimit = 50;
    static constexpr std::size_t taskUpdateProposalRetentionLimit = 100;

    // ---- persistent external agent sessions and the supervisor queue ----

    /// Stores the session's `structuralPersistenceCopy` (no transcript entries, an error message only as its
    /// fingerprint) under the session's id.
    void saveExternalAgentSession(const ExternalAgentSession& session);
    /// Most recently saved first.
    std::vector<ExternalAgentSession> fetchExternalAgentSessions();

    /// One row per snapshot id, replaced by each save.
    void saveSupervisorSnapshot(const SupervisorSnapshot& snapshot);
    /// Most recently saved first.
    std::vector<SupervisorSnapshot> fetchSupervisorSnapshots();

    /// In one immediate transaction, deletes the session's row and its sealed conversation history (the
    /// row of the same id in `encrypted_model_conversations`) and upserts the snapshot. A failure of the
    /// begin is thrown as it is and nothing else runs; any later failure rolls all of it back and is
    /// thrown. A row that does not exist is no error.
    void commitExternalAgentRemoval(const Uuid& sessionID, const SupervisorSnapshot& supervisorSnapshot) override;

    // ---- retrieval index: one project index over five tables ----

    /// The stored index, its lists in their stored orders (documents by path, chunks by id, postings by
    /// term digest then chunk id, edges by source chunk id then target digest), or nothing when the
    /// metadata has no fingerprint or salt. Tolerant of what it reads: a row missing required text or
    /// holding a digest that is not 64 hexadecimal digits, a language or a posting field of no known
    /// name is skipped, and a malformed scalar takes its fallback. Throws TolvarineError::sqlite.
    std::optional<RAGIndexSnapshot> loadRAGIndexSnapshot() override;
    /// The same load, in one read transaction, handing the index without its postings and edges to
    /// `headLoaded` before reading those. The file states come from the metadata row "fileStates", taken
    /// only when it was written with the stored fingerprint.
    std::optional<RAGIndexSnapshot> loadRAGIndexSnapshotHeadFirst(
        const std::function<void(const RAGIndexSnapshot& head)>& headLoaded) override;

    /// In one transaction, leaves exactly `snapshot` stored. When the stored index has the same salt
    /// (a refresh), only the rows that differ from the snapshot's are deleted and written; otherwise
    /// every row is replaced. A chunk line, posting frequency or edge distance outside the 32-bit range
    /// of its column refuses the whole replacement before anything is written. Throws
    /// TolvarineError::sqlite (a repeated document path or chunk id included) or the JSON encoder's
    /// error for the degraded reasons; the previous index then stays as it was.
    void replaceRAGIndexSnapshot(const RAGIndexSnapshot& snapshot) override;
    /// In one transaction, leaves exactly `snapshot` stored: while the stored index is the one `changes`
    /// began from (same salt, fingerprint and generation time), by deleting the chunks, postings and edges
    /// of its replaced paths and the rows of its changed documents and writing theirs anew, and the
    /// metadata; otherwise as `replaceRAGIndexSnapshot` does. Throws as that does.
    void updateRAGIndexSnapshot(const RAGIndexSnapshot& snapshot, const RAGIndexChanges& changes) override;

    /// The stored scalars, documents and file states, in one read transaction; the chunk bound is the
    /// largest rowid of the chunks. Nothing when none is stored. Throws TolvarineError::sqlite.
    std::optional<RAGIndexHead> loadRAGIndexHead() override;
    /// `olderIndexLayoutReason` after the store, opened on index tables of an older layout, dropped them;
    /// empty otherwise and once an index is stored again.
    std::vector<std::string> droppedIndexReasons() override;
    /// Why a store dropped the retrieval index it held.
    static constexpr std::string_view olderIndexLayoutReason =
        "The stored project index had an older table layout; it was dropped and built again.";
    /// Through the path, chunk and primary-key indexes, in one read transaction. Throws
    /// TolvarineError::sqlite.
    RAGIndexRecords loadRAGIndexRecords(const std::vector<std::string>& paths) override;
    /// Begins a read transaction (unless the connection is in one) and reads the scalars, documents and
    /// chunks; the records read each digest's postings through the primary key and edges through
    /// `rag_edges_target_idx`, and end the transaction when destroyed. They must not outlive the store.
    /// Throws TolvarineError::sqlite.
    std::optional<RAGOpenedIndex> openRAGIndex() override;
    /// In one transaction, deletes every row and writes those of `rows`, the secondary indexes dropped
    /// and made again around the writes. Refuses, before writing, what `replaceRAGIndexSnapshot` refuses,
    /// and throws as it does.
    void replaceRAGIndex(const RAGIndexRows& rows) override;
    /// In one transaction: while the stored index is the one `changes` began from (same salt, fingerprint
    /// and generation time), deletes the chunks, postings and edges of its replaced paths and the rows of
    /// its changed documents, writes those of `rows`, and rewrites the metadata values that differ.
    /// Throws as `replaceRAGIndexSnapshot` does.
    bool updateRAGIndex(const RAGIndexRows& rows, const RAGIndexChanges& changes) override;

    /// What the index coordinator opens for each load and each replacement: a store of its own at the
    /// given path.
    static RAGIndexStoreOpener ragIndexStoreOpener();

    // ---- batches ----

    /// Makes the saves that `saves` asks of its batch in one transaction ("BEGIN IMMEDIATE
    /// TRANSACTION;" ... "COMMIT;"), so that many records cost one commit. Each write that a separate
    /// save would commit by itself (a record, or one run that retention removes) runs under a savepoint
    /// of its own: a record that fails rolls back only itself, its failure is noted and the batch goes
    /// on. After the commit, when any record failed, throws SaveBatchError naming each failed record
    /// with its error; every other record is saved.
    ///
    /// A failure of the begin or the commit, or an exception that leaves `saves`, rolls the whole batch
    /// back and is thrown as it is. When SQLite itself ends the transaction on a record's failure (a full
    /// disk, an I/O error, a trigger's RAISE(ROLLBACK)), the earlier records of the batch went with it:
    /// `saves` is then run a second time, with every save standing alone as separate saves would. Inside
    /// a transaction that is already open (a batch within a batch), the batch is a savepoint of it.
    ///
    /// The store's lock is held while `saves` runs; the store's other operations may be called from
    /// inside it on the same thread (they then belong to the batch's transaction) but not from another
    /// thread that `saves` waits for.
    void saveBatch(const std::function<void(SaveBatch&)>& saves);

    // ---- execution-event log ----

    /// Appends one event to its run's log in one transaction, applying the log's admission rules
    /// against the run's stored events: an exact repeat (same item id, category and phase) is dropped
    /// and nothing is returned; the event gets the run's next sequence number (a different proposed
    /// number is flagged "sequence-gap"); a completion whose start was never logged is flagged
    /// "completion-without-start". Returns the event as stored, which callers keep instead of their
    /// own copy. On any failure nothing of the event is stored.
    std::optional<ExecutionEvent> appendExecutionEvent(const ExecutionEvent& event);
    /// The run's events in ascending sequence; fails on the first undecodable row.
    std::vector<ExecutionEvent> fetchExecutionEvents(const Uuid& runID);

    /// The number of execution runs of other statuses that run retention keeps.
    static constexpr std::size_t executionRunRetentionLimit = 500;

private:
    friend class SaveBatch;
    friend class StoredRAGIndexRecords;

    // A batch holds the lock while the caller's saves run, and those saves take it again.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock<std::recursive_mutex>(m_mutex); }

    // Internal operations every typed operation is built on. None of them locks; the public operation
    // that calls them holds the lock.
    void execute(std::string_view sql);
    void upsert(std::string_view table, const std::string& id, const Json& payload);
    std::vector<std::string> fetchPayloads(std::string_view table);
    void deleteRow(std::string_view table, const std::string& id);
    std::string currentTimestamp() const;

    // Typed reads and writes of whole documents; defined in the store's sources, beside the records.
    template <typename Record>
    std::vector<Record> fetchAll(std::string_view table);
    template <typename Record>
    static Record decodePayload(std::string_view payload);
    /// A plain save and fetch, for record kinds that need nothing more.
    template <typename Record>
    void saveDocument(std::string_view table, const Uuid& id, const Record& record);
    template <typename Record>
    std::vector<Record> fetchDocuments(std::string_view table);

    /// The whole record as compact UTF-8 JSON. Throws JsonEncodeError for a non-finite number and
    /// TolvarineError::sqlite "Could not encode payload as UTF-8 JSON." for text that is not UTF-8.
    /// Scrubs pass their own message for the second case.
    static std::string payloadText(const Json& payload,
                                   std::string_view notUtf8Message = "Could not encode payload as UTF-8 JSON.");

    /// Runs `body` between "BEGIN IMMEDIATE TRANSACTION;" and "COMMIT;". When the store already holds a
    /// transaction open (a batch), `body` runs under a savepoint of it instead ("SAVEPOINT nested;" ...
    /// "RELEASE nested;"), so that it commits or rolls back only its own part. A failure of the begin is thrown as it
    /// is; any later failure rolls back (to the savepoint, when nested; a failure of the rollback is ignored) and the
    /// first error is thrown.
    template <typename Body>
    decltype(auto) inTransaction(Body&& body);
    /// Runs `body`, a write that stands by itself: outside a transaction as it is, since one statement
    /// commits alone; inside one (a batch) under a savepoint of its own, as `inTransaction` does.
    template <typename Body>
    void asOneWrite(Body&& body);
    /// True while one of the store's operations holds a transaction open (a batch, or `inTransaction`).
    bool transactionOpen() const { return m_transactionDepth > 0; }
    /// True while the connection is inside a transaction. After a failure inside the store's own
    /// transaction, false tells that SQLite ended that transaction itself.
    bool connectionInTransaction() const;
    /// Begins the transaction of `inTransaction`; true when it is a savepoint inside an open one.
    bool beginTransaction();
    void commitTransaction(bool nested);
    void rollbackQuietly(bool nested) noexcept;

    /// The body of `replaceRAGIndexSnapshot`, inside its transaction.
    void replaceRAGIndexRows(const RAGIndexSnapshot& snapshot, const std::string& degradedReasons);

    // Schema script and privacy scrubs.
    void migrate();
    /// Inside the schema script's transaction: drops every retrieval index table when one has the older
    /// layout (a rowid table), so that the script makes them anew. True when it did.
    bool dropOlderRAGIndexTables();
    /// Leaves the reason of the drop in the new, empty metadata table.
    void noteDroppedRAGIndex();
    void runPrivacyScrubs();
    void scrubLegacyTranscriptBodies();
    /// Rewrites every trace stored with an older form (a prompt instead of its fingerprint, no id) into
    /// the current one; a trace without an id takes its row's.
    void scrubLegacyEvalTracePrompts();
    /// Reads every row of `table`, decodes it as `Record`, passes it through `reduce`, encodes it again and
    /// writes back the rows whose text changed. Older record forms drop their private text this way.
    template <typename Record, typename Reduce = std::identity>
    void scrubRewriteIfChanged(std::string_view table, std::string_view encodeFailureMessage, Reduce reduce = {});
    std::vector<std::pair<std::string, std::string>> readRowsForScrub(std::string_view table);
    void updatePayload(std::string_view table, const std::string& id, const std::string& payload);

    // Retention.
    void enforceExecutionRunRetention();
    void deleteExecutionRunCascade(const Uuid& runID);
    /// The `sourceTraceID` of every stored regression case, read from the stored documents.
    std::vector<Uuid> regressionCaseSourceTraceIDs();
    /// Removes the task's superseded and rejected revisions beyond the limit that nothing protects. Inside
    /// a caller's transaction (`withinTransaction`) all removals belong to it; else each revision goes in
    /// a transaction of its own.
    void enforcePlanRevisionRetention(const Uuid& taskID, bool withinTransaction);
    /// Removes the task's resolved proposals beyond the limit, each row by itself.
    void enforceTaskUpdateProposalRetention(const Uuid& taskID);
    /// Writes a revision, its goals and its planned tasks, in the caller's transaction.
    void upsertPlanRevisionRows(const PlanRevision& revision);
    void enforceEvalTraceRetention();
    /// Every stored trace with the id of its row, newest save first.
    std::vector<std::pair<std::string, StructuredTrace>> fetchEvalTraceRows();
    /// A stored trace read tolerantly, with the id of its row when it has none; `now` stands for a missing
    /// creation time.
    static StructuredTrace decodeStoredTrace(std::string_view rowID, std::string_view payload, Date now);

    std::string m_path;
    std::shared_ptr<const Clock> m_clock;
    sqlite3* m_db = nullptr;
    std::recursive_mutex m_mutex;
    int m_transactionDepth = 0;
};

template <typename Body>
decltype(auto) LocalSQLiteStore::inTransaction(Body&& body) {
    const bool nested = beginTransaction();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            commitTransaction(nested);
        } else {
            auto result = body();
            commitTransaction(nested);
            return result;
        }
    } catch (...) {
        rollbackQuietly(nested);
        throw;
    }
}

template <typename Body>
void LocalSQLiteStore::asOneWrite(Body&& body) {
    if (transactionOpen()) {
        inTransaction(body);
    } else {
        body();
    }
}

}  // namespace tolvarine
