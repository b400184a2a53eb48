// A hub killed with SIGKILL while it saves its whole state leaves a store that opens, passes SQLite's
// integrity check and holds each save whole or not at all; the next launch restores it without a crash,
// and nothing the killed hub recorded as running comes back as running. Each iteration kills a real
// child process, from outside after a random number of saves and a random delay, or from inside after a
// random number of SQLite steps.
#include "HelperProcess.hpp"
#include "StoredProject.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include "TestPaths.hpp"

#ifndef TOLVARINE_STATE_SAVE_CRASH_ITERATIONS
#define TOLVARINE_STATE_SAVE_CRASH_ITERATIONS 24
#endif

namespace tolvarine {
namespace {

using test::StoredProjectWorld;

bool stopped(CodexAppServerTranscriptStatus status) {
    return status != CodexAppServerTranscriptStatus::idle && status != CodexAppServerTranscriptStatus::running;
}

/// Nothing of the restored state, nor of its rows in the store, claims to be running.
void expectNothingRunning(const WorkbenchViewModel& hub, LocalSQLiteStore& stored) {
    const auto& state = hub.state();
    if (state.executionRun) {
        EXPECT_NE(state.executionRun->status, TraceStatus::running);
        const auto runs = stored.fetchExecutionRuns();
        const auto row = std::find_if(runs.begin(), runs.end(),
                                      [&](const ExecutionRun& run) { return run.id() == state.executionRun->id(); });
        ASSERT_NE(row, runs.end());
        EXPECT_NE(row->status, TraceStatus::running);
    }
    for (const auto& checkpoint : state.taskCheckpoints) EXPECT_NE(checkpoint.state, PlannedTaskState::running);
    for (const auto& checkpoint : stored.fetchTaskCheckpoints()) {
        if (checkpoint.taskID == state.taskRun.id) {
            EXPECT_NE(checkpoint.state, PlannedTaskState::running);
        }
    }
    if (state.goalPlanRevision) {
        for (const auto& task : state.goalPlanRevision->tasks) EXPECT_NE(task.state, PlannedTaskState::running);
    }
    if (state.appServerTranscript) {
        EXPECT_TRUE(stopped(state.appServerTranscript->status));
    }
    if (state.claudeCodeTranscript) {
        EXPECT_NE(state.claudeCodeTranscript->status, ClaudeCodeSessionStatus::running);
        EXPECT_NE(state.claudeCodeTranscript->status, ClaudeCodeSessionStatus::idle);
    }
    for (const auto& session : state.externalAgentSessionArchive) EXPECT_TRUE(stopped(session.status()));
    for (const auto& session : stored.fetchExternalAgentSessions()) EXPECT_TRUE(stopped(session.status()));
    if (state.supervisorSnapshot) {
        for (const auto& item : state.supervisorSnapshot->queueItems) {
            EXPECT_NE(item.state, SupervisorQueueItemState::queued);
            EXPECT_NE(item.state, SupervisorQueueItemState::dispatching);
        }
    }
    if (state.crossProjectPlan) {
        EXPECT_NE(state.crossProjectPlan->status, CrossProjectPlanStatus::running);
    }
}

TEST(WorkbenchSaveCrashSoak, AHubKilledWhileSavingLeavesAStoreThatRestoresWithNothingRunning) {
    StoredProjectWorld world;
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::vector<std::string> arguments{world.project, world.homePath().string(), world.dataPath().string(),
                                             (world.directory.path() / "child-settings.ini").string()};
    std::int64_t savesSeen = 0;
    for (int iteration = 0; iteration < TOLVARINE_STATE_SAVE_CRASH_ITERATIONS; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        if (iteration % 3 == 2) {
            // From inside: somewhere among the SQLite steps of the launch's restore and its first saves.
            auto withDeath = arguments;
            withDeath.insert(withDeath.end(), {"--die-after-steps",
                                               std::to_string(std::uniform_int_distribution<long>(1, 5'000)(random))});
            test::HelperProcess child(test::builtProgram("state_save_crash_child"), withDeath);
            while (const auto line = child.readLine()) {
                ASSERT_TRUE(line->starts_with("saved")) << *line;
                ++savesSeen;
            }
            EXPECT_EQ(child.wait(), SIGKILL);
        } else {
            test::HelperProcess child(test::builtProgram("state_save_crash_child"), arguments);
            const auto saves = std::uniform_int_distribution<int>(1, 6)(random);
            for (int save = 0; save < saves; ++save) {
                const auto line = child.readLine();
                ASSERT_TRUE(line && line->starts_with("saved")) << line.value_or("(no line)");
                ++savesSeen;
            }
            // Somewhere in the next save.
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30'000)(random)));
            child.kill();
            EXPECT_EQ(child.wait(), SIGKILL);
        }

        EXPECT_EQ(test::RawDatabase(world.databasePath()).integrityCheck(), "ok");
        auto hub = world.start();
        ASSERT_TRUE(hub->hasStore()) << hub->state().stateStoreErrorMessage.value_or("");
        EXPECT_TRUE(hub->unloadedFields().empty());
        const auto stored = world.openStore();
        expectNothingRunning(*hub, *stored);
        // The task saved last is one the child made, whole: its title names a round.
        if (savesSeen > 0) {
            EXPECT_TRUE(hub->state().taskRun.title.starts_with("round ")) << hub->state().taskRun.title;
        }
    }
    EXPECT_GT(savesSeen, 0);
}

}  // namespace
}  // namespace tolvarine
