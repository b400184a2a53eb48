// A test fixture with a state hub on a git project of its own: started and settled before each test, and
// at its end waited for until its workers ended.
#pragma once

#include "HubWorld.hpp"

#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace tolvarine::test {

class HubTest : public ::testing::Test {
protected:
    /// The project's policy: secrets are never written, and a push asks first.
    static constexpr const char* projectPolicy =
        R"({"version":1,"rules":[)"
        R"({"id":"no-secrets","effect":"deny","actions":["localWrite"],"pathPatterns":["secrets/**"],)"
        R"("explanation":"Secrets are not written."},)"
        R"({"id":"push-asks","effect":"requireApproval","actions":["remoteGitPush"],"explanation":"Pushes are approved."}]})";

    void SetUp() override {
        // A project with a policy of its own, committed with it: its hash binds manifests and plans.
        world.directory.write("projects/project/.tolvarine/policy.json", projectPolicy);
        project = world.makeRepository("project");
        world.environment.currentDirectory = project;
        start();
        ASSERT_TRUE(hub->state().projectPolicy.document.has_value())
            << hub->state().projectPolicy.errorMessage.value_or("");
    }
    void TearDown() override {
        if (hub) {
            EXPECT_TRUE(HubWorld::settle(*hub));
        }
        world.runner->letGoAll();
    }

    /// The platform the hub is started on: the world's, whose store calls fail while `failStoreCalls` names
    /// them.
    virtual WorkbenchPlatform platform() {
        auto made = world.platform();
        made.storeCallCheck = [failing = m_failing](std::string_view operation) {
            const std::lock_guard lock(failing->mutex);
            if (failing->operations.contains(std::string(operation))) throw std::runtime_error("database is locked");
        };
        return made;
    }

    /// The store calls (by operation, as WorkbenchPlatform::storeCallCheck names them) that fail from now on
    /// with "database is locked", in the running hub too; none lets every call through again.
    void failStoreCalls(std::set<std::string> operations) {
        const std::lock_guard lock(m_failing->mutex);
        m_failing->operations = std::move(operations);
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
    std::string project;
    std::unique_ptr<WorkbenchViewModel> hub;

private:
    struct FailingCalls {
        std::mutex mutex;
        std::set<std::string> operations;
    };
    std::shared_ptr<FailingCalls> m_failing = std::make_shared<FailingCalls>();
};

}  // namespace tolvarine::test
