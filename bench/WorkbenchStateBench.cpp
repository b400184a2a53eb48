// The state hub on the GUI thread: building its services alone, start-up until the status line reads
// "Ready" (services, store, routes, board, policy; the roster inspection it starts runs in the background
// and is not counted), and a project switch between two projects with empty stores. Beside them, what
// the hub does on the GUI thread that may wait on the disk or read much: opening a project store, and the
// project policy's load of the largest file the policy accepts and of a huge one that is only hashed.
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/Dates.hpp"
#include "foundation/KeychainSecretStore.hpp"
#include "foundation/ProcessRunner.hpp"
#include "governance/LocalPolicyEngine.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSettings>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

namespace fs = std::filesystem;

/// A keychain that holds nothing, so the benchmark never talks to the desktop keyring.
class EmptyKeychain final : public KeychainSecretStore {
public:
    std::optional<std::string> resolve(const SecretReference&) const override { return std::nullopt; }
    Lookup lookup(std::string_view, std::string_view) const override { return {}; }
    AddOutcome addIfAbsent(std::string_view, std::string_view, std::string_view) override { return AddOutcome::failed; }
    bool save(std::string_view, std::string_view, std::string_view) override { return false; }
    bool deleteItem(std::string_view, std::string_view) override { return false; }
};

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
    std::unique_ptr<QSettings> settings;
    WorkbenchEnvironment environment;
    WorkbenchPlatform platform;

    BenchWorld() {
        for (const auto& project : {first, second}) {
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
        platform = WorkbenchPlatform{std::make_shared<SystemClock>(), std::make_shared<EmptyKeychain>(),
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
