// The world of the benchmarks that run agent turns of the state hub: a home, a data folder, a git project
// and the fake app-server on the PATH playing one script, all of one run, removed at the end.
#pragma once

#include "EmptyKeychain.hpp"
#include "FixedClock.hpp"
#include "LiveTurnFixtures.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/Json.hpp"
#include "foundation/ProcessRunner.hpp"
#include "state/WorkbenchEnvironment.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "TestPaths.hpp"

namespace tolvarine::bench {

struct FakeCodexWorld {
    std::filesystem::path root;
    std::filesystem::path project;
    std::unique_ptr<QSettings> settings;
    WorkbenchEnvironment environment;

    /// `name` tells the worlds of one run apart; the fake plays `script` in every turn.
    FakeCodexWorld(const std::string& name, const Json& script)
        : root(std::filesystem::temp_directory_path() /
               ("tolvarine-agent-bench-" + std::to_string(::getpid()) + "-" + name)),
          project(root / "project") {
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "bin");
        std::ofstream(project / "README.md") << "# project\n";
        git({"init", "-q", "-b", "main"});
        git({"add", "-A"});
        git({"-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", "base"});
        const auto scriptPath = root / "script.json";
        std::ofstream(scriptPath) << json::dump(script);
        const auto codex = root / "bin/codex";
        std::ofstream(codex) << "#!/bin/sh\nexec '" + test::supportDirectory() + "/fake-codex-app-server' --script '"
                             << scriptPath.string() << "' \"$@\"\n";
        ::chmod(codex.c_str(), 0755);
        settings =
            std::make_unique<QSettings>(QString::fromStdString((root / "settings.ini").string()), QSettings::IniFormat);
        environment.variables = {{"HOME", (root / "home").string()},
                                 {"PATH", (root / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
                                 {"XDG_DATA_HOME", (root / "data").string()}};
        environment.homeDirectory = (root / "home").string();
        environment.currentDirectory = project.string();
    }
    /// The hub of this world on `clock`, with real processes, started and with its task ready for a live turn.
    std::unique_ptr<WorkbenchViewModel> startHub(std::shared_ptr<test::FixedClock> clock) const {
        const WorkbenchPlatform platform{std::move(clock), std::make_shared<EmptyKeychain>(),
                                         [] { return std::make_shared<ProcessRunner>(); },
                                         std::make_shared<CurlCloudSyncTransport>()};
        auto hub = WorkbenchViewModel::bootstrap(*settings, environment, platform);
        while (hub->tasks().workerCount() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        test::prepareLiveTurn(*hub, project.string());
        return hub;
    }

    ~FakeCodexWorld() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    FakeCodexWorld(const FakeCodexWorld&) = delete;
    FakeCodexWorld& operator=(const FakeCodexWorld&) = delete;

private:
    void git(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"git", "-C", project.string()});
        ProcessRunOptions options;
        options.timeoutSeconds = 60;
        ProcessRunner().run("/usr/bin/env", arguments, std::nullopt, options);
    }
};

}  // namespace tolvarine::bench
