// Start-up of the real program until a user can work in its window, end to end: from the spawn until the program
// says it drew its first frame ready for use (the project's records shown, the header's buttons enabled, the views
// of the first screen built), beside a minimal Qt program that shows one empty QMainWindow on the same platform
// (minimal_qt_window) until its first frame. The two are started in turn (A B A B) so that a machine whose speed
// drifts slows both alike: the minimum and median of each and of their ratio, the peak memory, and the medians of
// the phases the program reports itself (bootstrap of the hub, building the windows, the first frame, the first
// frame ready for use). Three starts:
// - the first start: an empty home, started in the home folder, so that the program writes its sample project
//   (with three git runs) and opens it;
// - a later start with an empty store: a git project, started in its folder;
// - a later start with a large state: the same with 1,000 review comments, 500 archived agent sessions, 30
//   worktrees and 20 roster projects in the project's store, and a large catalog file of known projects in the
//   home folder.
// Every pair has a fresh home of its own.
//
// It needs an X server and is meant to run on two cores:
//   taskset -c 6,7 xvfb-run -a build/release/bench/startup_bench [--runs N] [--program PATH] [--reference PATH]
//                                                               [--only first|empty|large]
//
// --program measures another build of the workbench (the one of a branch beside that of main, say) against the
// same reference; --reference measures against another program in place of the minimal window (another build of
// the workbench, to compare two builds A B A B); --only measures one of the three starts. Besides the medians it
// prints the 95% interval of the median of the pairs' ratios and of their differences (distribution-free, from
// the order of the pairs' values): a change is clear of the noise when the interval of the difference excludes
// zero.
#include "foundation/Dates.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/SessionBus.hpp"
#include "orchestration/ManagedWorktree.hpp"
#include "orchestration/OrchestrationProject.hpp"
#include "review/DiffReviewComment.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "store/LocalSQLiteStore.hpp"
#include "store/LocalStateStoreLocator.hpp"

#include "SpawnedMeasure.hpp"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

using namespace tolvarine;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
    /// End to end, and the peak memory.
    bench::Measure measure;
    double bootstrap = 0;
    double build = 0;
    double firstExpose = 0;
    double ready = 0;
};

enum class Start { first, emptyStore, largeState };

void git(const fs::path& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"git", "-C", folder.string()});
    ProcessRunOptions options;
    options.timeoutSeconds = 60;
    ProcessRunner().run("/usr/bin/env", arguments, std::nullopt, options);
}

void makeRepository(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "README.md") << "# " << folder.filename().string() << "\n";
    git(folder, {"init", "-q", "-b", "main"});
    git(folder, {"add", "-A"});
    git(folder, {"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "-c", "commit.gpgsign=false",
                 "commit", "-q", "--no-verify", "-m", "start"});
}

/// A home with its settings and data folders, removed at exit, and the folder the programs start in: a git project,
/// or for a first start the home folder itself.
struct Machine {
    fs::path root;
    fs::path home;
    fs::path project;
    /// Where the programs start, and the folder the workbench must say it shows.
    fs::path startFolder;
    fs::path shownFolder;

    Machine(const std::string& name, Start start) {
        root = fs::temp_directory_path() / ("tolvarine-startup-bench-" + std::to_string(::getpid()) + "-" + name);
        home = root / "home";
        project = root / "projects/workbench";
        fs::create_directories(home / ".config");
        fs::create_directories(home / ".local/share");
        if (start == Start::first) {
            startFolder = home;
            shownFolder = home / ".local/share/Tolvarine/sample-project";
        } else {
            makeRepository(project);
            startFolder = project;
            shownFolder = project;
        }
    }
    ~Machine() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

/// The large state: what the store will hold after a long use, and a large catalog of known projects.
void seedLargeState(const Machine& machine) {
    const auto now = wholeSeconds(currentDate());
    const auto location =
        LocalStateStoreLocator().prepareDatabase(machine.project.string(), (machine.home / ".local/share").string());
    LocalSQLiteStore store(location.databaseURL);
    const auto task = Uuid::random();
    for (int index = 0; index < 1000; ++index) {
        DiffReviewComment comment;
        comment.id = Uuid::random();
        comment.taskID = task;
        comment.file = "src/module" + std::to_string(index % 40) + ".cpp";
        comment.line = index + 1;
        comment.side = DiffReviewCommentSide::newSide;
        comment.message = "Check the bounds of this loop before the release (" + std::to_string(index) + ").";
        comment.createdAt = now;
        store.saveDiffReviewComment(comment);
    }
    const SystemClock clock;
    for (int index = 0; index < 500; ++index) {
        ExternalAgentSession session(Uuid::random(), task, std::nullopt, std::nullopt, "agent " + std::to_string(index),
                                     AgentRole::implementer, machine.project.string(), std::nullopt,
                                     "thread-" + std::to_string(index), std::nullopt, 3, now, now, clock);
        store.saveExternalAgentSession(session);
    }
    for (int index = 0; index < 30; ++index) {
        ManagedWorktree worktree;
        worktree.id = Uuid::random();
        worktree.taskID = task;
        worktree.projectRoot = machine.project.string();
        worktree.path = (machine.root / "worktrees" / std::to_string(index)).string();
        worktree.branchName = "tolvarine/bench-" + std::to_string(index);
        worktree.changedFiles = {"src/a.cpp", "src/b.cpp"};
        worktree.createdAt = now;
        worktree.updatedAt = now;
        store.saveManagedWorktree(worktree);
    }
    for (int index = 0; index < 20; ++index) {
        const auto folder = machine.root / "projects" / ("roster-" + std::to_string(index));
        makeRepository(folder);
        OrchestrationProject project;
        project.id = Uuid::random();
        project.path = folder.string();
        project.displayName = folder.filename().string();
        project.gitStatus = std::string(OrchestrationProject::notInspectedStatus);
        project.message = std::string(OrchestrationProject::addedMessage);
        project.createdAt = now;
        project.updatedAt = now;
        store.saveOrchestrationProject(project);
    }
    // The catalog of a busy Claude Code user: 2,000 projects, each with a history of prompts.
    std::ofstream catalog(machine.home / ".claude.json");
    catalog << "{\"projects\":{";
    for (int index = 0; index < 2000; ++index) {
        if (index > 0) catalog << ",";
        catalog << "\"" << (machine.root / "projects" / ("known-" + std::to_string(index))).string()
                << "\":{\"history\":[";
        for (int entry = 0; entry < 10; ++entry) {
            if (entry > 0) catalog << ",";
            catalog << "{\"display\":\"Refactor the parser and keep its tests green, entry " << entry << "\"}";
        }
        catalog << "],\"allowedTools\":[]}";
    }
    catalog << "}}";
}

/// One start of `program` in the machine's start folder until it says it was shown; `phased`: the program is the
/// workbench, which reports its phases (--timing) and must say it shows the machine's folder.
Run startOnce(const std::string& program, const Machine& machine, bool phased) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        if (variable.starts_with("HOME=") || variable.starts_with("XDG_CONFIG_HOME=") ||
            variable.starts_with("XDG_DATA_HOME=")) {
            continue;
        }
        variables.push_back(variable);
    }
    variables.push_back("HOME=" + machine.home.string());
    variables.push_back("XDG_CONFIG_HOME=" + (machine.home / ".config").string());
    variables.push_back("XDG_DATA_HOME=" + (machine.home / ".local/share").string());
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{program, "--quit-after-expose", "--timing"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    int errors[2];
    // A failure is thrown, not an exit: the homes made for the runs are removed on the way out.
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, machine.startFolder.c_str());
    const auto started = Clock::now();
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        throw std::runtime_error(std::string("could not start ") + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    ::close(errors[1]);

    std::string stdoutText;
    std::string stderrText;
    std::optional<double> shown;
    pollfd fds[2] = {{output[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, 30'000) <= 0) break;
        for (auto& fd : fds) {
            if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            const auto read = ::read(fd.fd, buffer, sizeof buffer);
            if (read <= 0) {
                ::close(fd.fd);
                fd.fd = -1;
                --open;
                continue;
            }
            (fd.fd == output[0] ? stdoutText : stderrText).append(buffer, static_cast<std::size_t>(read));
            if (!shown && stdoutText.find("tolvarine: shown ") != std::string::npos) {
                shown = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const std::regex phases(
        R"(bootstrap_ms=([0-9.]+) build_ms=([0-9.]+) first_expose_ms=([0-9.]+) ready_ms=([0-9.]+))");
    std::smatch match;
    const bool wrongFolder =
        phased && stdoutText.find("tolvarine: shown " + machine.shownFolder.string() + "\n") == std::string::npos;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !shown || wrongFolder ||
        (phased && !std::regex_search(stderrText, match, phases))) {
        throw std::runtime_error("a start-up of " + program + " failed:\n" + stdoutText + stderrText);
    }
    Run run{{*shown / 1000.0, static_cast<double>(usage.ru_maxrss) / 1024.0}};
    if (phased) {
        run.bootstrap = std::stod(match[1]);
        run.build = std::stod(match[2]);
        run.firstExpose = std::stod(match[3]);
        run.ready = std::stod(match[4]);
    }
    return run;
}

/// The distribution-free 95% interval of the median of `values`: the order statistics k and n + 1 - k, with k the
/// largest rank at which fewer than k of n values fall below the median with a chance of at most 2.5% (for n = 9,
/// the 2nd and 8th; for n = 15, the 4th and 12th). Fewer than 6 values give their whole range.
std::pair<double, double> medianInterval(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = static_cast<int>(values.size());
    // P(Binomial(n, 1/2) <= j), summed term by term.
    double term = std::pow(0.5, n);
    double below = 0;
    int k = 1;
    for (int j = 0; j < n; ++j) {
        below += term;
        if (below > 0.025) break;
        k = j + 1;
        term = term * (n - j) / (j + 1);
    }
    k = std::min(k, (n + 1) / 2);
    return {values[static_cast<std::size_t>(k - 1)], values[static_cast<std::size_t>(n - k)]};
}

void measure(const std::string& name, const std::string& program, const std::string& reference, Start start, int runs) {
    std::vector<Run> results;
    // A machine of its own for each program: a reference that is the workbench too would otherwise leave its
    // sample project, its store and its settings to the other.
    std::unique_ptr<Machine> referenceMachine;
    std::unique_ptr<Machine> machine;
    const auto comparison = bench::alternated(
        runs, [&] { return startOnce(reference, *referenceMachine, false).measure; },
        [&] {
            results.push_back(startOnce(program, *machine, true));
            return results.back().measure;
        },
        [&](int run) {
            // Fresh homes for each pair: the store, the settings and the caches of a run are not reused.
            referenceMachine.reset();
            machine.reset();
            const auto home = std::to_string(static_cast<int>(start)) + "-" + std::to_string(run);
            referenceMachine = std::make_unique<Machine>(home + "-a", start);
            machine = std::make_unique<Machine>(home + "-b", start);
            if (start == Start::largeState) {
                seedLargeState(*referenceMachine);
                seedLargeState(*machine);
            }
            // The setup's own aftermath (its git processes' exits, the new files' writeback) passes before the
            // pair starts: it would slow whichever program starts first.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
    referenceMachine.reset();
    machine.reset();
    bench::printHeads(name + " (" + std::to_string(runs) + " pairs)");
    const std::string referenceName = reference == TOLVARINE_REFERENCE_PROGRAM
                                          ? std::string("minimal Qt window, first frame")
                                          : "reference, " + fs::path(reference).filename().string();
    bench::printComparison(referenceName, "workbench, until ready for use", comparison);
    std::vector<double> ratios;
    std::vector<double> differences;
    for (std::size_t run = 0; run < comparison.ours.runs.size(); ++run) {
        const double ours = comparison.ours.runs[run].seconds;
        const double theirs = comparison.reference.runs[run].seconds;
        ratios.push_back(ours / theirs);
        differences.push_back((ours - theirs) * 1000.0);
    }
    const auto [ratioLow, ratioHigh] = medianInterval(ratios);
    const auto [differenceLow, differenceHigh] = medianInterval(differences);
    std::printf("  95%% interval of the median: ratio %.2fx to %.2fx, difference %+.1f ms (%+.1f to %+.1f ms)\n",
                ratioLow, ratioHigh, bench::median(differences), differenceLow, differenceHigh);
    const auto of = [&](double Run::*field) {
        std::vector<double> values;
        for (const auto& run : results) values.push_back(run.*field);
        return bench::median(values);
    };
    std::printf(
        "  workbench's phases (medians): bootstrap %.1f ms, windows %.1f ms, first frame %.1f ms, then ready "
        "for use %.1f ms\n",
        of(&Run::bootstrap), of(&Run::build), of(&Run::firstExpose), of(&Run::ready));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::string program = TOLVARINE_PROGRAM;
    std::string reference = TOLVARINE_REFERENCE_PROGRAM;
    std::string only;
    for (int index = 1; index < argc; ++index) {
        const std::string option(argv[index]);
        if (option == "--help" || option == "-h") {
            std::printf(
                "startup_bench [--runs N] [--program PATH] [--reference PATH] [--only first|empty|large]\n"
                "  Starts the workbench and a reference program in turn (A B A B), N pairs a start (7), under an X\n"
                "  server: the first start from an empty home, a later start with an empty store, and one with a\n"
                "  large state (--only: that one alone). --program: the workbench to measure (this build's);\n"
                "  --reference: the program it is compared with (the minimal Qt window; another build of the\n"
                "  workbench compares two builds). Prints the medians, the 95%% interval of the median ratio and\n"
                "  difference, and the workbench's own phases.\n");
            return 0;
        }
        if (index + 1 >= argc) break;
        if (option == "--runs") runs = std::max(1, std::atoi(argv[index + 1]));
        if (option == "--program") program = argv[index + 1];
        if (option == "--reference") reference = argv[index + 1];
        if (option == "--only") only = argv[index + 1];
    }
    if (!only.empty() && only != "first" && only != "empty" && only != "large") {
        std::fprintf(stderr, "startup_bench: --only takes first, empty or large\n");
        return 1;
    }
    // Started from each run's own folder: a path relative to this one would be looked up there.
    program = std::filesystem::absolute(program).string();
    reference = std::filesystem::absolute(reference).string();
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "startup_bench needs an X server: run it under xvfb-run -a\n");
        return 1;
    }
    // Held until the end, as a desktop session's own clients hold its display. An X server that loses its last
    // client resets itself (Xvfb does, by default), rebuilding its keymap while the next program starts: each
    // start of the workbench, which follows the reference's exit, paid for that reset.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> display(xcb_connect(nullptr, nullptr),
                                                                               &xcb_disconnect);
    if (xcb_connection_has_error(display.get()) != 0) {
        std::fprintf(stderr, "startup_bench could not connect to the X server of DISPLAY\n");
        return 1;
    }
    // Both programs meet the same session bus. Without one, the workbench starts none (as the program does for
    // itself), while the reference's Qt would launch a bus daemon at every start, slowing the reference the
    // ratios are taken against, and leave it running.
    tolvarine::SessionBus::preventLaunchWhenUnreachable();
    try {
        if (only.empty() || only == "first") {
            measure("first start (sample project written)", program, reference, Start::first, runs);
        }
        if (only.empty() || only == "empty")
            measure("later start, empty store", program, reference, Start::emptyStore, runs);
        if (only.empty() || only == "large")
            measure("later start, large state", program, reference, Start::largeState, runs);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
