// A machine of its own for a state hub under test: a home folder, a data folder for the stores, a
// settings file, logging fake agents first on the PATH the hub is given, a fixed clock, an in-memory
// keychain and a process runner that notes every command. Nothing of the test process's own environment
// is read or changed.
#pragma once

#include "FakeProgram.hpp"
#include "FixedClock.hpp"
#include "InMemoryKeychainStore.hpp"
#include "RecordingProcessRunner.hpp"
#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>
#include "TestPaths.hpp"

namespace tolvarine::test {

/// 2026-03-01T09:30:15.250Z: a moment with a fraction of a second, which the hub must not keep.
inline const Date hubTestTime = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9} +
                                std::chrono::minutes{30} + std::chrono::seconds{15} + std::chrono::milliseconds{250};

/// Runs `condition` between turns of the event loop until it holds; false after `timeout`, which only ends a
/// wait that would never end: a sanitizer build on a machine whose every core is busy can take many seconds
/// over a git command or a worker's step.
inline bool processEventsUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}

/// Lets every queued call of the current turn run (the hub's change signal among them).
inline void processPendingEvents() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

/// The real process runner, noting every command; the runs of commands that name a held folder wait
/// until the folder is let go, whatever their stop token says, as a slow step that ends all the same.
class HeldProcessRunner final : public ProcessRunning {
public:
    using ProcessRunning::run;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        {
            std::unique_lock lock(m_mutex);
            auto command = arguments;
            command.insert(command.begin(), executable);
            m_commands.push_back(command);
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !namesHeldFolder(arguments); });
        }
        return m_real.run(executable, arguments, workingDirectory, options, std::move(stop));
    }

    void hold(const std::string& folder) {
        const std::lock_guard lock(m_mutex);
        m_held.insert(folder);
    }
    void letGo(const std::string& folder) {
        {
            const std::lock_guard lock(m_mutex);
            m_held.erase(folder);
        }
        m_changed.notify_all();
    }
    void letGoAll() {
        {
            const std::lock_guard lock(m_mutex);
            m_held.clear();
        }
        m_changed.notify_all();
    }
    /// Waits until a command naming the folder has started (and is held); false after 20 s.
    bool waitForCommandIn(const std::string& folder) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& command : m_commands) {
                if (std::find(command.begin(), command.end(), folder) != command.end()) return true;
            }
            return false;
        });
    }
    std::vector<std::vector<std::string>> commands() const {
        const std::lock_guard lock(m_mutex);
        return m_commands;
    }

private:
    bool namesHeldFolder(const std::vector<std::string>& arguments) const {
        for (const auto& argument : arguments) {
            if (m_held.contains(argument)) return true;
        }
        return false;
    }

    ProcessRunner m_real;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_held;
    std::vector<std::vector<std::string>> m_commands;
};

class HubWorld {
public:
    HubWorld()
        : m_settings(std::make_unique<QSettings>(QString::fromStdString((directory.path() / "settings.ini").string()),
                                                 QSettings::IniFormat)) {
        std::filesystem::create_directories(homePath());
        std::filesystem::create_directories(dataPath());
        std::filesystem::create_directories(workPath());
        const auto bin = (directory.path() / "bin").string();
        const std::string codexLog = agentLogPath().string();
        directory.writeExecutable("bin/codex",
                                  "#!/bin/sh\n"
                                  "export FAKE_CODEX_LOG='" +
                                      codexLog +
                                      "'\n"
                                      "if [ \"$1\" = app-server ] && [ \"$2\" = --listen ]; then\n"
                                      "  exec '" +
                                      test::supportDirectory() +
                                      "/fake-codex-app-server' \"$@\"\n"
                                      "fi\n"
                                      "exec '" +
                                      test::supportDirectory() + "/fake-codex-cli' \"$@\"\n");
        directory.writeExecutable("bin/claude", "#!/bin/sh\nexport FAKE_CLAUDE_LOG='" + codexLog + "'\nexec '" +
                                                    test::supportDirectory() + "/fake-claude' \"$@\"\n");
        // gh keeps its posted reviews in a folder of the world's and takes the behaviour a test sets.
        std::filesystem::create_directories(gitHubStatePath());
        directory.writeExecutable("bin/gh", "#!/bin/sh\nexport FAKE_GH_LOG='" + codexLog + "' FAKE_GH_STATE='" +
                                                gitHubStatePath().string() + "'\nexport FAKE_GH_BEHAVIOUR=\"$(cat '" +
                                                gitHubBehaviourPath().string() + "' 2>/dev/null)\"\nexec '" +
                                                test::supportDirectory() + "/fake-gh' \"$@\"\n");
        environment.variables = {
            {"HOME", homePath().string()},
            {"PATH", bin + ":/usr/local/bin:/usr/bin:/bin"},
            {"XDG_DATA_HOME", dataPath().string()},
        };
        environment.homeDirectory = homePath().string();
        environment.currentDirectory = workPath().string();
    }

    TemporaryDirectory directory;
    WorkbenchEnvironment environment;
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(hubTestTime);
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    std::shared_ptr<HeldProcessRunner> runner = std::make_shared<HeldProcessRunner>();
    /// The one HTTP transport of the hub's services (the capability research's probes among them).
    std::shared_ptr<CloudSyncHTTPTransport> httpTransport = std::make_shared<CurlCloudSyncTransport>();

    QSettings& settings() { return *m_settings; }
    std::filesystem::path homePath() const { return directory.path() / "home"; }
    std::filesystem::path dataPath() const { return directory.path() / "data"; }
    /// The folder the hub's process "runs in" unless a test says otherwise.
    std::filesystem::path workPath() const { return directory.path() / "work"; }
    /// The fake gh's folder of what persists between its calls.
    std::filesystem::path gitHubStatePath() const { return directory.path() / "gh-state"; }
    std::filesystem::path gitHubBehaviourPath() const { return directory.path() / "gh-behaviour"; }
    /// The FAKE_GH_BEHAVIOUR words of the fake gh's later calls.
    void setGitHubBehaviour(const std::string& words) const { directory.write("gh-behaviour", words); }
    /// One line per start of a fake agent or gh.
    std::filesystem::path agentLogPath() const { return directory.path() / "agents.log"; }
    std::string agentLog() const {
        return std::filesystem::exists(agentLogPath()) ? readFile(agentLogPath()) : std::string();
    }

    WorkbenchPlatform platform() const {
        return WorkbenchPlatform{clock, keychain, [runner = runner] { return runner; }, httpTransport};
    }

    /// A git repository with one commit at `name` under the world's folder.
    std::string makeRepository(const std::string& name) const {
        const auto folder = directory.path() / "projects" / name;
        const auto make = [&name](const std::filesystem::path& into) { makeRepositoryAt(into, name); };
        // A new folder gets a copy of the repository made once per name in this process; one that a test
        // filled first gets its files committed as they are.
        if (std::filesystem::exists(folder)) {
            make(folder);
        } else {
            copyOfTemplate("hub repository " + name, folder, make);
        }
        return folder.string();
    }
    /// The repository of makeRepository(name), at `folder`.
    static void makeRepositoryAt(const std::filesystem::path& folder, const std::string& name) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "README.md", std::ios::binary) << "# " << name << "\n";
        gitOutput(folder, {"init", "-q", "-b", "main"});
        gitOutput(folder, {"add", "-A"});
        gitOutput(folder, {"-c", "user.name=Hub Tester", "-c", "user.email=hub@example.invalid", "-c",
                           "commit.gpgsign=false", "commit", "-q", "--no-verify", "-m", "start"});
    }
    /// A plain folder at `name` under the world's folder.
    std::string makeFolder(const std::string& name) const {
        const auto folder = directory.path() / "projects" / name;
        std::filesystem::create_directories(folder);
        return folder.string();
    }

    std::unique_ptr<WorkbenchViewModel> bootstrap() {
        return WorkbenchViewModel::bootstrap(settings(), environment, platform());
    }
    /// The same, with the standard services changed by `adjust` first (a preflight runner of its own).
    std::unique_ptr<WorkbenchViewModel> bootstrap(const std::function<void(WorkbenchServiceArguments&)>& adjust) {
        const auto completed = platform().completed();
        auto arguments = WorkbenchServiceArguments::standard(environment, completed);
        adjust(arguments);
        auto start = WorkbenchViewModel::startValues(WorkbenchViewModel::defaultProjectPath(settings(), environment),
                                                     wholeSeconds(clock->now()));
        return std::make_unique<WorkbenchViewModel>(std::move(start), std::move(arguments), settings(), environment,
                                                    completed);
    }

    /// Switches the hub to `folder` and waits for the project's store and records to arrive.
    static bool switchProject(WorkbenchViewModel& hub, const std::string& folder) {
        hub.selectProject(folder);
        return processEventsUntil([&] { return !hub.isLoadingProject(); });
    }

    /// Waits until the hub's workers have all ended and their results were applied or dropped.
    static bool settle(WorkbenchViewModel& hub) {
        const bool ended = processEventsUntil([&] { return hub.tasks().workerCount() == 0; });
        processPendingEvents();
        return ended;
    }

private:
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace tolvarine::test
