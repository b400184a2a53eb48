// Retention: the histories that grow with every run stay bounded. A rule runs right after the save that
// triggers it, keeps what is active or referenced plus a fixed number of the newest others, and deletes
// the rest together with everything that belongs to it.
#include "store/LocalSQLiteStore.hpp"

#include "SQLiteStatement.hpp"
#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "governance/ExecutionRun.hpp"
#include "governance/RunEvaluationReport.hpp"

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

/// What run retention knows of one stored run before deciding: the fields it decides by, read from the
/// index, or from the decoded run when the index could not give them.
struct StoredRun {
    std::int64_t rowid = 0;
    Uuid id;
    TraceStatus status = TraceStatus::running;
    Date newestTime;
    bool decoded = false;

    static StoredRun fromDecoded(std::int64_t rowid, const ExecutionRun& run) {
        return StoredRun{rowid, run.id(), run.status, run.completedAt.value_or(run.startedAt), true};
    }
};

/// The fields of a row of `executionRunRetentionRead` as the run's decoder reads them, or nothing when one
/// of them is missing or not of its form.
std::optional<StoredRun> readFields(const SQLiteStatement& row) {
    const auto status = row.columnText(1);
    const auto completedAt = row.columnText(2);
    const auto startedAt = row.columnText(3);
    const auto runID = row.columnText(4);
    if (!status || !startedAt || !runID) return std::nullopt;
    const auto parsedStatus = enumFromName<TraceStatus>(*status);
    const auto parsedStart = parseIso8601(*startedAt);
    const auto parsedCompletion = completedAt ? parseIso8601(*completedAt) : std::optional<Date>();
    const auto parsedID = Uuid::parse(*runID);
    if (!parsedStatus || !parsedStart || (completedAt && !parsedCompletion) || !parsedID) return std::nullopt;
    return StoredRun{row.columnInt64(0), *parsedID, *parsedStatus, parsedCompletion.value_or(*parsedStart), false};
}

/// The payload of one row, or nothing for a NULL payload, which the generic fetch skips as well.
std::optional<std::string> payloadOfRow(sqlite3* db, std::string_view table, std::int64_t rowid) {
    SQLiteStatement statement(db, "SELECT payload FROM " + std::string(table) + " WHERE rowid = ?;");
    statement.bindInt64(1, rowid);
    if (!statement.step()) return std::nullopt;
    return statement.columnText(0);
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
    {
        // Every run is kept while the others are no more than the limit, whatever their documents hold:
        // the usual case, answered by a count of index entries.
        SQLiteStatement count(m_db, store_detail::executionRunRetentionCandidateCount);
        if (!count.step()) store_detail::throwConnectionError(m_db);
        if (static_cast<std::size_t>(count.columnInt64(0)) <= executionRunRetentionLimit) return;
    }

    std::vector<StoredRun> runs;
    {
        SQLiteStatement statement(m_db, store_detail::executionRunRetentionRead);
        while (statement.step()) {
            if (auto run = readFields(statement)) {
                runs.push_back(std::move(*run));
                continue;
            }
            // A row whose fields the index cannot give is decoded whole, and fails the rule as an
            // undecodable run does.
            const auto rowid = statement.columnInt64(0);
            if (auto payload = payloadOfRow(m_db, tables::executionRuns, rowid)) {
                runs.push_back(StoredRun::fromDecoded(rowid, decodePayload<ExecutionRun>(*payload)));
            }
        }
    }

    const auto referencedIDs = regressionCaseSourceTraceIDs();
    const std::unordered_set<Uuid> referenced(referencedIDs.begin(), referencedIDs.end());

    std::unordered_set<Uuid> keep;
    std::vector<const StoredRun*> candidates;
    for (const auto& run : runs) {
        if (run.status == TraceStatus::running || run.status == TraceStatus::needsAttention) {
            keep.insert(run.id);
        } else {
            candidates.push_back(&run);
        }
        if (referenced.contains(run.id)) keep.insert(run.id);
    }
    const auto sorted = newestFirst(std::move(candidates), [](const StoredRun& run) { return run.newestTime; });
    for (std::size_t i = 0; i < sorted.size() && i < executionRunRetentionLimit; ++i) keep.insert(sorted[i]->id);

    // Every run that goes is decoded before the first one goes, so a damaged document stops the rule
    // before anything is deleted.
    std::vector<Uuid> removed;
    for (const auto& run : runs) {
        if (keep.contains(run.id)) continue;
        if (run.decoded) {
            removed.push_back(run.id);
        } else if (auto payload = payloadOfRow(m_db, tables::executionRuns, run.rowid)) {
            removed.push_back(decodePayload<ExecutionRun>(*payload).id());
        }
    }
    for (const auto& runID : removed) deleteExecutionRunCascade(runID);
}

void LocalSQLiteStore::deleteExecutionRunCascade(const Uuid& runID) {
    inTransaction([&] {
        deleteRow(tables::executionRuns, runID.text());
        // The evaluations of the run, found by the run id the index holds; only they are decoded. A row the
        // index cannot read is decoded too and fails the removal, as an undecodable evaluation always did.
        std::vector<std::int64_t> matching;
        {
            SQLiteStatement statement(m_db, store_detail::runEvaluationRetentionRead);
            while (statement.step()) {
                const auto evaluationRunID = statement.columnText(1);
                const auto parsedRunID = evaluationRunID ? Uuid::parse(*evaluationRunID) : std::nullopt;
                const auto id = statement.columnText(2);
                if (!parsedRunID || !id || !Uuid::parse(*id) || *parsedRunID == runID) {
                    matching.push_back(statement.columnInt64(0));
                }
            }
        }
        std::vector<Uuid> evaluations;
        for (const auto rowid : matching) {
            const auto payload = payloadOfRow(m_db, tables::runEvaluations, rowid);
            if (!payload) continue;
            const auto evaluation = decodePayload<RunEvaluationReport>(*payload);
            if (evaluation.runID == runID) evaluations.push_back(evaluation.id);
        }
        for (const auto& id : evaluations) deleteRow(tables::runEvaluations, id.text());
        SQLiteStatement events(m_db, "DELETE FROM execution_events WHERE run_id = ?;");
        events.bindText(1, runID.text());
        events.stepDone();
    });
}

}  // namespace tolvarine
