// The five task-flow panels on one hub: ten hub changes in one turn of the event loop refresh each at most
// once, and no refresh writes to the hub.
#include "PanelWorld.hpp"

#include "panels/LiveClaudeCodeSessionView.hpp"
#include "panels/LiveCodexSessionView.hpp"
#include "panels/RunControlView.hpp"
#include "panels/TaskCapabilityPreflightView.hpp"
#include "panels/TaskControlView.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

TEST(TaskFlowPanelsRefreshTest, TenChangesInOneTurnRefreshEachPanelOnceAndWriteNothing) {
    test::PanelWorld world;
    auto& hub = *world.viewModel;
    const std::vector<PanelView*> panels{
        new TaskControlView(hub, &world.window), new TaskCapabilityPreflightView(hub, &world.window),
        new RunControlView(hub, &world.window), new LiveCodexSessionView(hub, &world.window),
        new LiveClaudeCodeSessionView(hub, &world.window)};
    world.window.show();
    test::processPendingEvents();
    hub.set<WorkbenchField::taskPrompt>("Fix the retry loop");
    for (const PanelView* panel : panels) {
        SCOPED_TRACE(panel->metaObject()->className());
        const auto outcome = test::refreshesAfter(hub, *panel, [&] { test::makeTenChanges(hub); });
        EXPECT_LE(outcome.refreshes, 1);
        EXPECT_EQ(outcome.laterHubChanges, 0);
    }
}

}  // namespace
}  // namespace tolvarine
