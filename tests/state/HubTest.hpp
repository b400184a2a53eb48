// A test fixture with a state hub on a git project of its own: started and settled before each test, and
// at its end waited for until its workers ended.
#pragma once

#include "HubWorld.hpp"

#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace tolvarine::test {

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        project = world.makeRepository("project");
        world.environment.currentDirectory = project;
        start();
    }
    void TearDown() override {
        if (hub) {
            EXPECT_TRUE(HubWorld::settle(*hub));
        }
        world.runner->letGoAll();
    }

    /// The platform the hub is started on: the world's, with `storeCallCheck`.
    virtual WorkbenchPlatform platform() {
        auto made = world.platform();
        made.storeCallCheck = storeCallCheck;
        return made;
    }

    /// Starts (or starts again, as after a relaunch) the hub on the project and lets its start-up settle.
    void start() {
        hub.reset();
        hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform());
        ASSERT_TRUE(HubWorld::settle(*hub));
    }

    /// Lets the store writer finish what was queued, and its answers reach the hub.
    void drainStore() {
        hub->storeWriter()->flush();
        processPendingEvents();
    }

    /// A connection of the test's own to the hub's store.
    LocalSQLiteStore reread() const { return LocalSQLiteStore(hub->storeWriter()->path()); }

    TaskPipelineController& pipeline() { return hub->pipeline(); }

    HubWorld world;
    /// Fails chosen store calls of the hubs started from now on (see WorkbenchPlatform::storeCallCheck).
    std::function<void(std::string_view)> storeCallCheck;
    std::string project;
    std::unique_ptr<WorkbenchViewModel> hub;
};

}  // namespace tolvarine::test
