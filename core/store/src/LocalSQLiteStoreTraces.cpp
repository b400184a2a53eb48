// The store's operations on structured traces and regression cases: the documents, their count and the
// open-time scrub of older traces.
#include "store/LocalSQLiteStore.hpp"

#include "SQLiteStatement.hpp"
#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "traces/RegressionCase.hpp"
#include "traces/StructuredTrace.hpp"

namespace tolvarine {

using store_detail::SQLiteStatement;
namespace tables = store_detail::tables;

namespace {

/// The identity a trace stored without an id keeps: the id of its row, so that it is the same at every read
/// and retention finds the row it came from. A row id that is no UUID still gives one stable identity.
Uuid traceRowIdentity(std::string_view rowID) {
    if (auto parsed = Uuid::parse(rowID)) return *parsed;
    return Uuid::nameBased(rowID);
}

}  // namespace

StructuredTrace LocalSQLiteStore::decodeStoredTrace(std::string_view rowID, std::string_view payload, Date now) {
    return StructuredTrace::decode(json::parse(payload), traceRowIdentity(rowID), now);
}

void LocalSQLiteStore::saveEvalTrace(const StructuredTrace& trace) {
    auto guard = lock();
    asOneWrite([&] { upsert(tables::evalTraces, trace.id.text(), json::encode(trace)); });
    enforceEvalTraceRetention();
}

std::size_t LocalSQLiteStore::countEvalTraces() {
    auto guard = lock();
    SQLiteStatement statement(m_db, "SELECT count(*) FROM eval_traces;");
    if (!statement.step()) store_detail::throwConnectionError(m_db);
    return static_cast<std::size_t>(statement.columnInt64(0));
}

std::vector<StructuredTrace> LocalSQLiteStore::fetchEvalTraces() {
    auto guard = lock();
    std::vector<StructuredTrace> traces;
    for (auto& [rowID, trace] : fetchEvalTraceRows()) traces.push_back(std::move(trace));
    return traces;
}

std::vector<std::pair<std::string, StructuredTrace>> LocalSQLiteStore::fetchEvalTraceRows() {
    SQLiteStatement statement(
        m_db, "SELECT id, payload FROM eval_traces" + std::string(store_detail::newestWriteFirst) + ";");
    std::vector<std::pair<std::string, StructuredTrace>> rows;
    const auto now = m_clock->now();
    while (statement.step()) {
        auto rowID = statement.columnText(0);
        const auto payload = statement.columnText(1);
        if (!rowID || !payload) continue;
        auto trace = decodeStoredTrace(*rowID, *payload, now);
        rows.emplace_back(std::move(*rowID), std::move(trace));
    }
    return rows;
}

void LocalSQLiteStore::scrubLegacyEvalTracePrompts() {
    std::vector<std::pair<std::string, std::string>> changed;
    const auto now = m_clock->now();
    for (auto& [id, stored] : readRowsForScrub(tables::evalTraces)) {
        if (!isValidUtf8(stored)) throw TolvarineError::sqlite("Could not decode a legacy eval trace as UTF-8.");
        const auto trace = decodeStoredTrace(id, stored, now);
        auto rewritten = payloadText(json::encode(trace), "Could not encode privacy-migrated eval trace.");
        if (rewritten != stored) changed.emplace_back(std::move(id), std::move(rewritten));
    }
    for (const auto& [id, payload] : changed) updatePayload(tables::evalTraces, id, payload);
}

void LocalSQLiteStore::saveRegressionCase(const RegressionCase& regressionCase) {
    saveDocument(tables::regressionCases, regressionCase.id, regressionCase);
}
std::vector<RegressionCase> LocalSQLiteStore::fetchRegressionCases() {
    return fetchDocuments<RegressionCase>(tables::regressionCases);
}

}  // namespace tolvarine
