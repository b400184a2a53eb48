// Appending 100,000 events to one run's log and reconciling the run after each (also 10,000 and
// 1,000,000, to show the cost per event does not grow with the run), and exporting the run.
#include "governance/ExecutionEventAccumulator.hpp"
#include "governance/ExecutionJSONLExporter.hpp"
#include "governance/ExecutionRun.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tolvarine;

// Builds one synthetic run and its events before timing starts, then measures two paths over them.
// The append path feeds the events one at a time to an accumulator and updates a copy of the run
// from its tally after each; the export path hands the run and the whole list to the exporter in
// one call. Both report events as their items, so rates can be compared between sizes.
constexpr std::int64_t eventCount = 100'000;

ExecutionRun newRun() {
    ExecutionEnvelope envelope;
    envelope.runID = Uuid::random();
    envelope.attemptID = Uuid::random();
    envelope.taskID = Uuid::random();
    envelope.taskType = TaskType::implementation;
    return ExecutionRun::make(envelope, TraceStatus::running, 0, 0, 0, TokenUsage::unavailable(),
                              CostObservation::unavailable(), currentDate());
}

// A mix like a long agent session: tool calls started and completed, model turns, approvals.
std::vector<ExecutionEvent> sessionEvents(const ExecutionRun& run, std::int64_t count) {
    std::vector<ExecutionEvent> events;
    events.reserve(static_cast<std::size_t>(count));
    const auto now = currentDate();
    for (std::int64_t i = 1; i <= count; ++i) {
        auto category = ExecutionEventCategory::tool;
        auto phase = i % 2 == 1 ? ExecutionEventPhase::started : ExecutionEventPhase::completed;
        // Two neighbouring sequences share an item: 1 and 2 give call_1, 3 and 4 give call_2.
        std::optional<std::string> item = "call_" + std::to_string((i + 1) / 2);
        // Every tenth event takes the place of a completion, so call_5 starts at 9 and has no
        // completed event at 10.
        if (i % 10 == 0) {
            category = ExecutionEventCategory::model;
            phase = ExecutionEventPhase::observed;
            item.reset();
        } else if (i % 25 == 0) {
            // Multiples of 50 went to the branch above, so this gets odd numbers such as 25 and
            // 75, which keep their item and the started phase.
            category = ExecutionEventCategory::approval;
        }
        events.push_back(ExecutionEvent::make(Uuid::random(), run.envelope.runID, run.envelope.attemptID, i,
                                              std::move(item), category, phase, "tool.call", "fingerprint",
                                              std::nullopt, 1024, {{"tool.kind", "command"}}, now));
    }
    return events;
}

void AppendEventsReconcilingEach(benchmark::State& state) {
    const auto run = newRun();
    const auto events = sessionEvents(run, state.range(0));
    for (auto _ : state) {
        // Held by pointer so that the log can be freed while the clock is stopped; a new one each
        // iteration keeps the log from growing past the stated size.
        auto accumulator = std::make_unique<ExecutionEventAccumulator>();
        auto current = run;
        for (const auto& event : events) {
            accumulator->append(event);
            current.reconcileFromTally(accumulator->tally(), event.createdAt);
        }
        benchmark::DoNotOptimize(current);
        // Freeing the log is not part of appending to it.
        state.PauseTiming();
        accumulator.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AppendEventsReconcilingEach)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void ExportHundredThousandEvents(benchmark::State& state) {
    const auto run = newRun();
    const auto events = sessionEvents(run, eventCount);
    for (auto _ : state) {
        auto text = ExecutionJSONLExporter::exportLines(run, events, std::nullopt);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * eventCount);
}
BENCHMARK(ExportHundredThousandEvents)->Unit(benchmark::kMillisecond);

}  // namespace
