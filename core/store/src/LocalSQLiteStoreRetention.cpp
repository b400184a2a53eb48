// Retention: the histories that grow with every run stay bounded. A rule runs right after the save that
// triggers it, keeps what is active or referenced plus a fixed number of the newest others, and deletes
// the rest together with everything that belongs to it.
#include "store/LocalSQLiteStore.hpp"

#include "SQLiteStatement.hpp"
#include "StoreSchema.hpp"
#include "TypedDocuments.hpp"

#include "governance/ExecutionRun.hpp"
#include "governance/RunEvaluationReport.hpp"
#include "planning/ModelSelectionRecord.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskCheckResult.hpp"
#include "planning/TaskCheckpoint.hpp"
#include "planning/TaskUpdateProposal.hpp"
#include "traces/StructuredTrace.hpp"
#include "traces/StructuredTraceRecorder.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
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

/// What run and trace retention know of one stored run or trace before deciding: the fields they decide by,
/// read from the index, or from the decoded record when the index could not give them.
struct StoredByStatus {
    std::int64_t rowid = 0;
    Uuid id;
    TraceStatus status = TraceStatus::running;
    /// The completion time, else the start time of a run or the creation time of a trace.
    Date newestTime;
    bool decoded = false;

    static StoredByStatus fromDecoded(std::int64_t rowid, const ExecutionRun& run) {
        return StoredByStatus{rowid, run.id(), run.status, run.completedAt.value_or(run.startedAt), true};
    }
    static StoredByStatus fromDecoded(std::int64_t rowid, const StructuredTrace& trace) {
        return StoredByStatus{rowid, trace.id, trace.status, trace.completedAt.value_or(trace.createdAt), true};
    }
};

/// The fields of a row of `executionRunRetentionRead` as the run's decoder reads them, or nothing when one
/// of them is missing or not of its form.
std::optional<StoredByStatus> readRunFields(const SQLiteStatement& row) {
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
    return StoredByStatus{row.columnInt64(0), *parsedID, *parsedStatus, parsedCompletion.value_or(*parsedStart), false};
}

/// The payload of one row, or nothing for a NULL payload, which the generic fetch skips as well.
std::optional<std::string> payloadOfRow(sqlite3* db, std::string_view table, std::int64_t rowid) {
    SQLiteStatement statement(db, "SELECT payload FROM " + std::string(table) + " WHERE rowid = ?;");
    statement.bindInt64(1, rowid);
    if (!statement.step()) return std::nullopt;
    return statement.columnText(0);
}

std::optional<Uuid> uuidColumn(const SQLiteStatement& row, int column) {
    const auto text = row.columnText(column);
    return text ? Uuid::parse(*text) : std::nullopt;
}

std::optional<Date> dateColumn(const SQLiteStatement& row, int column) {
    const auto text = row.columnText(column);
    return text ? parseIso8601(*text) : std::nullopt;
}

template <NamedEnum E>
std::optional<E> enumColumn(const SQLiteStatement& row, int column) {
    const auto text = row.columnText(column);
    return text ? enumFromName<E>(*text) : std::nullopt;
}

/// True when the column is NULL (an absent optional field) or `parse` reads it.
template <typename Parse>
bool absentOrReadable(const SQLiteStatement& row, int column, Parse parse) {
    return row.columnIsNull(column) || parse(row, column).has_value();
}

/// What plan retention knows of one stored revision before deciding.
struct StoredRevision {
    std::int64_t rowid = 0;
    Uuid id;
    Uuid taskID;
    PlanRevisionState state = PlanRevisionState::proposed;
    Date createdAt;
    /// The revision's goal list as JSON text, read only when goal rows are about to go.
    std::string goals;

    static std::optional<StoredRevision> read(const SQLiteStatement& row) {
        const auto taskID = uuidColumn(row, 1);
        const auto state = enumColumn<PlanRevisionState>(row, 2);
        const auto createdAt = dateColumn(row, 3);
        const auto id = uuidColumn(row, 4);
        auto goals = row.columnText(5);
        if (!taskID || !state || !createdAt || !id || !goals) return std::nullopt;
        return StoredRevision{row.columnInt64(0), *id, *taskID, *state, *createdAt, std::move(*goals)};
    }
    static StoredRevision fromDecoded(std::int64_t rowid, const PlanRevision& revision) {
        return {rowid,          revision.id,        revision.taskID,
                revision.state, revision.createdAt, json::dump(json::encode(revision.goals))};
    }

    /// The ids of the goals the revision lists.
    std::vector<Uuid> goalIDs() const {
        std::vector<Uuid> ids;
        const auto list = json::parse(goals);
        if (!list.is_array()) return ids;
        for (const auto& goal : list) {
            const auto goalID = goal.is_object() ? goal.find("id") : goal.end();
            if (goalID == goal.end() || !goalID->is_string()) continue;
            if (auto parsed = Uuid::parse(goalID->get<std::string>())) ids.push_back(*parsed);
        }
        return ids;
    }
};

struct StoredProposal {
    std::int64_t rowid = 0;
    Uuid taskID;
    TaskUpdateProposalState state = TaskUpdateProposalState::pending;
    Uuid baseRevisionID;
    /// The resolution time, else the creation time.
    Date newestTime;

    static std::optional<StoredProposal> read(const SQLiteStatement& row) {
        const auto taskID = uuidColumn(row, 1);
        const auto state = enumColumn<TaskUpdateProposalState>(row, 2);
        const auto base = uuidColumn(row, 3);
        const auto resolvedAt = dateColumn(row, 4);
        const auto createdAt = dateColumn(row, 5);
        const auto id = uuidColumn(row, 6);
        if (!taskID || !state || !base || !absentOrReadable(row, 4, dateColumn) || !createdAt || !id) {
            return std::nullopt;
        }
        return StoredProposal{row.columnInt64(0), *taskID, *state, *base, resolvedAt.value_or(*createdAt)};
    }
    static StoredProposal fromDecoded(std::int64_t rowid, const TaskUpdateProposal& proposal) {
        return {rowid, proposal.taskID, proposal.state, proposal.baseRevisionID,
                proposal.resolvedAt.value_or(proposal.createdAt)};
    }
};

struct StoredCheckpoint {
    std::int64_t rowid = 0;
    Uuid taskID;
    Uuid planRevisionID;
    bool attempted = false;

    static std::optional<StoredCheckpoint> read(const SQLiteStatement& row) {
        const auto taskID = uuidColumn(row, 1);
        const auto revision = uuidColumn(row, 2);
        const auto id = uuidColumn(row, 4);
        if (!taskID || !revision || !absentOrReadable(row, 3, uuidColumn) || !id) return std::nullopt;
        return StoredCheckpoint{row.columnInt64(0), *taskID, *revision, !row.columnIsNull(3)};
    }
    static StoredCheckpoint fromDecoded(std::int64_t rowid, const TaskCheckpoint& checkpoint) {
        return {rowid, checkpoint.taskID, checkpoint.planRevisionID, checkpoint.attemptID.has_value()};
    }
};

/// The fields of a row of `evalTraceRetentionRead` as the trace decoder reads them, or nothing when one of
/// them is missing (the decoder would then derive the status, give the time of the read or take the row's id)
/// or not of its form; the row is then decoded whole.
std::optional<StoredByStatus> readTraceFields(const SQLiteStatement& row) {
    const auto status = enumColumn<TraceStatus>(row, 1);
    const auto createdAt = dateColumn(row, 2);
    const auto completedAt = dateColumn(row, 3);
    const auto id = uuidColumn(row, 4);
    if (!status || !createdAt || !absentOrReadable(row, 3, dateColumn) || !id || !uuidColumn(row, 5)) {
        return std::nullopt;
    }
    return StoredByStatus{row.columnInt64(0), *id, *status, completedAt.value_or(*createdAt), false};
}

/// The row id and payload of one trace row, or nothing when either is NULL, which the trace fetch skips.
std::optional<std::pair<std::string, std::string>> traceRow(sqlite3* db, std::int64_t rowid) {
    SQLiteStatement statement(db, "SELECT id, payload FROM eval_traces WHERE rowid = ?;");
    statement.bindInt64(1, rowid);
    if (!statement.step()) return std::nullopt;
    auto rowID = statement.columnText(0);
    auto payload = statement.columnText(1);
    if (!rowID || !payload) return std::nullopt;
    return std::pair{std::move(*rowID), std::move(*payload)};
}

/// A planned task, check result or model selection: the revision it belongs to.
struct StoredMember {
    std::int64_t rowid = 0;
    Uuid planRevisionID;

    template <typename Record>
    static StoredMember fromDecoded(std::int64_t rowid, const Record& record) {
        return {rowid, record.planRevisionID};
    }
};

/// Every row of an index read, from its entries where they are whole and of their form; a row the index
/// cannot give is decoded as `Record` and fails the read as an undecodable document does.
template <typename Stored, typename Record>
std::vector<Stored> readIndexed(sqlite3* db, const std::string& sql, std::string_view table) {
    std::vector<Stored> rows;
    SQLiteStatement statement(db, sql);
    while (statement.step()) {
        if (auto row = Stored::read(statement)) {
            rows.push_back(std::move(*row));
            continue;
        }
        const auto rowid = statement.columnInt64(0);
        if (auto payload = payloadOfRow(db, table, rowid)) {
            rows.push_back(Stored::fromDecoded(rowid, json::decode<Record>(json::parse(*payload))));
        }
    }
    return rows;
}

/// The planned tasks, check results or model selections of the given revisions, looked up in the table's
/// revision index. A row whose revision the index cannot read is decoded as `Record`, and fails the
/// removal as an undecodable document does.
template <typename Record>
std::vector<StoredMember> membersOf(sqlite3* db, std::string_view table, const std::unordered_set<Uuid>& revisionIDs) {
    std::vector<StoredMember> members;
    {
        SQLiteStatement lookup(db, store_detail::revisionMemberLookup(table));
        for (const auto& revisionID : revisionIDs) {
            lookup.bindText(1, revisionID.text());
            while (lookup.step()) members.push_back({lookup.columnInt64(0), revisionID});
            lookup.reset();
        }
    }
    SQLiteStatement unreadable(db, store_detail::revisionMemberUnreadable(table));
    while (unreadable.step()) {
        const auto rowid = unreadable.columnInt64(0);
        if (auto payload = payloadOfRow(db, table, rowid)) {
            members.push_back(StoredMember::fromDecoded(rowid, json::decode<Record>(json::parse(*payload))));
        }
    }
    return members;
}

void deleteByRowid(sqlite3* db, std::string_view table, std::int64_t rowid) {
    SQLiteStatement statement(db, "DELETE FROM " + std::string(table) + " WHERE rowid = ?;");
    statement.bindInt64(1, rowid);
    statement.stepDone();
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

    std::vector<StoredByStatus> runs;
    {
        SQLiteStatement statement(m_db, store_detail::executionRunRetentionRead);
        while (statement.step()) {
            if (auto run = readRunFields(statement)) {
                runs.push_back(std::move(*run));
                continue;
            }
            // A row whose fields the index cannot give is decoded whole, and fails the rule as an
            // undecodable run does.
            const auto rowid = statement.columnInt64(0);
            if (auto payload = payloadOfRow(m_db, tables::executionRuns, rowid)) {
                runs.push_back(StoredByStatus::fromDecoded(rowid, decodePayload<ExecutionRun>(*payload)));
            }
        }
    }

    const auto referencedIDs = regressionCaseSourceTraceIDs();
    const std::unordered_set<Uuid> referenced(referencedIDs.begin(), referencedIDs.end());

    std::unordered_set<Uuid> keep;
    std::vector<const StoredByStatus*> candidates;
    for (const auto& run : runs) {
        if (run.status == TraceStatus::running || run.status == TraceStatus::needsAttention) {
            keep.insert(run.id);
        } else {
            candidates.push_back(&run);
        }
        if (referenced.contains(run.id)) keep.insert(run.id);
    }
    const auto sorted = newestFirst(std::move(candidates), [](const StoredByStatus& run) { return run.newestTime; });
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

void LocalSQLiteStore::enforcePlanRevisionRetention(const Uuid& taskID, bool withinTransaction) {
    auto revisions =
        readIndexed<StoredRevision, PlanRevision>(m_db, store_detail::planRevisionRetentionRead, tables::planRevisions);
    std::erase_if(revisions, [&](const StoredRevision& revision) { return revision.taskID != taskID; });
    const auto proposals = readIndexed<StoredProposal, TaskUpdateProposal>(
        m_db, store_detail::taskUpdateProposalRetentionRead, tables::taskUpdateProposals);
    const auto checkpoints = readIndexed<StoredCheckpoint, TaskCheckpoint>(
        m_db, store_detail::taskCheckpointRetentionRead, tables::taskCheckpoints);

    std::unordered_set<Uuid> protectedIDs;
    for (const auto& proposal : proposals) {
        if (proposal.taskID == taskID && proposal.state == TaskUpdateProposalState::pending) {
            protectedIDs.insert(proposal.baseRevisionID);
        }
    }
    for (const auto& checkpoint : checkpoints) {
        if (checkpoint.taskID == taskID && checkpoint.attempted) protectedIDs.insert(checkpoint.planRevisionID);
    }

    std::vector<const StoredRevision*> candidates;
    for (const auto& revision : revisions) {
        if (revision.state == PlanRevisionState::superseded || revision.state == PlanRevisionState::rejected) {
            candidates.push_back(&revision);
        }
    }
    const auto sorted =
        newestFirst(std::move(candidates), [](const StoredRevision& revision) { return revision.createdAt; });
    std::vector<const StoredRevision*> removed;
    for (std::size_t i = planRevisionRetentionLimit; i < sorted.size(); ++i) {
        if (!protectedIDs.contains(sorted[i]->id)) removed.push_back(sorted[i]);
    }
    if (removed.empty()) return;

    // Everything the removals need is read before the first one, so an undecodable document stops the
    // rule before anything is deleted.
    std::vector<PlanRevision> removedRevisions;
    std::unordered_set<Uuid> removedIDs;
    for (const auto* revision : removed) {
        const auto payload = payloadOfRow(m_db, tables::planRevisions, revision->rowid);
        removedRevisions.push_back(payload ? decodePayload<PlanRevision>(*payload) : PlanRevision{});
        removedIDs.insert(revision->id);
    }
    // Approval carries the goals over with their ids, so the goal rows of a removed revision are often
    // the remaining revisions' too: those stay.
    std::unordered_set<Uuid> listedByRemaining;
    for (const auto& revision : revisions) {
        if (removedIDs.contains(revision.id)) continue;
        for (const auto& goal : revision.goalIDs()) listedByRemaining.insert(goal);
    }
    // The rows that belong to each removed revision, table by table in the order they are deleted.
    const std::array<std::string_view, 4> memberTables = {tables::plannedTasks, tables::taskCheckResults,
                                                          tables::taskCheckpoints, tables::modelSelectionRecords};
    std::unordered_map<Uuid, std::array<std::vector<std::int64_t>, 4>> members;
    const auto collect = [&](std::size_t table, const auto& stored) {
        for (const auto& member : stored) {
            if (removedIDs.contains(member.planRevisionID))
                members[member.planRevisionID][table].push_back(member.rowid);
        }
    };
    collect(0, membersOf<PlannedTask>(m_db, tables::plannedTasks, removedIDs));
    collect(1, membersOf<TaskCheckResult>(m_db, tables::taskCheckResults, removedIDs));
    collect(2, checkpoints);
    collect(3, membersOf<ModelSelectionRecord>(m_db, tables::modelSelectionRecords, removedIDs));

    for (std::size_t i = 0; i < removed.size(); ++i) {
        const auto removeOne = [&] {
            deleteByRowid(m_db, tables::planRevisions, removed[i]->rowid);
            for (const auto& goal : removedRevisions[i].goals) {
                if (!listedByRemaining.contains(goal.id)) deleteRow(tables::goalSpecs, goal.id.text());
            }
            const auto& rows = members[removed[i]->id];
            for (std::size_t table = 0; table < memberTables.size(); ++table) {
                for (const auto rowid : rows[table]) deleteByRowid(m_db, memberTables[table], rowid);
            }
        };
        if (withinTransaction) {
            removeOne();
        } else {
            inTransaction(removeOne);
        }
    }
}

void LocalSQLiteStore::enforceTaskUpdateProposalRetention(const Uuid& taskID) {
    auto proposals = readIndexed<StoredProposal, TaskUpdateProposal>(
        m_db, store_detail::taskUpdateProposalRetentionRead, tables::taskUpdateProposals);
    std::vector<const StoredProposal*> candidates;
    for (const auto& proposal : proposals) {
        if (proposal.taskID == taskID && proposal.state != TaskUpdateProposalState::pending) {
            candidates.push_back(&proposal);
        }
    }
    const auto sorted =
        newestFirst(std::move(candidates), [](const StoredProposal& proposal) { return proposal.newestTime; });
    for (std::size_t i = taskUpdateProposalRetentionLimit; i < sorted.size(); ++i) {
        deleteByRowid(m_db, tables::taskUpdateProposals, sorted[i]->rowid);
    }
}

void LocalSQLiteStore::enforceEvalTraceRetention() {
    const auto now = m_clock->now();
    const auto decodeRow = [&](std::int64_t rowid) -> std::optional<StructuredTrace> {
        auto row = traceRow(m_db, rowid);
        if (!row) return std::nullopt;
        return decodeStoredTrace(row->first, row->second, now);
    };

    std::vector<StoredByStatus> traces;
    {
        SQLiteStatement statement(m_db, store_detail::evalTraceRetentionRead);
        while (statement.step()) {
            if (auto trace = readTraceFields(statement)) {
                traces.push_back(*trace);
                continue;
            }
            // A row whose fields the index cannot give is decoded whole, and fails the rule as an
            // undecodable trace does.
            const auto rowid = statement.columnInt64(0);
            if (auto decoded = decodeRow(rowid)) traces.push_back(StoredByStatus::fromDecoded(rowid, *decoded));
        }
    }

    // The trace recorder's rule: every running trace, and the newest of the others up to its limit.
    std::unordered_set<Uuid> kept;
    std::vector<const StoredByStatus*> candidates;
    for (const auto& trace : traces) {
        if (trace.status == TraceStatus::running) {
            kept.insert(trace.id);
        } else {
            candidates.push_back(&trace);
        }
    }
    const auto sorted =
        newestFirst(std::move(candidates), [](const StoredByStatus& trace) { return trace.newestTime; });
    for (std::size_t i = 0; i < sorted.size() && i < StructuredTraceRecorder::retentionLimit; ++i) {
        kept.insert(sorted[i]->id);
    }

    // Every trace that goes is decoded before the first one goes, so a damaged document stops the rule
    // before anything is deleted.
    std::vector<std::int64_t> removed;
    for (const auto& trace : traces) {
        if (kept.contains(trace.id)) continue;
        if (!trace.decoded) (void)decodeRow(trace.rowid);
        removed.push_back(trace.rowid);
    }
    for (const auto rowid : removed) asOneWrite([&] { deleteByRowid(m_db, tables::evalTraces, rowid); });
}

}  // namespace tolvarine
