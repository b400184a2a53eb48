// Inspecting the 50 managed worktrees of a repository of 10,000 files (each worktree's porcelain status
// and head through the life-cycle manager), beside the command-line reference: `git worktree list`, then
// `git status` in each worktree it lists.
#include "foundation/ProcessRunner.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "orchestration/WorktreeLifecycleManager.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

constexpr int folderCount = 100;
constexpr int filesPerFolder = 100;  // 10,000 files
constexpr int worktreeCount = 50;

// Runs `/usr/bin/env git -C <root> <arguments>`, so git is found on PATH and works in `root`
// without this process changing its own folder. For example, {"add", "-A"} becomes `git -C <root>
// add -A`.
ProcessResult git(const std::filesystem::path& root, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"git", "-C", root.string()});
    ProcessRunOptions options;
    options.outputLimit = 1 << 24;
    options.timeoutSeconds = 600;
    return ProcessRunner().run("/usr/bin/env", arguments, std::nullopt, options);
}

// The repository, and 50 worktrees made by the manager, each with two edited files and one new one, so
// that every status has something to report.
struct WorktreeFarm {
    // The member order matters: `manager` is initialised from `runner`, so `runner` must be
    // declared before it.
    std::filesystem::path root;
    std::shared_ptr<ProcessRunner> runner = std::make_shared<ProcessRunner>();
    WorktreeLifecycleManager manager{runner, SecretRedactor()};
    std::vector<ManagedWorktree> worktrees;

    WorktreeFarm() {
        // The process id keeps the folders of benchmarks running at the same time apart.
        root = std::filesystem::temp_directory_path() / ("tolvarine-worktree-bench-" + std::to_string(::getpid()));
        for (int folder = 0; folder < folderCount; ++folder) {
            const auto directory = root / "src" / ("module" + std::to_string(folder));
            std::filesystem::create_directories(directory);
            for (int file = 0; file < filesPerFolder; ++file) {
                // The temporary stream closes at the end of the statement, so each file is fully
                // written before `git add` reads it.
                std::ofstream(directory / ("file" + std::to_string(file) + ".txt"))
                    << "module " << folder << " file " << file << "\nordinary text of the benchmark\n";
            }
        }
        git(root, {"init", "-q", "-b", "main"});
        // The identity goes into the repository's own configuration, so the commit does not depend
        // on a global one.
        git(root, {"config", "user.name", "bench"});
        git(root, {"config", "user.email", "bench@localhost"});
        git(root, {"add", "-A"});
        git(root, {"commit", "-q", "-m", "base"});
        // The worktrees come after the commit, because they need a base to check out.
        for (int index = 0; index < worktreeCount; ++index) {
            auto worktree = manager.create(manager.plan(Uuid::random(), AgentRole::implementer, root.string()));
            if (worktree.status != ManagedWorktreeStatus::ready) {
                std::cerr << "worktree " << index << ": " << worktree.message << "\n";
                std::abort();
            }
            const std::filesystem::path folder(worktree.path);
            // Both edited files exist in the base commit and are overwritten, while new.txt is
            // untracked, so `git status --porcelain` prints three lines for each worktree.
            std::ofstream(folder / "src/module1/file1.txt") << "edited\n";
            std::ofstream(folder / "src/module2/file2.txt") << "edited\n";
            std::ofstream(folder / "src/new.txt") << "new\n";
            worktrees.push_back(std::move(worktree));
        }
    }
    ~WorktreeFarm() {
        // With an error code `remove_all` reports a failed removal there and does not throw it out
        // of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

const WorktreeFarm& farm() {
    // Built on the first call and shared by both benchmarks. They call it before their timed
    // loops, so the set-up is not measured, nor repeated when the library runs a function again
    // with more iterations.
    static const WorktreeFarm instance;
    return instance;
}

void BM_InspectFiftyWorktrees(benchmark::State& state) {
    const auto& worktrees = farm();
    std::size_t changed = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter shows one pass over the worktrees and not a sum that
        // grows with the iterations.
        changed = 0;
        for (const auto& worktree : worktrees.worktrees) {
            const auto inspected = worktrees.manager.inspect(worktree);
            changed += inspected.changedFiles.size();
        }
        benchmark::DoNotOptimize(changed);
    }
    state.counters["changedFiles"] = static_cast<double>(changed);
}

void BM_GitWorktreeListAndStatusEach(benchmark::State& state) {
    const auto& worktrees = farm();
    std::size_t listed = 0;
    for (auto _ : state) {
        const auto list = git(worktrees.root, {"worktree", "list", "--porcelain"});
        listed = 0;
        for (const auto line : nonEmptyLinePieces(list.stdout)) {
            if (!line.starts_with("worktree ")) continue;
            // "worktree " is 9 characters long, so "worktree /tmp/a" gives "/tmp/a".
            const std::filesystem::path folder(std::string(line.substr(9)));
            // git lists the main working tree too; it is skipped so that only the added worktrees
            // are compared.
            if (folder == worktrees.root) continue;
            auto status = git(folder, {"status", "--porcelain"});
            benchmark::DoNotOptimize(status);
            ++listed;
        }
    }
    state.counters["worktrees"] = static_cast<double>(listed);
}

}  // namespace

// Wall-clock time is used because git works in child processes, whose processor time is not
// counted as this thread's.
BENCHMARK(BM_InspectFiftyWorktrees)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_GitWorktreeListAndStatusEach)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
