/*
 * Runs a worker registry and a store writer on real threads and checks what comes back to the GUI
 * thread, in what order, and when it is dropped. The registry tests start work that takes a stop
 * token, hold it behind a promise where the order matters, and process events until the worker
 * count is zero, because results and failures come back through this thread's event loop. The
 * writer tests queue jobs against a temporary SQLite file, then wait by a request, a flush, an
 * awaited read or a close before they count the saved runs.
 */
#include "HubWorld.hpp"

#include "foundation/TaskRun.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace tolvarine {
namespace {

using test::processEventsUntil;

TEST(WorkbenchTasksTests, AResultIsAppliedOnTheGuiThreadInTheGenerationItStartedIn) {
    WorkbenchTasks tasks;
    const auto guiThread = std::this_thread::get_id();
    std::thread::id workerThread;
    std::thread::id applyThread;
    std::optional<int> applied;
    tasks.start<int>(
        [&](std::stop_token) {
            workerThread = std::this_thread::get_id();
            return 42;
        },
        [&](int result) {
            applyThread = std::this_thread::get_id();
            applied = result;
        });
    // The wait has to process events: the result is applied on this thread, so blocking here would
    // hold it up. The value is checked straight afterwards, so the worker count must not reach
    // zero before the result is applied.
    ASSERT_TRUE(processEventsUntil([&] { return tasks.workerCount() == 0; }));
    EXPECT_EQ(applied, 42);
    EXPECT_NE(workerThread, guiThread);
    EXPECT_EQ(applyThread, guiThread);
}

TEST(WorkbenchTasksTests, AResultOfAnEarlierGenerationIsDropped) {
    WorkbenchTasks tasks;
    std::promise<void> release;
    auto released = release.get_future().share();
    bool applied = false;
    tasks.start<int>(
        [released](std::stop_token) {
            released.wait();
            return 1;
        },
        [&](int) { applied = true; });
    // The generation moves on while the worker is still held at its future, so the work starts in
    // the old generation and ends in the new one. Releasing first would leave that order to
    // chance.
    tasks.advanceGeneration();
    release.set_value();
    ASSERT_TRUE(processEventsUntil([&] { return tasks.workerCount() == 0; }));
    // One more round of events after the worker is gone lets a late result show itself, so the
    // check below can't pass just by looking too soon.
    test::processPendingEvents();
    EXPECT_FALSE(applied);
}

TEST(WorkbenchTasksTests, WorkThatThrowsAppliesNothingAndItsThreadIsJoined) {
    WorkbenchTasks tasks;
    bool applied = false;
    // The return type is spelled out because a lambda that just throws is deduced to return void,
    // while this start expects an int.
    tasks.start<int>([](std::stop_token) -> int { throw std::runtime_error("failed"); }, [&](int) { applied = true; });
    ASSERT_TRUE(processEventsUntil([&] { return tasks.workerCount() == 0; }));
    EXPECT_FALSE(applied);
}

// What the operation marked as under way is settled however its work ends: on the GUI thread when it threw (a
// thrown value of any type), never when it gave a result, and not after a switch.
TEST(WorkbenchTasksTests, WorkThatThrowsCallsItsFailureOnTheGuiThreadInItsGeneration) {
    WorkbenchTasks tasks;
    const auto guiThread = std::this_thread::get_id();
    struct Case {
        const char* what;
        std::function<int()> work;
        bool switched;
        // The expected numbers of callback runs: a callback that runs twice fails the case as
        // surely as one that is missed.
        int applied;
        int failed;
    };
    const Case cases[] = {
        {"a result", [] { return 1; }, false, 1, 0},
        {"a standard error", []() -> int { throw std::runtime_error("failed"); }, false, 0, 1},
        {"anything else thrown", []() -> int { throw 7; }, false, 0, 1},
        {"thrown after a switch", []() -> int { throw std::runtime_error("failed"); }, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A promise can be set once, so each case needs its own. The worker stays behind it until
        // the switch, if the case has one, has been made.
        std::promise<void> release;
        auto released = release.get_future().share();
        int applied = 0;
        int failed = 0;
        std::thread::id failedThread;
        tasks.start<int>(
            [&c, released](std::stop_token) {
                released.wait();
                return c.work();
            },
            [&](int) { ++applied; },
            [&] {
                ++failed;
                failedThread = std::this_thread::get_id();
            });
        if (c.switched) tasks.advanceGeneration();
        release.set_value();
        ASSERT_TRUE(processEventsUntil([&] { return tasks.workerCount() == 0; }));
        test::processPendingEvents();
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(failed, c.failed);
        // A failure that did not run leaves a default thread id, which would not match the GUI
        // thread's, so the comparison is made just where one ran.
        if (failed > 0) {
            EXPECT_EQ(failedThread, guiThread);
        }
    }
}

TEST(WorkbenchTasksTests, BusyClaimsAreASetAndEachReleasesOnlyItself) {
    WorkbenchTasks tasks;
    std::vector<bool> announced;
    // Connected without a receiver object, the lambda runs directly inside the emitting call, so
    // no events need processing before the list is read.
    QObject::connect(&tasks, &WorkbenchTasks::busyChanged, [&](bool busy) { announced.push_back(busy); });
    EXPECT_FALSE(tasks.isBusy());
    EXPECT_TRUE(tasks.claim("verification"));
    // The second claim of a held name is refused and not counted, which is why a single release
    // below is enough to free it.
    EXPECT_FALSE(tasks.claim("verification"));
    EXPECT_TRUE(tasks.claim("live turn"));
    tasks.release("verification");
    EXPECT_TRUE(tasks.isBusy());
    EXPECT_TRUE(tasks.isClaimed("live turn"));
    // Releasing a name that is no longer held changes nothing: the other claim keeps the registry
    // busy.
    tasks.release("verification");
    EXPECT_TRUE(tasks.isBusy());
    tasks.release("live turn");
    EXPECT_FALSE(tasks.isBusy());
    // Three claim calls and three releases give two announcements, since the signal follows the
    // change between idle and busy: true at the first claim, false when the last one goes.
    EXPECT_EQ(announced, (std::vector<bool>{true, false}));
}

TEST(WorkbenchTasksTests, CancelAllStopsEveryWorkerAndRegisteredSourceWithoutWaiting) {
    WorkbenchTasks tasks;
    std::atomic<int> stopped{0};
    for (int index = 0; index < 3; ++index) {
        tasks.start<int>(
            [&](std::stop_token stop) {
                while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++stopped;
                return 0;
            },
            [](int) {});
    }
    std::stop_source liveTurn;
    // Copies of a stop source share one stop state, so a request made through the registry is
    // visible in this local source.
    tasks.stopOnCancel(liveTurn);
    tasks.cancelAll();
    // Checked before any events are processed: the stop is requested within cancelAll itself,
    // while the workers are waited for afterwards through the event loop.
    EXPECT_TRUE(liveTurn.stop_requested());
    ASSERT_TRUE(processEventsUntil([&] { return tasks.workerCount() == 0; }));
    EXPECT_EQ(stopped, 3);
}

TEST(WorkbenchTasksTests, TheRegistryStopsAndJoinsItsWorkersWhenItGoes) {
    std::atomic<bool> ended{false};
    bool applied = false;
    {
        // The worker leaves its loop only when asked to stop. Getting past this scope with `ended`
        // set therefore shows that the destructor both requested the stop and waited for the
        // thread.
        WorkbenchTasks tasks;
        tasks.start<int>(
            [&](std::stop_token stop) {
                while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ended = true;
                return 0;
            },
            [&](int) { applied = true; });
    }
    EXPECT_TRUE(ended);
    test::processPendingEvents();
    EXPECT_FALSE(applied);
}

TEST(WorkbenchTasksTests, TheHubsCloseDropsResultsItsWorkersPostedBeforeIt) {
    test::HubWorld world;
    auto hub = world.bootstrap();
    test::HubWorld::settle(*hub);
    bool applied = false;
    // The test processes no events between this start and the close, so the result is still
    // unapplied when the close begins.
    hub->tasks().start<int>([](std::stop_token) { return 1; }, [&](int) { applied = true; });
    // The close waits for the worker, which has posted its result by then; nothing applies it afterwards.
    hub->close();
    test::processPendingEvents();
    EXPECT_FALSE(applied);
}

class WorkbenchStoreWriterTests : public ::testing::Test {
protected:
    // A random id per call keeps the runs distinct, so the tests can check the writes by counting
    // the stored runs.
    TaskRun task(int number) const {
        TaskRun run;
        run.id = Uuid::random();
        run.title = "task " + std::to_string(number);
        run.projectPath = "/tmp/project";
        run.createdAt = test::hubTestTime;
        run.updatedAt = test::hubTestTime;
        return run;
    }

    // Declared before the store, whose path is taken from it; in destruction the store therefore
    // goes first and the directory after it.
    test::TemporaryDirectory directory;
    std::shared_ptr<LocalSQLiteStore> store =
        std::make_shared<LocalSQLiteStore>((directory.path() / "store.sqlite").string());
};

TEST_F(WorkbenchStoreWriterTests, ARequestSeesEveryWriteQueuedBeforeIt) {
    // The writer goes first, as in the hub: nothing it runs may call into a registry that is gone.
    WorkbenchTasks tasks;
    WorkbenchStoreWriter writer(store);
    // The first write is slow: the request behind it must still wait for it and the rest.
    writer.enqueue([&](LocalSQLiteStore& target) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        target.saveTaskRun(task(0));
    });
    for (int number = 1; number < 50; ++number) {
        writer.enqueue([run = task(number)](LocalSQLiteStore& target) { target.saveTaskRun(run); });
    }
    std::optional<std::size_t> seen;
    // A read that failed is recorded as 0, not left empty, so the wait below ends and the count
    // comparison reports the failure.
    auto deliver = tasks.deliverer<std::optional<std::size_t>>(
        [&](std::optional<std::size_t> count) { seen = count.value_or(0); });
    writer.request<std::size_t>([](LocalSQLiteStore& target) { return target.fetchTaskRuns().size(); },
                                [deliver](std::optional<std::size_t> count) { deliver(count); });
    ASSERT_TRUE(processEventsUntil([&] { return seen.has_value(); }));
    // One slow write and the 49 from the loop.
    EXPECT_EQ(seen, 50u);
}

TEST_F(WorkbenchStoreWriterTests, AFailedJobDoesNotStopTheJobsAfterIt) {
    WorkbenchStoreWriter writer(store);
    writer.enqueue([](LocalSQLiteStore&) { throw std::runtime_error("disk full"); });
    // Holds three outcomes apart: empty when the callback never ran, false when it got no result,
    // true when it got one.
    std::optional<bool> failedRequest;
    writer.request<int>([](LocalSQLiteStore&) -> int { throw std::runtime_error("unreadable"); },
                        [&](std::optional<int> result) { failedRequest = result.has_value(); });
    writer.enqueue([run = task(1)](LocalSQLiteStore& target) { target.saveTaskRun(run); });
    // The flush lets the queued jobs finish before this thread reads what the callback and the
    // last write left behind.
    writer.flush();
    EXPECT_EQ(failedRequest, false);
    EXPECT_EQ(store->fetchTaskRuns().size(), 1u);
    EXPECT_EQ(writer.pendingCount(), 0u);
}

TEST_F(WorkbenchStoreWriterTests, AnAwaitedReadWaitsForTheWritesBeforeItAndGivesNothingWhenItFailsOrTheWriterIsClosed) {
    WorkbenchStoreWriter writer(store);
    writer.enqueue([&](LocalSQLiteStore& target) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        target.saveTaskRun(task(0));
    });
    writer.enqueue([run = task(1)](LocalSQLiteStore& target) { target.saveTaskRun(run); });
    EXPECT_EQ(writer.await<std::size_t>([](LocalSQLiteStore& target) { return target.fetchTaskRuns().size(); }), 2u);
    EXPECT_EQ(writer.await<int>([](LocalSQLiteStore&) -> int { throw std::runtime_error("unreadable"); }),
              std::nullopt);
    writer.close();
    // After the close an awaited read has to return at once with nothing; the job's 1 would show
    // that it still ran.
    EXPECT_EQ(writer.await<int>([](LocalSQLiteStore&) { return 1; }), std::nullopt);
}

TEST_F(WorkbenchStoreWriterTests, CloseMakesTheQueuedWritesAndDropsLaterOnes) {
    auto writer = std::make_unique<WorkbenchStoreWriter>(store);
    for (int number = 0; number < 20; ++number) {
        writer->enqueue([run = task(number)](LocalSQLiteStore& target) {
            // The pauses add up to about 40 ms, so most likely there are still writes in the queue
            // when the close is called.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            target.saveTaskRun(run);
        });
    }
    writer->close();
    EXPECT_EQ(store->fetchTaskRuns().size(), 20u);
    writer->enqueue([run = task(99)](LocalSQLiteStore& target) { target.saveTaskRun(run); });
    writer->flush();
    // Destroys a writer that is already closed. The count afterwards must still be 20, so neither
    // the flush nor the destructor brings the late write back.
    writer.reset();
    EXPECT_EQ(store->fetchTaskRuns().size(), 20u);
}

}  // namespace
}  // namespace tolvarine
