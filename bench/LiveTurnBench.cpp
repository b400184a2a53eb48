// A live Codex turn of the state hub under a flood: the fake app-server streams 20,000 small deltas and
// 200 tool pairs as fast as it writes them (`--scale N` times as many), and the hub folds them in batches.
// Prints the events folded a second (from the first folded delta to the turn's end, the store's writes
// included) and the time an event takes, the GUI thread's processor time an event, the longest gap that a 1 ms
// probe timer on the GUI thread saw while the turn ran, and the process's peak memory: at a constant cost an
// event, the time an event takes stays the same at every scale. Then the same stream runs through the plain fold (each
// event by itself, with every save it makes) and the two end states are compared: events and their numbers, the run,
// its evaluation and the transcript. The plain fold's own cost grows with the turn (it copies the transcript for every
// event), so that comparison folds the stream of a scale of 1, batched and plain, unless `--compare-scale M` names
// another. A plain program (its own application object and measures); the batched turn runs five times (`--repeat N`)
// and its figures are given as median and worst. Exits 1 when the end states differ.
#include "FakeCodexWorld.hpp"
#include "FixedClock.hpp"
#include "GuiGapProbe.hpp"
#include "LiveTurnFixtures.hpp"

#include "ThreadClock.hpp"
#include "foundation/ProcessRunner.hpp"
#include "state/AgentSessionController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

/// Rounds of the stream at a scale of 1, each of 1,000 deltas and 10 tool pairs.
constexpr int roundCount = 20;
constexpr int deltasPerRound = 1000;
constexpr int toolPairsPerRound = 10;

/// The events a stream of `rounds` rounds folds.
int foldedEvents(int rounds) {
    return rounds * (deltasPerRound + 2 * toolPairsPerRound);
}

/// The stream: `rounds` rounds of 1,000 deltas and 10 tool pairs, then the turn's end.
Json floodScript(int rounds) {
    std::vector<Json> body;
    for (int round = 0; round < rounds; ++round) {
        body.push_back({{"bulk", deltasPerRound}});
        for (int pair = 0; pair < toolPairsPerRound; ++pair) {
            const auto id = "item-" + std::to_string(round) + "-" + std::to_string(pair);
            body.push_back(test::codexItem(id, "commandExecution"));
            body.push_back(test::codexItem(id, "commandExecution", "completed", {{"durationMs", pair}}));
        }
    }
    body.push_back(test::codexUsage(1234, 234, 56));
    return test::codexTurn(body);
}

struct Measure {
    test::FoldRecords records;
    double eventsPerSecond = 0;
    double longestGapMilliseconds = 0;
    double turnMilliseconds = 0;
    /// The GUI thread's processor time over the turn: the folding, without the waits for the agent.
    double guiCPUMilliseconds = 0;
    bool completed = false;
};

Measure foldTurn(AgentSessionController::LiveFold fold, int rounds) {
    bench::FakeCodexWorld world(fold == AgentSessionController::LiveFold::batched ? "batched" : "plain",
                                floodScript(rounds));
    // One fixed time for both runs, so that their records can be compared.
    const auto clock = std::make_shared<test::FixedClock>(Date(std::chrono::seconds(1'800'000'000)));
    auto hub = world.startHub(clock);
    hub->agents().setLiveFold(fold);

    Measure measure;
    std::optional<SteadyClock::time_point> firstDelta;
    QObject::connect(hub.get(), &WorkbenchViewModel::changed, [&](const WorkbenchFieldSet&) {
        if (!firstDelta && hub->state().statusMessage == "Streaming live Codex output...")
            firstDelta = SteadyClock::now();
    });
    bench::GuiGapProbe probe;

    const auto begin = SteadyClock::now();
    const double cpuBegin = bench::threadProcessorMilliseconds();
    hub->agents().runLiveCodexSession();
    probe.start();
    while (hub->state().isAppServerRunning || hub->agents().appServerTask) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    probe.stop();
    measure.longestGapMilliseconds = probe.longest();
    measure.guiCPUMilliseconds = bench::threadProcessorMilliseconds() - cpuBegin;
    hub->storeWriter()->flush();
    const auto end = SteadyClock::now();
    QCoreApplication::processEvents();
    hub->storeWriter()->flush();
    QCoreApplication::processEvents();

    const auto folded = foldedEvents(rounds);
    measure.turnMilliseconds = Milliseconds(end - begin).count();
    measure.eventsPerSecond = folded / std::chrono::duration<double>(end - firstDelta.value_or(begin)).count();
    measure.completed = hub->state().statusMessage == "Live Codex session completed";
    measure.records = test::foldRecords(hub->state(), false);
    hub->close();
    return measure;
}

double peakResidentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// The median of `values` (sorted here).
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // The machine is shared: the batched turn runs several times (`--repeat N`, 5 by default) and each figure
    // is given as its median and its worst; the plain fold, which takes minutes, runs once.
    const auto arguments = QCoreApplication::arguments();
    const auto option = [&](const char* name, int fallback) {
        const auto at = arguments.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < arguments.size() ? std::max(1, arguments.at(at + 1).toInt()) : fallback;
    };
    const int repeat = option("--repeat", 5);
    const int scale = option("--scale", 1);
    const int compareScale = option("--compare-scale", 1);
    const int rounds = roundCount * scale;
    std::vector<double> rates;
    std::vector<double> gaps;
    std::vector<double> turns;
    std::vector<double> eventCosts;
    std::vector<double> eventCPUs;
    bool completed = true;
    Measure batched;
    for (int round = 0; round < repeat; ++round) {
        batched = foldTurn(AgentSessionController::LiveFold::batched, rounds);
        rates.push_back(batched.eventsPerSecond);
        gaps.push_back(batched.longestGapMilliseconds);
        turns.push_back(batched.turnMilliseconds);
        eventCosts.push_back(1e6 / batched.eventsPerSecond);
        eventCPUs.push_back(1e3 * batched.guiCPUMilliseconds / foldedEvents(rounds));
        completed = completed && batched.completed;
    }
    const auto peak = peakResidentMegabytes();
    std::printf(
        "batched fold at %dx, %d runs: %d deltas and %d tool pairs, turn %.0f ms median (%.0f worst), %.0f events/s "
        "folded median (%.0f worst), %.2f us an event median (%.2f worst), GUI-thread processor time %.2f us an "
        "event median (%.2f worst), longest GUI-thread gap %.1f ms median (%.1f worst), peak memory %.1f MB, %s\n",
        scale, repeat, rounds * deltasPerRound, rounds * toolPairsPerRound, median(turns),
        *std::max_element(turns.begin(), turns.end()), median(rates), *std::min_element(rates.begin(), rates.end()),
        median(eventCosts), *std::max_element(eventCosts.begin(), eventCosts.end()), median(eventCPUs),
        *std::max_element(eventCPUs.begin(), eventCPUs.end()), median(gaps),
        *std::max_element(gaps.begin(), gaps.end()), peak, completed ? "completed" : "NOT COMPLETED");
    std::fflush(stdout);

    const int compareRounds = roundCount * compareScale;
    if (compareScale != scale) {
        batched = foldTurn(AgentSessionController::LiveFold::batched, compareRounds);
        completed = completed && batched.completed;
    }
    const auto plain = foldTurn(AgentSessionController::LiveFold::eachEvent, compareRounds);
    std::printf(
        "plain fold at %dx (each event with its saves): turn %.0f ms, %.0f events/s folded, longest GUI-thread gap "
        "%.1f ms\n",
        compareScale, plain.turnMilliseconds, plain.eventsPerSecond, plain.longestGapMilliseconds);
    const bool same = batched.records == plain.records;
    std::printf("end state of the batched fold at %dx %s the plain fold's (%zu events)\n", compareScale,
                same ? "equals" : "DIFFERS FROM", batched.records.events.size());
    return same && completed ? 0 : 1;
}
