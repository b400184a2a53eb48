// The world of the state hub's benchmarks: a home, a data folder, small git projects and a project whose
// store holds a large state, removed at exit, with a platform that never reaches the desktop keyring.
#pragma once

#include "EmptyKeychain.hpp"
#include "StateRecords.hpp"

#include "evidence/KnowledgeCard.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/Dates.hpp"
#include "foundation/ProcessRunner.hpp"
#include "models/UserModelEndpoint.hpp"
#include "planning/TaskCheckResult.hpp"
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

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tolvarine::bench {

namespace fs = std::filesystem;

inline void git(const fs::path& folder, std::vector<std::string> arguments) {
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
        platform = WorkbenchPlatform{std::make_shared<SystemClock>(), std::make_shared<EmptyKeychain>(),
                                     [] { return std::make_shared<ProcessRunner>(); },
                                     std::make_shared<CurlCloudSyncTransport>()};
    }
    ~BenchWorld() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

inline BenchWorld& world() {
    static BenchWorld instance;
    return instance;
}

/// A knowledge card of the project with a body of its largest size.
inline KnowledgeCard benchCard(int index) {
    KnowledgeCard card;
    card.id = Uuid::random();
    card.title = "Card " + std::to_string(index);
    card.subject = "uploads";
    card.body = std::string(KnowledgeCard::maximumBodyCharacters, 'k');
    return card;
}

/// Fills the large project's store once: 200 tasks (the last saved is restored), 700 runs, 500 traces of
/// 20 spans, 1,000 knowledge cards, 200 sync records, 200 persistent sessions and 300 plan revisions of
/// four planned tasks with 2,000 check results, spread over the tasks. Nothing is left running, so restores write
/// nothing but the revision and the supervisor snapshot that every restore saves.
inline void fillLargeStore() {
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
        for (const auto& task : tasks) {
            batch.saveExternalAgentSession(
                test::storedSession(task.id, project, CodexAppServerTranscriptStatus::completed));
        }
        for (int index = 0; index < 300; ++index) {
            const auto& task = tasks[static_cast<std::size_t>(index) % tasks.size()];
            const auto state = index + 200 >= 300 ? PlanRevisionState::active : PlanRevisionState::superseded;
            const auto revision =
                test::storedRevision(task.id, index / 200 + 1, state, {succeeded, succeeded, queued, queued});
            batch.savePlanRevision(revision);
            if (index >= 200) continue;
            // Ten check results of each task's first revision.
            for (int check = 0; check < 10; ++check) {
                auto result = test::recordOf<TaskCheckResult>(task.id);
                result.planRevisionID = revision.id;
                result.definition = {static_cast<TaskCheckCategory>(check % 8), TaskCheckTrigger::beforeDispatch, true};
                result.status = RunAssertionStatus::passed;
                result.checkedAt = start;
                batch.saveTaskCheckResult(result);
            }
        }
    });
}

/// Waits until the store writer has made what is queued, and the hub has taken back what it sent.
inline void drain(WorkbenchViewModel& hub) {
    hub.storeWriter()->flush();
    QCoreApplication::processEvents();
}

/// Lets the hub's background work (the roster inspection) end, outside the measured time.
inline void settle(WorkbenchViewModel& hub) {
    while (hub.tasks().workerCount() > 0) {
        QCoreApplication::processEvents();
        usleep(1'000);
    }
    QCoreApplication::processEvents();
}

/// The benchmarks' main: the hub posts its change signal and its workers' results through the event loop,
/// so they run beside an application object.
inline int runHubBenchmarks(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

/// Twelve registered compatible models, as a user who tried several providers has them.
inline std::vector<UserModelEndpoint> registeredModels() {
    std::vector<UserModelEndpoint> models;
    for (int index = 0; index < 12; ++index) {
        UserModelEndpoint model;
        model.id = Uuid::random();
        model.displayName = "Compatible model " + std::to_string(index);
        model.modelID = "model-" + std::to_string(index);
        model.chatCompletionsURL = "https://models.example.com/v1/chat/completions";
        model.baseURL = model.chatCompletionsURL;
        model.credentialReference = SecretReference::environment("MODEL_KEY");
        models.push_back(model);
    }
    return models;
}

}  // namespace tolvarine::bench
