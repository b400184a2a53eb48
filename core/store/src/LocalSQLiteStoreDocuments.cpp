// Typed save and fetch operations of the document tables. A record kind with a plain save needs one
// line for each: the table and the row id.
#include "store/LocalSQLiteStore.hpp"

#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "context/ContextPack.hpp"
#include "context/PromptAssembly.hpp"
#include "foundation/TaskRun.hpp"
#include "governance/ExecutionRun.hpp"
#include "governance/RunEvaluationReport.hpp"

namespace tolvarine {

namespace tables = store_detail::tables;

// Save and fetch must name the same table and record type, because the fetch decodes rows as the
// type given in its template argument. The pairs below follow the same rule.
void LocalSQLiteStore::saveTaskRun(const TaskRun& task) {
    saveDocument(tables::taskRuns, task.id, task);
}
std::vector<TaskRun> LocalSQLiteStore::fetchTaskRuns() {
    return fetchDocuments<TaskRun>(tables::taskRuns);
}

void LocalSQLiteStore::saveContextPack(const ContextPack& pack) {
    saveDocument(tables::contextPacks, pack.id, pack);
}
std::vector<ContextPack> LocalSQLiteStore::fetchContextPacks() {
    return fetchDocuments<ContextPack>(tables::contextPacks);
}

void LocalSQLiteStore::savePromptAssembly(const PromptAssembly& assembly) {
    saveDocument(tables::promptAssemblies, assembly.id, assembly);
}
std::vector<PromptAssembly> LocalSQLiteStore::fetchPromptAssemblies() {
    return fetchDocuments<PromptAssembly>(tables::promptAssemblies);
}

// The lock is held across both steps, so no other user of this store object that takes the lock
// gets in between the write and the retention pass.
void LocalSQLiteStore::saveExecutionRun(const ExecutionRun& run) {
    auto guard = lock();
    // The row id is the run ID inside the envelope, in text form. An encoding or write error
    // leaves the method here, before retention runs.
    asOneWrite([&] { upsert(tables::executionRuns, run.envelope.runID.text(), json::encode(run)); });
    // Runs after the write has finished as its own unit, so an error thrown here reaches the
    // caller although the run itself stays saved.
    enforceExecutionRunRetention();
}
std::vector<ExecutionRun> LocalSQLiteStore::fetchExecutionRuns() {
    return fetchDocuments<ExecutionRun>(tables::executionRuns);
}

void LocalSQLiteStore::saveRunEvaluation(const RunEvaluationReport& report) {
    saveDocument(tables::runEvaluations, report.id, report);
}
std::vector<RunEvaluationReport> LocalSQLiteStore::fetchRunEvaluations() {
    return fetchDocuments<RunEvaluationReport>(tables::runEvaluations);
}

// Only the reduced copy is written, so a later fetch cannot return the caller's full transcript.
void LocalSQLiteStore::saveCodexAppServerTranscript(const CodexAppServerTranscript& transcript) {
    saveDocument(tables::codexAppServerTranscripts, transcript.id, storedTranscript(transcript));
}
std::vector<CodexAppServerTranscript> LocalSQLiteStore::fetchCodexAppServerTranscripts() {
    return fetchDocuments<CodexAppServerTranscript>(tables::codexAppServerTranscripts);
}

CodexAppServerTranscript LocalSQLiteStore::storedTranscript(const CodexAppServerTranscript& transcript) {
    auto stored = transcript.structuralPersistenceCopy();
    // The fingerprint is computed from the caller's message, not the copy's, so it does not depend
    // on what the structural copy did with that field. Without a message, the copy's field stays
    // as it is.
    if (transcript.errorMessage) stored.errorMessage = failureFingerprint(*transcript.errorMessage);
    return stored;
}

void LocalSQLiteStore::saveClaudeCodeSessionTranscript(const ClaudeCodeSessionTranscript& transcript) {
    saveDocument(tables::claudeCodeSessionTranscripts, transcript.id, storedTranscript(transcript));
}
std::vector<ClaudeCodeSessionTranscript> LocalSQLiteStore::fetchClaudeCodeSessionTranscripts() {
    return fetchDocuments<ClaudeCodeSessionTranscript>(tables::claudeCodeSessionTranscripts);
}

// Chosen by argument type over the Codex overload; this one adds no fingerprint step, so the
// structural copy alone decides what is stored.
ClaudeCodeSessionTranscript LocalSQLiteStore::storedTranscript(const ClaudeCodeSessionTranscript& transcript) {
    return transcript.structuralPersistenceCopy();
}

}  // namespace tolvarine
