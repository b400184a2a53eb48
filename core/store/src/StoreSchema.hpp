// The store's table names and the statements of its schema script.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tolvarine::store_detail {

/// Table names of the JSON-document tables, one constant per table, so that a typed operation names
/// its table once.
namespace tables {
inline constexpr std::string_view taskRuns = "task_runs";
inline constexpr std::string_view contextPacks = "context_packs";
inline constexpr std::string_view verificationReports = "verification_reports";
inline constexpr std::string_view syncRecords = "sync_records";
inline constexpr std::string_view userModelEndpoints = "user_model_endpoints";
inline constexpr std::string_view roleModelBindings = "role_model_bindings";
inline constexpr std::string_view projectModelSettings = "project_model_settings";
inline constexpr std::string_view encryptedModelConversations = "encrypted_model_conversations";
inline constexpr std::string_view diffReviewReports = "diff_review_reports";
inline constexpr std::string_view diffReviewComments = "diff_review_comments";
inline constexpr std::string_view evalTraces = "eval_traces";
inline constexpr std::string_view executionRuns = "execution_runs";
inline constexpr std::string_view runEvaluations = "run_evaluations";
inline constexpr std::string_view knowledgeSources = "knowledge_sources";
inline constexpr std::string_view knowledgeCards = "knowledge_cards";
inline constexpr std::string_view knowledgeLinks = "knowledge_links";
inline constexpr std::string_view knowledgeSnapshots = "knowledge_snapshots";
inline constexpr std::string_view goalSpecs = "goal_specs";
inline constexpr std::string_view planRevisions = "plan_revisions";
inline constexpr std::string_view plannedTasks = "planned_tasks";
inline constexpr std::string_view taskCheckResults = "task_check_results";
inline constexpr std::string_view taskCheckpoints = "task_checkpoints";
inline constexpr std::string_view taskUpdateProposals = "task_update_proposals";
inline constexpr std::string_view modelSelectionRecords = "model_selection_records";
inline constexpr std::string_view regressionCases = "regression_cases";
inline constexpr std::string_view supervisorSnapshots = "supervisor_snapshots";
inline constexpr std::string_view pullRequestRecords = "pull_request_records";
inline constexpr std::string_view remoteReviewComments = "remote_review_comments";
inline constexpr std::string_view pullRequestCheckSnapshots = "pull_request_check_snapshots";
inline constexpr std::string_view remoteActionAudits = "remote_action_audits";
inline constexpr std::string_view promptAssemblies = "prompt_assemblies";
inline constexpr std::string_view harnessExecutionReports = "harness_execution_reports";
inline constexpr std::string_view multiAgentCodingPlans = "multi_agent_coding_plans";
inline constexpr std::string_view projectChiefBriefs = "project_chief_briefs";
inline constexpr std::string_view chiefDecisionLedgers = "chief_decision_ledgers";
inline constexpr std::string_view codexAppServerTranscripts = "codex_app_server_transcripts";
inline constexpr std::string_view claudeCodeSessionTranscripts = "claude_code_session_transcripts";
inline constexpr std::string_view managedWorktrees = "managed_worktrees";
inline constexpr std::string_view combinedDiffReviewReports = "combined_diff_review_reports";
inline constexpr std::string_view externalAgentSessions = "external_agent_sessions";
inline constexpr std::string_view orchestrationProjects = "orchestration_projects";
inline constexpr std::string_view crossProjectOrchestrationPlans = "cross_project_orchestration_plans";
}  // namespace tables

/// Every JSON-document table, in the order in which the schema script creates them.
inline constexpr std::array<std::string_view, 42> documentTables = {
    tables::taskRuns,
    tables::contextPacks,
    tables::verificationReports,
    tables::syncRecords,
    tables::userModelEndpoints,
    tables::roleModelBindings,
    tables::projectModelSettings,
    tables::encryptedModelConversations,
    tables::diffReviewReports,
    tables::diffReviewComments,
    tables::evalTraces,
    tables::executionRuns,
    tables::runEvaluations,
    tables::knowledgeSources,
    tables::knowledgeCards,
    tables::knowledgeLinks,
    tables::knowledgeSnapshots,
    tables::goalSpecs,
    tables::planRevisions,
    tables::plannedTasks,
    tables::taskCheckResults,
    tables::taskCheckpoints,
    tables::taskUpdateProposals,
    tables::modelSelectionRecords,
    tables::regressionCases,
    tables::supervisorSnapshots,
    tables::pullRequestRecords,
    tables::remoteReviewComments,
    tables::pullRequestCheckSnapshots,
    tables::remoteActionAudits,
    tables::promptAssemblies,
    tables::harnessExecutionReports,
    tables::multiAgentCodingPlans,
    tables::projectChiefBriefs,
    tables::chiefDecisionLedgers,
    tables::codexAppServerTranscripts,
    tables::claudeCodeSessionTranscripts,
    tables::managedWorktrees,
    tables::combinedDiffReviewReports,
    tables::externalAgentSessions,
    tables::orchestrationProjects,
    tables::crossProjectOrchestrationPlans,
};

inline std::string createDocumentTableStatement(std::string_view table) {
    return "CREATE TABLE IF NOT EXISTS " + std::string(table) +
           " (\n    id TEXT PRIMARY KEY NOT NULL,\n    payload TEXT NOT NULL,\n    updated_at TEXT NOT NULL\n);";
}

/// The retrieval-index tables, then their indexes, in the order the schema script runs them. Each table is
/// keyed by its text key and keeps its rows in that key's own tree (`WITHOUT ROWID`): a posting's two
/// digests are stored once in the table rather than again in a separate primary-key index.
inline constexpr std::array<std::string_view, 8> retrievalIndexStatements = {
    "CREATE TABLE IF NOT EXISTS rag_index_metadata (\n"
    "    key TEXT PRIMARY KEY NOT NULL,\n"
    "    value TEXT NOT NULL\n"
    ") WITHOUT ROWID;",
    "CREATE TABLE IF NOT EXISTS rag_documents (\n"
    "    relative_path TEXT PRIMARY KEY NOT NULL,\n"
    "    language TEXT NOT NULL,\n"
    "    size_bytes INTEGER NOT NULL,\n"
    "    modified_at REAL NOT NULL,\n"
    "    content_fingerprint TEXT NOT NULL,\n"
    "    index_status TEXT NOT NULL\n"
    ") WITHOUT ROWID;",
    "CREATE TABLE IF NOT EXISTS rag_chunks (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    relative_path TEXT NOT NULL,\n"
    "    start_line INTEGER NOT NULL,\n"
    "    end_line INTEGER NOT NULL,\n"
    "    content_fingerprint TEXT NOT NULL,\n"
    "    symbol_kind TEXT,\n"
    "    symbol_digest TEXT,\n"
    "    is_test INTEGER NOT NULL,\n"
    "    is_configuration INTEGER NOT NULL\n"
    ") WITHOUT ROWID;",
    // The key's columns first: SQLite 3.40's integrity check misreads a NOT NULL column declared before a
    // key column of a WITHOUT ROWID table and reports it as NULL.
    "CREATE TABLE IF NOT EXISTS rag_postings (\n"
    "    term_digest TEXT NOT NULL,\n"
    "    chunk_id TEXT NOT NULL,\n"
    "    field TEXT NOT NULL,\n"
    "    frequency INTEGER NOT NULL,\n"
    "    PRIMARY KEY (term_digest, chunk_id, field)\n"
    ") WITHOUT ROWID;",
    "CREATE TABLE IF NOT EXISTS rag_structure_edges (\n"
    "    source_chunk_id TEXT NOT NULL,\n"
    "    target_digest TEXT NOT NULL,\n"
    "    kind TEXT NOT NULL,\n"
    "    distance INTEGER NOT NULL,\n"
    "    PRIMARY KEY (source_chunk_id, target_digest, kind)\n"
    ") WITHOUT ROWID;",
    "CREATE INDEX IF NOT EXISTS rag_postings_chunk_idx ON rag_postings(chunk_id);",
    "CREATE INDEX IF NOT EXISTS rag_chunks_path_idx ON rag_chunks(relative_path);",
    "CREATE INDEX IF NOT EXISTS rag_edges_target_idx ON rag_structure_edges(target_digest);",
};

/// The retrieval-index tables, whose rows an older layout kept in rowid tables beside their keys.
inline constexpr std::array<std::string_view, 5> retrievalIndexTables = {
    "rag_index_metadata", "rag_documents", "rag_chunks", "rag_postings", "rag_structure_edges"};

/// The execution-event log and its index.
inline constexpr std::array<std::string_view, 2> executionEventStatements = {
    "CREATE TABLE IF NOT EXISTS execution_events (\n"
    "    id TEXT PRIMARY KEY NOT NULL,\n"
    "    run_id TEXT NOT NULL,\n"
    "    sequence INTEGER NOT NULL,\n"
    "    adapter_item_id TEXT,\n"
    "    category TEXT NOT NULL,\n"
    "    phase TEXT NOT NULL,\n"
    "    payload TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL,\n"
    "    UNIQUE(run_id, sequence),\n"
    "    UNIQUE(run_id, adapter_item_id, category, phase)\n"
    ");",
    "CREATE INDEX IF NOT EXISTS execution_events_run_idx ON execution_events(run_id, sequence);",
};

/// One field of a stored JSON document as SQLite reads it: NULL when the payload is not valid JSON, so that
/// an unreadable row fails neither the write that stores it nor the index that holds the field. Retention
/// decodes such a row itself, and fails as a decode would.
inline std::string payloadField(std::string_view path) {
    return "CASE WHEN json_valid(payload) THEN json_extract(payload, '" + std::string(path) + "') END";
}

/// What run retention reads of every run (status, completion and start time, run id) and of every evaluation
/// (run id, id), in the order of `executionRunRetentionRead` and `runEvaluationRetentionRead`. SQLite keeps
/// these fields in indexes as the rows are written, by any connection, so retention reads small index
/// entries instead of parsing every document. `updated_at` comes last, so that the generic fetch, which
/// orders by it, never reads the runs through this index.
inline const std::array<std::string, 4> executionRunRetentionFields = {
    payloadField("$.status"), payloadField("$.completedAt"), payloadField("$.startedAt"),
    payloadField("$.envelope.runID")};
inline const std::array<std::string, 2> runEvaluationRetentionFields = {payloadField("$.runID"), payloadField("$.id")};

inline std::string joinedFields(const auto& fields) {
    std::string joined;
    for (const auto& field : fields) joined += (joined.empty() ? "" : ", ") + field;
    return joined;
}

/// What plan retention reads of every revision (task id, state, creation time, id, and the goal list, small
/// beside the task graph), proposal (task id, state, base revision id, resolution and creation time, id)
/// and checkpoint (task id, revision id, attempt id, id), and of every planned task, check result and model
/// selection (revision id, id), in the orders of the reads below. As with runs, SQLite keeps them in indexes as rows
/// are written, so a commit's retention reads small index entries and decodes only what it removes.
inline const std::array<std::string, 5> planRevisionRetentionFields = {
    payloadField("$.taskID"), payloadField("$.state"), payloadField("$.createdAt"), payloadField("$.id"),
    payloadField("$.goals")};
inline const std::array<std::string, 6> taskUpdateProposalRetentionFields = {
    payloadField("$.taskID"),     payloadField("$.state"),     payloadField("$.baseRevisionID"),
    payloadField("$.resolvedAt"), payloadField("$.createdAt"), payloadField("$.id")};
inline const std::array<std::string, 4> taskCheckpointRetentionFields = {
    payloadField("$.taskID"), payloadField("$.planRevisionID"), payloadField("$.attemptID"), payloadField("$.id")};
inline const std::array<std::string, 2> revisionMemberFields = {payloadField("$.planRevisionID"), payloadField("$.id")};

inline std::string revisionMemberIndex(std::string_view table) {
    return std::string(table) + "_revision_idx";
}

/// What trace retention reads of every trace (status, creation and completion time, id, task id), in the
/// order of `evalTraceRetentionRead`. As with runs, SQLite keeps them in an index as rows are written, so a
/// trace save's retention reads small index entries instead of decoding every stored trace.
inline const std::array<std::string, 5> evalTraceRetentionFields = {
    payloadField("$.status"), payloadField("$.createdAt"), payloadField("$.completedAt"), payloadField("$.id"),
    payloadField("$.taskID")};

inline const std::array<std::string, 9> retentionIndexStatements = {
    "CREATE INDEX IF NOT EXISTS execution_runs_retention_idx ON execution_runs(" +
        joinedFields(executionRunRetentionFields) + ", updated_at);",
    "CREATE INDEX IF NOT EXISTS run_evaluations_retention_idx ON run_evaluations(" +
        joinedFields(runEvaluationRetentionFields) + ");",
    "CREATE INDEX IF NOT EXISTS plan_revisions_retention_idx ON plan_revisions(" +
        joinedFields(planRevisionRetentionFields) + ", updated_at);",
    "CREATE INDEX IF NOT EXISTS task_update_proposals_retention_idx ON task_update_proposals(" +
        joinedFields(taskUpdateProposalRetentionFields) + ", updated_at);",
    "CREATE INDEX IF NOT EXISTS task_checkpoints_retention_idx ON task_checkpoints(" +
        joinedFields(taskCheckpointRetentionFields) + ");",
    "CREATE INDEX IF NOT EXISTS " + revisionMemberIndex(tables::plannedTasks) + " ON planned_tasks(" +
        joinedFields(revisionMemberFields) + ");",
    "CREATE INDEX IF NOT EXISTS " + revisionMemberIndex(tables::taskCheckResults) + " ON task_check_results(" +
        joinedFields(revisionMemberFields) + ");",
    "CREATE INDEX IF NOT EXISTS " + revisionMemberIndex(tables::modelSelectionRecords) +
        " ON model_selection_records(" + joinedFields(revisionMemberFields) + ");",
    "CREATE INDEX IF NOT EXISTS eval_traces_retention_idx ON eval_traces(" + joinedFields(evalTraceRetentionFields) +
        ", updated_at);",
};

/// The order of every fetch of a table's documents: most recently written first. Save times have whole
/// seconds, so rows written in the same second are told apart by their rowid: a save inserts or replaces
/// its row, and a replaced row takes a rowid above every other, so the larger rowid is the later write.
inline constexpr std::string_view newestWriteFirst = " ORDER BY updated_at DESC, rowid DESC";

/// Every run as the generic fetch orders it (`newestWriteFirst`), with its rowid and retention fields, read
/// from the index alone.
inline const std::string executionRunRetentionRead = "SELECT rowid, " + joinedFields(executionRunRetentionFields) +
                                                     " FROM execution_runs INDEXED BY execution_runs_retention_idx" +
                                                     std::string(newestWriteFirst) + ";";
/// How many runs are not `running` or `needsAttention` (a run whose status the index cannot read counts):
/// while these are no more than the limit, retention has nothing to delete.
inline const std::string executionRunRetentionCandidateCount =
    "SELECT count(*) FROM execution_runs INDEXED BY execution_runs_retention_idx WHERE " +
    executionRunRetentionFields[0] + " IS NOT 'running' AND " + executionRunRetentionFields[0] +
    " IS NOT 'needsAttention';";
inline const std::string runEvaluationRetentionRead = "SELECT rowid, " + joinedFields(runEvaluationRetentionFields) +
                                                      " FROM run_evaluations INDEXED BY run_evaluations_retention_idx;";

/// Every revision and every proposal as the generic fetch orders them, and every checkpoint, each with its
/// rowid and retention fields, read from the indexes alone.
inline const std::string planRevisionRetentionRead = "SELECT rowid, " + joinedFields(planRevisionRetentionFields) +
                                                     " FROM plan_revisions INDEXED BY plan_revisions_retention_idx" +
                                                     std::string(newestWriteFirst) + ";";
inline const std::string taskUpdateProposalRetentionRead =
    "SELECT rowid, " + joinedFields(taskUpdateProposalRetentionFields) +
    " FROM task_update_proposals INDEXED BY task_update_proposals_retention_idx" + std::string(newestWriteFirst) + ";";
inline const std::string taskCheckpointRetentionRead =
    "SELECT rowid, " + joinedFields(taskCheckpointRetentionFields) +
    " FROM task_checkpoints INDEXED BY task_checkpoints_retention_idx;";
/// The rows of a planned-task, check-result or model-selection table that belong to one revision, and those
/// whose revision the index cannot read, found through the table's revision index.
inline std::string revisionMemberLookup(std::string_view table) {
    return "SELECT rowid FROM " + std::string(table) + " INDEXED BY " + revisionMemberIndex(table) + " WHERE " +
           revisionMemberFields[0] + " = ?;";
}
inline std::string revisionMemberUnreadable(std::string_view table) {
    return "SELECT rowid FROM " + std::string(table) + " INDEXED BY " + revisionMemberIndex(table) + " WHERE " +
           revisionMemberFields[0] + " IS NULL;";
}

/// Every trace as the trace fetch orders it (`newestWriteFirst`), with its rowid and retention fields, read
/// from the index alone.
inline const std::string evalTraceRetentionRead = "SELECT rowid, " + joinedFields(evalTraceRetentionFields) +
                                                  " FROM eval_traces INDEXED BY eval_traces_retention_idx" +
                                                  std::string(newestWriteFirst) + ";";

inline constexpr int schemaVersion = 6;
inline constexpr std::string_view setSchemaVersionStatement = "PRAGMA user_version = 6;";

inline constexpr std::string_view beginTransaction = "BEGIN IMMEDIATE TRANSACTION;";
inline constexpr std::string_view commitTransaction = "COMMIT;";
inline constexpr std::string_view rollbackTransaction = "ROLLBACK;";

/// A transaction begun while another is open (a save inside a batch) is a savepoint of it. Nested savepoints
/// share the name; each statement acts on the innermost one.
inline constexpr std::string_view beginSavepoint = "SAVEPOINT nested;";
inline constexpr std::string_view releaseSavepoint = "RELEASE nested;";
inline constexpr std::string_view rollbackSavepoint = "ROLLBACK TO nested; RELEASE nested;";

}  // namespace tolvarine::store_detail
