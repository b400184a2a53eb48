#include "foundation/ChildReaper.hpp"

#include "ProcessWatch.hpp"
#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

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
    child.signalAll(SIGTERM);
    std::move(child).endGroupBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    EXPECT_TRUE(test::waitUntilNoneRuns({leader, pids.front()}));
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
    EXPECT_FALSE(test::isRunning(leader));
    EXPECT_EQ(::kill(leader, 0), -1);  // Reaped, not a zombie.
}

// An agent runs its tool commands in a session of their own, outside its group: they are ended with it,
// whether the agent waits for the kill or ends at the terminate signal and leaves them behind.
TEST(ChildReaper, DescendantsThatLeftTheGroupEndWithIt) {
    for (const std::string leaderOnTerm : {"trap '' TERM", "trap 'exit 0' TERM"}) {
        SCOPED_TRACE(leaderOnTerm);
        test::TemporaryDirectory directory;
        const auto pidFile = directory.path() / "pids";
        // The tool writes its id once it runs in its own session.
        directory.write("tool", "trap '' TERM; echo $$ > '" + pidFile.string() + "'; exec sleep 297\n");
        auto child =
            ChildProcess::spawn("/bin/sh",
                                {"-c", leaderOnTerm + "; setsid /bin/sh '" + (directory.path() / "tool").string() +
                                           "' & while :; do sleep 0.05; done"},
                                std::nullopt, ChildProcess::Input::nullDevice);
        const auto pids = test::readPids(pidFile, 1);
        ASSERT_EQ(pids.size(), 1u);
        ASSERT_TRUE(test::isRunning(pids.front()));
        ASSERT_NE(::getpgid(pids.front()), child.pid());
        const pid_t leader = child.pid();
        child.signalAll(SIGTERM);
        std::move(child).endGroupBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
        EXPECT_TRUE(test::waitUntilNoneRuns({leader, pids.front()}));
        EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
    }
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
