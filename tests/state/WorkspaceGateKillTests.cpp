// A hub killed with SIGKILL while a cross-project gate runs: the gate's process does not outlive it, and
// the relaunch starts nothing by itself and shows the plan paused, its run needing attention.
#include "HelperProcess.hpp"
#include "HubWorld.hpp"

#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

using test::HubWorld;

/// Lines of the fake npm's log: "started <pid>" for each start.
std::vector<std::string> npmStarts(const std::filesystem::path& log) {
    std::vector<std::string> starts;
    if (!std::filesystem::exists(log)) return starts;
    const auto text = test::readFile(log);
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto end = text.find('\n', begin);
        starts.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return starts;
}

bool processEnds(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(WorkspaceGateKillTests, AHubKilledDuringAGateLeavesNoGateRunningAndRelaunchesWithThePlanPaused) {
    HubWorld world;
    const auto project = world.makeRepository("project");
    const auto gated = world.makeFolder("gated");
    const auto log = world.directory.path() / "npm.log";
    // The gate's npm notes its start and waits, as a long test run would.
    world.directory.writeExecutable("npm-bin/npm",
                                    "#!/bin/sh\necho \"started $$\" >> '" + log.string() + "'\nexec sleep 120\n");
    const auto settingsPath = (world.directory.path() / "settings.ini").string();
    {
        test::HelperProcess child(test::builtProgram("state_kill_child"),
                                  {"workspace-gate", project, world.homePath().string(), world.dataPath().string(),
                                   settingsPath, gated, (world.directory.path() / "npm-bin").string()});
        const auto line = child.readLine();
        ASSERT_EQ(line.value_or("(no line)"), "evaluating");
        ASSERT_TRUE(test::processEventsUntil([&] { return npmStarts(log).size() == 1; }));
        child.kill();
        EXPECT_EQ(child.wait(), SIGKILL);
    }
    const auto started = npmStarts(log).front();
    const auto pid = static_cast<pid_t>(std::stol(started.substr(started.find(' ') + 1)));
    EXPECT_TRUE(processEnds(pid)) << "the gate's npm outlived the hub";

    world.environment.currentDirectory = project;
    QSettings settings(QString::fromStdString(settingsPath), QSettings::IniFormat);
    auto hub = WorkbenchViewModel::bootstrap(settings, world.environment, world.platform());
    ASSERT_TRUE(HubWorld::settle(*hub));
    ASSERT_TRUE(hub->state().crossProjectPlan.has_value());
    const auto& plan = *hub->state().crossProjectPlan;
    EXPECT_EQ(plan.status, CrossProjectPlanStatus::needsAttention);
    ASSERT_EQ(plan.effectiveProjectRuns().size(), 1u);
    EXPECT_EQ(plan.effectiveProjectRuns().front().status, CrossProjectProjectRunStatus::needsAttention);
    EXPECT_TRUE(plan.effectiveProjectRuns().front().results().empty());
    // Nothing started by itself.
    EXPECT_EQ(npmStarts(log).size(), 1u);
    EXPECT_EQ(hub->tasks().workerCount(), 0u);
}

}  // namespace
}  // namespace tolvarine
