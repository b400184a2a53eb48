// Retention: the histories that grow with every run stay bounded. A rule runs right after the save that
// triggers it, keeps what is active or referenced plus a fixed number of the newest others, and deletes
// the rest together with everything that belongs to it.
#include "store/LocalSQLiteStore.hpp"

#include "SQLiteStatement.hpp"
#include "StoreSchema.hpp"

#include <algorithm>
#include <unordered_set>

namespace tolvarine {

using store_detail::SQLiteStatement;
namespace tables = store_detail::tables;

namespace {

/// The records sorted newest first by `key`; records with equal keys keep their given order (the
/// generic fetch's, most recently written first).
template <typename Record, typename Key>
std::vector<const Record*> newestFirst(std::vector<const Record*> records, Key key) {
    std::stable_sort(records.begin(), records.end(),
                     [&](const Record* left, const Record* right) { return key(*left) > key(*right); });
    return records;
}

}  // namespace

std::vector<Uuid> LocalSQLiteStore::regressionCaseSourceTraceIDs() {
    // Read from the stored documents, so that a regression case pins its run whatever else the record
    // holds; a document without a readable source fails the rule like an undecodable record would.
    std::vector<Uuid> ids;
    for (const auto& payload : fetchPayloads(tables::regressionCases)) {
        ids.push_back(json::required<Uuid>(json::parse(payload), "sourceTraceID"));
    }
    return ids;
}

void LocalSQLiteStore::enforceExecutionRunRetention() {
    const auto runs = fetchAll(tables::executionRuns, m_executionRunCache);
    const auto referencedIDs = regressionCaseSourceTraceIDs();
    const std::unordered_set<Uuid> referenced(referencedIDs.begin(), referencedIDs.end());

    std::unordered_set<Uuid> keep;
    std::vector<const ExecutionRun*> candidates;
    for (const auto& run : runs) {
        if (run.status == TraceStatus::running || run.status == TraceStatus::needsAttention) {
            keep.insert(run.id());
        } else {
            candidates.push_back(&run);
        }
        if (referenced.contains(run.id())) keep.insert(run.id());
    }
    const auto sorted = newestFirst(std::move(candidates),
                                    [](const ExecutionRun& run) { return run.completedAt.value_or(run.startedAt); });
    for (std::size_t i = 0; i < sorted.size() && i < executionRunRetentionLimit; ++i) keep.insert(sorted[i]->id());

    for (const auto& run : runs) {
        if (!keep.contains(run.id())) deleteExecutionRunCascade(run.id());
    }
}

void LocalSQLiteStore::deleteExecutionRunCascade(const Uuid& runID) {
    inTransaction([&] {
        deleteRow(tables::executionRuns, runID.text());
        for (const auto& evaluation : fetchAll(tables::runEvaluations, m_runEvaluationCache)) {
            if (evaluation.runID == runID) deleteRow(tables::runEvaluations, evaluation.id.text());
        }
        SQLiteStatement events(m_db, "DELETE FROM execution_events WHERE run_id = ?;");
        events.bindText(1, runID.text());
        events.stepDone();
    });
}

}  // namespace tolvarine
