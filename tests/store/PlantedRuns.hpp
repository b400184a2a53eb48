// Execution runs written straight into a database, as earlier saves would have left them: each with one
// evaluation and its events, for the tests of run retention and of batches that run it.
#pragma once

#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::test {

class PlantedRuns {
public:
    explicit PlantedRuns(const RawDatabase& raw) : m_raw(raw) {}

    /// Writes a run with one evaluation and `events` events; each write is one second later than the one
    /// before (or at `stamp` when given).
    ExecutionRun plant(TraceStatus status, Date started, std::optional<Date> completed, int events = 2,
                       std::optional<Date> stamp = std::nullopt) {
        using namespace std::chrono;
        auto run = makeRun(status, started, completed);
        const auto written = iso8601(stamp.value_or(fixtureTime + seconds(++m_written)));
        m_raw.insertDocument("execution_runs", run.id().text(), json::dump(json::encode(run)), written);
        const auto evaluation = makeEvaluation(run.id());
        m_raw.insertDocument("run_evaluations", evaluation.id.text(), json::dump(json::encode(evaluation)), written);
        for (int sequence = 1; sequence <= events; ++sequence) {
            const auto event =
                makeEvent(run.id(), sequence, ExecutionEventCategory::context, ExecutionEventPhase::observed);
            m_raw.exec(
                "INSERT INTO execution_events (id, run_id, sequence, adapter_item_id, category, phase, payload, "
                "created_at) VALUES ('" +
                event.id.text() + "', '" + run.id().text() + "', " + std::to_string(sequence) +
                ", NULL, 'context', 'observed', '" + json::dump(json::encode(event)) + "', '2026-03-01T09:00:00Z');");
        }
        return run;
    }

    /// `count` finished runs completed one minute apart, the oldest first, in one transaction.
    std::vector<ExecutionRun> plantFinished(int count, Date oldest, int events = 2) {
        using namespace std::chrono;
        std::vector<ExecutionRun> runs;
        m_raw.exec("BEGIN;");
        for (int i = 0; i < count; ++i) {
            runs.push_back(plant(TraceStatus::succeeded, oldest + minutes(i) - hours(1), oldest + minutes(i), events));
        }
        m_raw.exec("COMMIT;");
        return runs;
    }

private:
    const RawDatabase& m_raw;
    int m_written = 0;
};

}  // namespace tolvarine::test
