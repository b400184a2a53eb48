#include "foundation/ChildProcess.hpp"

#include "ProcessWatch.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/ChildReaper.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "TestPaths.hpp"

using namespace tolvarine;

namespace {

bool waitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits for the child to end and reaps it; its status.
std::int32_t reap(ChildProcess& child) {
    while (true) {
        if (const auto status = child.reapIfExited()) return *status;
        pollfd ended{child.processDescriptor.get(), POLLIN, 0};
        ::poll(&ended, 1, 100);
    }
}

}  // namespace

// The workbench dies without running any code (killed, or crashing): the agent it started, the agent's
// background command in its group, and the tool commands in sessions of their own (one whose parent still
// runs, one whose parent has ended, and what a tool started) all end with it. The agent was started from a
// worker thread, which may have ended long before. What an agent that ended by itself left behind runs on
// while the workbench runs, and ends with it too, also when the workbench ends normally.
TEST(ChildProcess, NothingOutlivesTheWorkbench) {
    struct Case {
        const char* mode;
        // The agent ends by itself after starting everything, and what it left behind keeps running.
        bool agentEnds;
        // The signal the workbench dies of (SIGABRT dumps core, as a crash does); 0: it ends normally.
        int death;
    };
    for (const auto& [mode, agentEnds, death] :
         {Case{"child", false, SIGKILL}, Case{"child", true, SIGKILL}, Case{"runner", false, SIGKILL},
          Case{"runner", true, SIGKILL}, Case{"child", false, SIGABRT}, Case{"runner", true, 0}}) {
        SCOPED_TRACE(std::string(mode) + (agentEnds ? ", the agent ends first" : "") + ", the workbench ends by " +
                     (death == 0 ? "itself" : strsignal(death)));
        test::TemporaryDirectory directory;
        const auto pidFile = (directory.path() / "pids").string();
        const auto ready = directory.path() / "ready";
        const std::string quiet = " </dev/null >/dev/null 2>&1";
        const std::string agent = "echo $$ >> '" + pidFile + "'; sleep 300" + quiet + " & echo $! >> '" + pidFile +
                                  "'; setsid /bin/sh -c 'sleep 300 & echo $! >> \"" + pidFile + "\"; exec sleep 300'" +
                                  quiet + " & echo $! >> '" + pidFile + "'; (setsid sleep 300" + quiet +
                                  " & echo $! >> '" + pidFile + "'); while [ $(wc -l < '" + pidFile +
                                  "') -lt 5 ]; do sleep 0.01; done; " + (agentEnds ? "exit 0" : "wait");
        std::vector<std::string> arguments = {mode, agent, ready.string()};
        if (death == 0) arguments.push_back("exit");
        auto standIn = ChildProcess::spawn(test::builtProgram("../support/workbench_stand_in"), arguments, std::nullopt,
                                           ChildProcess::Input::nullDevice);
        const auto pids = test::readPids(pidFile, 5);
        ASSERT_EQ(pids.size(), 5u);
        ASSERT_TRUE(waitForFile(ready));
        if (death != 0) {
            // A guard that took the end of the thread that started it for the workbench's would end them now.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (std::size_t index = agentEnds ? 1 : 0; index < pids.size(); ++index) {
                EXPECT_TRUE(test::isRunning(pids[index])) << "process " << index << " ended before the workbench";
            }
            ::kill(standIn.pid(), death);
        }
        EXPECT_EQ(reap(standIn), death);
        EXPECT_TRUE(test::waitUntilNoneRuns(pids));
        for (const pid_t pid : pids) {
            if (test::isRunning(pid)) ::kill(pid, SIGKILL);
        }
    }
}

// The guard between the workbench and the child is invisible to callers: the child leads its own group,
// and ending it by a signal reads as that signal.
TEST(ChildProcess, TheChildLeadsItsGroupAndItsEndIsItsOwn) {
    test::TemporaryDirectory directory;
    const auto pidFile = directory.path() / "pids";
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 300"},
                                     std::nullopt, ChildProcess::Input::nullDevice);
    const auto pids = test::readPids(pidFile, 1);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(pids.front(), child.pid());
    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    EXPECT_FALSE(child.reapIfExited().has_value());
    child.signalAll(SIGTERM);
    EXPECT_EQ(reap(child), SIGTERM);
    EXPECT_FALSE(test::isRunning(pids.front()));
    // Its guard reaps it once told, and is reaped in turn.
    child = ChildProcess();
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
    EXPECT_EQ(::kill(pids.front(), 0), -1);  // Reaped, not a zombie.
}
