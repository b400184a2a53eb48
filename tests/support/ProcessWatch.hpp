// Looks at processes by id, for tests that check that nothing a run started is left running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvarine::test {

/// True while the process exists and is not a zombie (an orphaned zombie may never be reaped here).
bool isRunning(pid_t pid);

/// Waits until none of `pids` is running, at most `timeout`; true when that happened.
bool waitUntilNoneRuns(const std::vector<pid_t>& pids, std::chrono::milliseconds timeout = std::chrono::seconds(20));

/// The process ids written one per line to `file` (as a shell does with `echo $! >> file`), waiting up
/// to `timeout` for at least `count` of them.
std::vector<pid_t> readPids(const std::filesystem::path& file, std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));

/// The running processes (zombies left out) whose argument vector is exactly `arguments`.
std::vector<pid_t> processesRunning(const std::vector<std::string>& arguments);

/// The running processes (zombies left out) whose environment holds `entry` ("NAME=value") exactly: with a
/// variable of a value of its own, every process a program started, and what those started in turn.
std::vector<pid_t> processesWithEnvironmentEntry(const std::string& entry);

/// Waits up to `grace` for the processes whose environment holds `entry` to end, and kills those still running
/// then. For a scratch home that is about to be removed: a program still shutting down in it (a cancelled
/// turn's, in its grace before the kill) would write into the folder being removed and leave it half there,
/// and outlive the test.
void endProcessesWithEnvironmentEntry(const std::string& entry,
                                      std::chrono::milliseconds grace = std::chrono::seconds(10));

}  // namespace tolvarine::test
