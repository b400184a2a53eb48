#include "foundation/ChildReaper.hpp"

#include "ProcessWatch.hpp"
#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <signal.h>

using namespace tolvarine;

namespace {

TEST(ChildReaper, KillsAGroupThatOutlivesItsGraceAndReapsTheLeader) {
    test::TemporaryDirectory directory;
    const auto pidFile = directory.path() / "pids";
    auto child = ChildProcess::spawn(
        "/bin/sh",
        {"-c", "trap '' TERM; (trap '' TERM; sleep 300) & echo $! > '" + pidFile.string() + "'; exec sleep 300"},
        std::nullopt, ChildProcess::Input::nullDevice);
    const auto pids = test::readPids(pidFile, 1);
    ASSERT_EQ(pids.size(), 1u);
    const pid_t leader = child.pid();
    child.signalGroup(SIGTERM);
    std::move(child).endGroupBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    EXPECT_TRUE(test::waitUntilNoneRuns({leader, pids.front()}));
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
    EXPECT_FALSE(test::isRunning(leader));
    EXPECT_EQ(::kill(leader, 0), -1);  // Reaped, not a zombie.
}

TEST(ChildReaper, AGroupThatEndsByItselfIsNotWaitedFor) {
    auto child = ChildProcess::spawn("/bin/sh", {"-c", "exit 0"}, std::nullopt, ChildProcess::Input::nullDevice);
    // A deadline far away: the reaper is idle as soon as the child has ended and been reaped.
    std::move(child).endGroupBy(std::chrono::steady_clock::now() + std::chrono::hours(1));
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
}

TEST(ChildReaper, DestroyingAnUnreapedChildEndsItsGroup) {
    pid_t leader = -1;
    {
        auto child = ChildProcess::spawn("/bin/sleep", {"300"}, std::nullopt, ChildProcess::Input::nullDevice);
        leader = child.pid();
    }
    EXPECT_TRUE(test::waitUntilNoneRuns({leader}));
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
}

}  // namespace
