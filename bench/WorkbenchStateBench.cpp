// The state hub on the GUI thread: building its services alone, start-up until the status line reads
// "Ready" (services, store, restore, routes, board, policy; the roster inspection it starts runs in the
// background and is not counted), and a project switch, between two projects with empty stores and to a
// project with a large store (200 tasks, 700 runs, 500 traces of 20 spans, 1,000 knowledge cards, 200 sync
// records, 100 sessions, 300 plan revisions). The whole-state save with 10, 100 and 1,000 knowledge cards:
// the time it holds the GUI thread, the time until the store writer has committed it, and the same records
// saved one transaction each. Beside them, what the hub does on the GUI thread that may wait on the disk or
// read much: opening a project store, and the project policy's load of the largest file the policy
// accepts and of a huge one that is only hashed.
#include "EmptyKeychain.hpp"
#include "StateRecords.hpp"

#include "evidence/KnowledgeCard.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/Dates.hpp"
#include "foundation/ProcessRunner.hpp"
#include "governance/LocalPolicyEngine.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"
#include "sync/SyncRecord.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSettings>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

namespace fs = std::filesystem;

void git(const fs::path& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"git", "-C", folder.string()});
    ProcessRunOptions options;
    options.timeoutSeconds = 60;
    ProcessRunner().run("/usr/bin/env", arguments, std::nullopt, options);
}

/// A home, a data folder and two small git projects of their own, removed at exit.
struct BenchWorld {
    fs::path root = fs::temp_directory_path() / ("tolvarine-state-bench-" + std::to_string(::getpid()));
    fs::path first = root / "projects/first";
    fs::path second = root / "projects/second";
    fs::path large = root / "projects/large";
    fs::path saving = root / "projects/saving";
    std::unique_ptr<QSettings> settings;
    WorkbenchEnvironment environment;
    WorkbenchPlatform platform;

    BenchWorld() {
        for (const auto& project : {first, second, large, saving}) {
            fs::create_directories(project);
            std::ofstream(project / "README.md") << "# project\n";
            git(project, {"init", "-q", "-b", "main"});
            git(project, {"add", "-A"});
            git(project, {"-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", "base"});
        }
        fs::create_directories(root / "home");
        settings =
            std::make_unique<QSettings>(QString::fromStdString((root / "settings.ini").string()), QSettings::IniFormat);
        environment.variables = {{"HOME", (root / "home").string()},
                                 {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                 {"XDG_DATA_HOME", (root / "data").string()}};
        environment.homeDirectory = (root / "home").string();
        environment.currentDirectory = first.string();
        platform = WorkbenchPlatform{std::make_shared<SystemClock>(), std::make_shared<bench::EmptyKeychain>(),
                                     [] { return std::make_shared<ProcessRunner>(); },
                                     std::make_shared<CurlCloudSyncTransport>()};
    }
    ~BenchWorld() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

BenchWorld& world() {
    static BenchWorld instance;
    return instance;
}

/// A knowledge card of the project with a body of its largest size.
KnowledgeCard benchCard(int index) {
    KnowledgeCard card;
    card.id = Uuid::random();
    card.title = "Card " + std::to_string(index);
    card.subject = "uploads";
    card.body = std::string(KnowledgeCard::maximumBodyCharacters, 'k');
    return card;
}

/// Fills the large project's store once: 200 tasks (the last saved is restored), 700 runs, 500 traces of
/// 20 spans, 1,000 knowledge cards, 200 sync records, 100 persistent sessions and 300 plan revisions of
/// four planned tasks, spread over the tasks. Nothing is left running, so restores write nothing but the
/// revision and the supervisor snapshot that every restore saves.
void fillLargeStore() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    auto& bench = world();
    const auto project = bench.large.string();
    auto opening = WorkbenchViewModel::makeStore(project, bench.environment.applicationSupportRoot());
    const auto start = test::fixtureTime;
    std::vector<TaskRun> tasks;
    for (int index = 0; index < 200; ++index) {
        tasks.push_back(test::storedTask(project, "Task " + std::to_string(index), start));
    }
    using enum PlannedTaskState;
    opening.store->saveBatch([&](SaveBatch& batch) {
        for (const auto& task : tasks) {
            batch.saveTaskRun(task);
            batch.saveSyncRecord(SyncRecord::initial(task.id));
        }
        for (int index = 0; index < 700; ++index) {
            const auto& task = tasks[static_cast<std::size_t>(index) % tasks.size()];
            auto run = test::makeRun(index < 200 ? TraceStatus::needsAttention : TraceStatus::succeeded, start,
                                     start + std::chrono::seconds(index), Uuid::random(), task.id);
            batch.saveExecutionRun(run);
        }
        for (int index = 0; index < 500; ++index) {
            batch.saveEvalTrace(test::storedTrace(tasks[static_cast<std::size_t>(index) % tasks.size()].id, 20));
        }
        for (int index = 0; index < 1000; ++index) batch.saveKnowledgeCard(benchCard(index));
        for (int index = 0; index < 100; ++index) {
            batch.saveExternalAgentSession(test::storedSession(tasks[static_cast<std::size_t>(index) * 2].id, project,
                                                               CodexAppServerTranscriptStatus::completed));
        }
        for (int index = 0; index < 300; ++index) {
            const auto& task = tasks[static_cast<std::size_t>(index) % tasks.size()];
            const auto state = index + 200 >= 300 ? PlanRevisionState::active : PlanRevisionState::superseded;
            batch.savePlanRevision(
                test::storedRevision(task.id, index / 200 + 1, state, {succeeded, succeeded, queued, queued}));
        }
    });
}

/// Waits until the store writer has made what is queued, and the hub has taken back what it sent.
void drain(WorkbenchViewModel& hub) {
    hub.storeWriter()->flush();
    QCoreApplication::processEvents();
}

/// Lets the hub's background work (the roster inspection) end, outside the measured time.
void settle(WorkbenchViewModel& hub) {
    while (hub.tasks().workerCount() > 0) {
        QCoreApplication::processEvents();
        usleep(1'000);
    }
    QCoreApplication::processEvents();
}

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

void SelectProjectOnEmptyStores(benchmark::State& state) {
    auto& bench = world();
    auto hub = WorkbenchViewModel::bootstrap(*bench.settings, bench.environment, bench.platform);
    settle(*hub);
    bool toSecond = true;
    for (auto _ : state) {
        hub->selectProject((toSecond ? bench.second : bench.first).string());
        state.PauseTiming();
        toSecond = !toSecond;
        settle(*hub);
        state.ResumeTiming();
    }
}
BENCHMARK(SelectProjectOnEmptyStores)->Unit(benchmark::kMillisecond);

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
    for (auto _ : state) {
        hub->selectProject(bench.large.string());
        state.PauseTiming();
        if (hub->state().externalAgentSessionArchive.size() != 100) state.SkipWithError("not restored");
        settle(*hub);
        hub->selectProject(bench.first.string());
        settle(*hub);
        state.ResumeTiming();
    }
}
BENCHMARK(SelectProjectOnALargeStore)->Unit(benchmark::kMillisecond);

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
    // The hub posts its change signal and its workers' results through the event loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
