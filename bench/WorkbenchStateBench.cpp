// The state hub on the GUI thread: building its services alone, start-up until the status line reads
// "Ready" (services, store, restore, routes, board, policy; the roster inspection it starts runs in the
// background and is not counted), and the GUI thread's part of a project switch (the call, and applying
// what its worker read when it arrives), between two projects with empty stores and to a project with a
// large store (200 tasks, 700 runs, 500 traces of 20 spans, 1,000 knowledge cards, 200 sync
// records, 200 sessions, 300 plan revisions with 2,000 check results). The whole-state save with 10, 100 and 1,000
// knowledge cards: the time it holds the GUI thread, the time until the store writer has committed it, and the same
// records saved one transaction each. Beside them, what the hub does on the GUI thread that may wait on the disk or
// read much: opening a project store, and the project policy's load of the largest file the policy
// accepts and of a huge one that is only hashed.
#include "WorkbenchBenchWorld.hpp"

#include "governance/LocalPolicyEngine.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

void ServicesConstruction(benchmark::State& state) {
    auto& bench = world();
    for (auto _ : state) {
        WorkbenchServices services(WorkbenchServiceArguments::standard(bench.environment, bench.platform),
                                   bench.environment, bench.platform);
        benchmark::DoNotOptimize(services);
    }
}
BENCHMARK(ServicesConstruction)->Unit(benchmark::kMicrosecond);

void StartUpToReady(benchmark::State& state) {
    auto& bench = world();
    for (auto _ : state) {
        auto hub = WorkbenchViewModel::bootstrap(*bench.settings, bench.environment, bench.platform);
        benchmark::DoNotOptimize(hub->state().statusMessage);
        state.PauseTiming();
        if (hub->state().statusMessage != WorkbenchViewModel::readyStatus) state.SkipWithError("not ready");
        settle(*hub);
        hub.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(StartUpToReady)->Unit(benchmark::kMillisecond);

/// The GUI thread's part of a switch: the call itself, then every pass of the event loop that had work until
/// the project's store and records have arrived and been applied, and the pass after it (the change signal).
/// A pass with nothing to do costs microseconds and is not counted. `longest` keeps the longest single step;
/// the call's time and the arriving pass's time are summed apart.
double callTime = 0;
double applyTime = 0;
double switchOnTheGuiThread(WorkbenchViewModel& hub, const std::string& project, double& longest, double& loaded) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration duration) { return std::chrono::duration<double>(duration).count(); };
    const auto started = Clock::now();
    hub.selectProject(project);
    double busy = seconds(Clock::now() - started);
    callTime += busy;
    longest = std::max(longest, busy);
    bool finalPass = false;
    while (true) {
        finalPass = !hub.isLoadingProject();
        const auto passStarted = Clock::now();
        QCoreApplication::processEvents();
        const double spent = seconds(Clock::now() - passStarted);
        if (spent > 50e-6) {
            busy += spent;
            longest = std::max(longest, spent);
        }
        if (finalPass) break;
        if (!hub.isLoadingProject()) {
            loaded = seconds(Clock::now() - started);
            applyTime += spent;
        }
        usleep(200);
    }
    return busy;
}

void reportSwitch(benchmark::State& state, double longest, double loaded) {
    state.counters["longestStepMs"] = benchmark::Counter(longest * 1000);
    state.counters["loadedMs"] = benchmark::Counter(loaded * 1000, benchmark::Counter::kAvgIterations);
    state.counters["callMs"] = benchmark::Counter(callTime * 1000, benchmark::Counter::kAvgIterations);
    state.counters["applyMs"] = benchmark::Counter(applyTime * 1000, benchmark::Counter::kAvgIterations);
    callTime = 0;
    applyTime = 0;
}

void SelectProjectOnEmptyStores(benchmark::State& state) {
    auto& bench = world();
    auto hub = WorkbenchViewModel::bootstrap(*bench.settings, bench.environment, bench.platform);
    settle(*hub);
    bool toSecond = true;
    double longest = 0;
    double loaded = 0;
    for (auto _ : state) {
        double wall = 0;
        state.SetIterationTime(
            switchOnTheGuiThread(*hub, (toSecond ? bench.second : bench.first).string(), longest, wall));
        loaded += wall;
        toSecond = !toSecond;
        settle(*hub);
    }
    reportSwitch(state, longest, loaded);
}
BENCHMARK(SelectProjectOnEmptyStores)->UseManualTime()->Unit(benchmark::kMillisecond);

void StartUpToReadyOnALargeStore(benchmark::State& state) {
    fillLargeStore();
    auto& bench = world();
    auto environment = bench.environment;
    environment.currentDirectory = bench.large.string();
    bench.settings->remove(QString::fromUtf8(WorkbenchViewModel::lastProjectPathKey.data()));
    for (auto _ : state) {
        auto hub = WorkbenchViewModel::bootstrap(*bench.settings, environment, bench.platform);
        benchmark::DoNotOptimize(hub->state().statusMessage);
        state.PauseTiming();
        if (hub->state().knowledgeCards.size() != 1000 || hub->state().statusMessage != "Ready") {
            state.SkipWithError("not restored");
        }
        settle(*hub);
        hub.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(StartUpToReadyOnALargeStore)->Unit(benchmark::kMillisecond);

void SelectProjectOnALargeStore(benchmark::State& state) {
    fillLargeStore();
    auto& bench = world();
    auto hub = WorkbenchViewModel::bootstrap(*bench.settings, bench.environment, bench.platform);
    settle(*hub);
    double longest = 0;
    double loaded = 0;
    for (auto _ : state) {
        double wall = 0;
        state.SetIterationTime(switchOnTheGuiThread(*hub, bench.large.string(), longest, wall));
        loaded += wall;
        if (hub->state().externalAgentSessionArchive.size() != 200) state.SkipWithError("not restored");
        settle(*hub);
        hub->selectProject(bench.first.string());
        settle(*hub);
    }
    reportSwitch(state, longest, loaded);
}
BENCHMARK(SelectProjectOnALargeStore)->UseManualTime()->Unit(benchmark::kMillisecond);

/// A hub on the saving project whose state holds `count` knowledge cards beside its task's records.
std::unique_ptr<WorkbenchViewModel> hubWithCards(std::int64_t count) {
    auto& bench = world();
    auto environment = bench.environment;
    environment.currentDirectory = bench.saving.string();
    bench.settings->remove(QString::fromUtf8(WorkbenchViewModel::lastProjectPathKey.data()));
    auto hub = WorkbenchViewModel::bootstrap(*bench.settings, environment, bench.platform);
    settle(*hub);
    std::vector<KnowledgeCard> cards;
    for (int index = 0; index < count; ++index) cards.push_back(benchCard(index));
    hub->set<WorkbenchField::knowledgeCards>(std::move(cards));
    return hub;
}

/// How long the whole-state save holds the GUI thread: copying the records and queueing them.
void SaveCurrentStateOnTheGuiThread(benchmark::State& state) {
    auto hub = hubWithCards(state.range(0));
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        hub->saveCurrentState();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        drain(*hub);
    }
    state.counters["records"] = static_cast<double>(state.range(0) + 7);
}
BENCHMARK(SaveCurrentStateOnTheGuiThread)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

/// The whole-state save until the store writer has committed its batch.
void SaveCurrentStateCommitted(benchmark::State& state) {
    auto hub = hubWithCards(state.range(0));
    for (auto _ : state) {
        hub->saveCurrentState();
        drain(*hub);
    }
    state.counters["records"] = static_cast<double>(state.range(0) + 7);
}
BENCHMARK(SaveCurrentStateCommitted)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

/// The same records written one transaction each, as separate store calls write them.
void SaveRecordsOneTransactionEach(benchmark::State& state) {
    auto hub = hubWithCards(state.range(0));
    hub->saveCurrentState();
    drain(*hub);
    const auto recorded = hub->state();
    LocalSQLiteStore store(hub->storeWriter()->path());
    for (auto _ : state) {
        store.saveTaskRun(recorded.taskRun);
        store.saveContextPack(recorded.contextPack);
        store.saveVerificationReport(recorded.verificationReport);
        for (const auto& record : recorded.syncRecords) store.saveSyncRecord(record);
        store.saveProjectModelSettings(recorded.projectModelSettings);
        store.saveSupervisorSnapshot(*recorded.supervisorSnapshot);
        for (const auto& project : recorded.orchestrationProjects) store.saveOrchestrationProject(project);
        for (const auto& card : recorded.knowledgeCards) store.saveKnowledgeCard(card);
        benchmark::DoNotOptimize(store.countEvalTraces());
    }
    state.counters["records"] = static_cast<double>(state.range(0) + 7);
}
BENCHMARK(SaveRecordsOneTransactionEach)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

/// Opening an existing project store, as start-up and the switch do on the GUI thread.
void StoreOpen(benchmark::State& state) {
    auto& bench = world();
    for (auto _ : state) {
        auto opening = WorkbenchViewModel::makeStore(bench.first.string(), bench.environment.applicationSupportRoot());
        benchmark::DoNotOptimize(opening);
    }
}
BENCHMARK(StoreOpen)->Unit(benchmark::kMillisecond);

/// The policy load of a project whose policy file has `bytes` bytes: a valid policy when it fits the
/// accepted size, else a file the engine only hashes.
void PolicyLoad(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const auto project = world().root / ("policy-" + std::to_string(bytes));
    fs::create_directories(project / ".tolvarine");
    {
        // Up to 100 rules with long explanations, padded with blanks to the size.
        std::string text = R"({"version":1,"rules":[)";
        for (int index = 0; index < 100; ++index) {
            const auto rule = R"({"id":"rule-)" + std::to_string(index) +
                              R"(","effect":"deny","actions":["localRead"],"pathPatterns":["**/*.pem","secrets/**"],)" +
                              R"("explanation":")" + std::string(480, 'x') + R"("})";
            if (text.size() + rule.size() + 3 > bytes) break;
            if (index > 0) text += ",";
            text += rule;
        }
        text += "]}";
        text.resize(std::max(text.size(), bytes), ' ');
        std::ofstream(project / ".tolvarine/policy.json", std::ios::binary) << text;
    }
    const LocalPolicyEngine engine{SecretRedactor()};
    for (auto _ : state) {
        auto result = engine.load(project);
        benchmark::DoNotOptimize(result);
        state.counters["accepted"] = result.document ? 1 : 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(PolicyLoad)->Arg(64'000)->Arg(64 * 1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runHubBenchmarks(argc, argv);
}
