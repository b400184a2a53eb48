// The execution-event log: the store numbers each run's events itself and flags what the recorder did
// not see, under the same admission rules as the in-memory accumulator.
#include "store/LocalSQLiteStore.hpp"

#include "SQLiteStatement.hpp"
#include "TypedDocuments.hpp"

#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionEventAccumulator.hpp"

namespace tolvarine {

using store_detail::SQLiteStatement;

namespace {

// Looks for a row by the same enum names the insert below writes, so a renamed enum value would no
// longer match rows already stored. SQL equality does not match NULL, which means events logged
// without an item id are not found here.
bool executionEventExists(sqlite3* db, const Uuid& runID, const std::string& adapterItemID,
                          ExecutionEventCategory category, ExecutionEventPhase phase) {
    SQLiteStatement statement(db,
                              "SELECT 1 FROM execution_events\n"
                              "WHERE run_id = ? AND adapter_item_id = ? AND category = ? AND phase = ? LIMIT 1;");
    statement.bindText(1, runID.text());
    statement.bindText(2, adapterItemID);
    statement.bindText(3, enumName(category));
    statement.bindText(4, enumName(phase));
    return statement.step();
}

// One more than the run's highest stored number: a run holding 1, 2 and 5 gets 6, and an empty run
// gets 0 + 1 = 1. The result holds only inside the transaction that also inserts the row.
std::int64_t nextExecutionEventSequence(sqlite3* db, const Uuid& runID) {
    SQLiteStatement statement(db, "SELECT COALESCE(MAX(sequence), 0) + 1 FROM execution_events WHERE run_id = ?;");
    statement.bindText(1, runID.text());
    // An aggregate query yields a row even when the run has no events, so a missing row means the
    // read failed, not that the run is empty.
    if (!statement.step()) store_detail::throwConnectionError(db);
    return statement.columnInt64(0);
}

}  // namespace

// Returns the event as admission left it, or nothing when admission refuses it.
std::optional<ExecutionEvent> LocalSQLiteStore::appendExecutionEvent(const ExecutionEvent& event) {
    auto guard = lock();
    // The immediate transaction holds the write lock from the repeat check to the insert, so the numbering
    // and both checks see one state even when another connection writes the same file.
    return inTransaction([&]() -> std::optional<ExecutionEvent> {
        const auto next = nextExecutionEventSequence(m_db, event.runID);
        auto admission = ExecutionEventAccumulator::admit(
            event, next,
            [&](const ExecutionEvent& candidate) {
                // Both callbacks dereference the optional item id, so they rely on being called
                // only for an event that has one.
                return executionEventExists(m_db, candidate.runID, *candidate.adapterItemID, candidate.category,
                                            candidate.phase);
            },
            [&](const ExecutionEvent& candidate) {
                // The phase is fixed to started here, whatever the candidate's own phase is: the
                // question is whether the item's start was logged.
                return executionEventExists(m_db, candidate.runID, *candidate.adapterItemID, candidate.category,
                                            ExecutionEventPhase::started);
            });
        // A refused event writes no row, so its number stays free for the next one and leaves no
        // gap.
        if (!admission.event) return std::nullopt;
        const auto& stored = *admission.event;
        // Encoded from the admitted event, not the caller's, because fetchExecutionEvents rebuilds
        // events from the payload alone; the other columns serve lookup and order.
        const auto payload = payloadText(json::encode(stored));

        SQLiteStatement insert(m_db,
                               "INSERT INTO execution_events\n"
                               "    (id, run_id, sequence, adapter_item_id, category, phase, payload, created_at)\n"
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
        insert.bindText(1, stored.id.text());
        insert.bindText(2, stored.runID.text());
        insert.bindInt64(3, next);
        insert.bindOptionalText(4, stored.adapterItemID);
        insert.bindText(5, enumName(stored.category));
        insert.bindText(6, enumName(stored.phase));
        insert.bindText(7, payload);
        insert.bindText(8, iso8601(stored.createdAt));
        insert.stepDone();
        // `stored` refers into `admission.event`, so the move has to come after the last bind.
        return std::move(admission.event);
    });
}

std::vector<ExecutionEvent> LocalSQLiteStore::fetchExecutionEvents(const Uuid& runID) {
    auto guard = lock();
    SQLiteStatement statement(m_db, "SELECT payload FROM execution_events WHERE run_id = ? ORDER BY sequence ASC;");
    statement.bindText(1, runID.text());
    std::vector<ExecutionEvent> events;
    while (statement.step()) {
        if (auto payload = statement.columnText(0)) events.push_back(decodePayload<ExecutionEvent>(*payload));
    }
    return events;
}

}  // namespace tolvarine
