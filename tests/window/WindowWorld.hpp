// The workbench as the program builds it (preferences, update checker, hub, windows) on a machine of its
// own: the hub's test world (home, data folder, settings file, fake agents first on the PATH it is given)
// and an update service on a loopback port.
#pragma once

#include "HubWorld.hpp"
#include "LoopbackHTTPServer.hpp"
#include "PipelineRecords.hpp"
#include "TaskFlowRecords.hpp"
#include "UpdateManifests.hpp"

#include "interface/UserInterfacePreferences.hpp"
#include "panels/TurnSlices.hpp"
#include "state/TaskPipelineController.hpp"
#include "window/AnchoredScrollArea.hpp"
#include "window/CrossProjectSection.hpp"
#include "window/ExternalAgentSection.hpp"
#include "window/ExternalSessionHistory.hpp"
#include "window/TolvarineApp.hpp"
#include "window/WorkbenchView.hpp"
#include "window/WorkbenchWindow.hpp"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace tolvarine::test {

class WindowWorld {
public:
    WindowWorld()
        : server([this](const auto&) {
              CannedHTTPResponse response;
              // Without the leading "v": the alert adds it.
              response.body = availableManifest("0.38.0");
              response.delay = serverDelay;
              return response;
          }) {
        project = hub.makeRepository("workbench");
        hub.environment.currentDirectory = project;
    }
    ~WindowWorld() { stop(); }

    /// Builds the application (shows nothing).
    TolvarineApp& start() {
        TolvarineAppOptions options;
        if (withUpdateService) options.manifestURL = server.url("/updates/latest.json");
        app = std::make_unique<TolvarineApp>(hub.settings(), hub.environment, hub.platform(), options);
        return *app;
    }

    /// Closes and destroys the application, giving the application its own look back.
    void stop() {
        if (!app) return;
        app->preferences().setAppearance(UserInterfaceAppearance::system);
        app->preferences().setLanguage(UserInterfaceLanguage::english);
        app.reset();
    }

    std::chrono::milliseconds serverDelay{0};
    /// False: the application as this build makes it, without an update service.
    bool withUpdateService = true;
    HubWorld hub;
    std::string project;
    LoopbackHTTPServer server;
    std::unique_ptr<TolvarineApp> app;
};

/// What the window tests share: the world, the application's parts, and waiting for the hub.
class WindowFixture : public testing::Test {
protected:
    /// Builds and shows the workbench (and gives it the keyboard when `active`); waits for the start-up's
    /// roster inspection unless told not to.
    TolvarineApp& start(bool settled = true, bool active = false) {
        auto& app = world.start();
        app.show();
        if (!active) app.mainWindow().resize(1400, 900);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app.mainWindow()));
        // The views below the first screen are built over the turns after the first frame.
        EXPECT_TRUE(processEventsUntil([&app] { return app.mainWindow().view()->column()->complete(); }));
        processPendingEvents();
        if (active) {
            app.mainWindow().activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&app.mainWindow()));
        }
        if (settled) HubWorld::settle(app.viewModel());
        return app;
    }
    WorkbenchViewModel& hub() { return world.app->viewModel(); }
    WorkbenchWindow& window() { return world.app->mainWindow(); }
    /// Scrolls the detail column to `widget`, as a user who works in it sees it (a view out of sight refreshes in
    /// later turns).
    void bringIntoSight(QWidget& widget) {
        view().detail()->ensureWidgetVisible(&widget);
        QCoreApplication::processEvents();
    }
    WorkbenchView& view() { return *window().view(); }
    /// The hub settled, and the agent cards, history rows, cross-project rows and panel cards that are built over
    /// turns all built.
    void settle() {
        HubWorld::settle(hub());
        QTest::qWait(20);
        const auto building = [this] {
            if (TurnBudget::panels()->pending()) return true;
            for (auto* section : window().findChildren<ExternalAgentSection*>()) {
                if (section->buildingCards() || section->history()->buildingRows()) return true;
            }
            for (auto* section : window().findChildren<CrossProjectSection*>()) {
                if (section->buildingRows()) return true;
            }
            return false;
        };
        // Nothing left to build for a few turns in a row (a refresh still queued may leave cards to later turns),
        // and the layouts the last slice asked for made.
        int quiet = 0;
        EXPECT_TRUE(processEventsUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            quiet = building() ? 0 : quiet + 1;
            return quiet >= 3;
        }));
    }

    /// The research approved and a fresh context: a plan may be proposed.
    void approveResearchAndContext() {
        storeResearch(hub(), true);
        const auto& state = hub().state();
        hub().set<WorkbenchField::contextPack>(
            boundContextPack(state.taskRun, world.project, state.taskPrompt, state.projectPolicy.policyHash));
    }

    /// The research approved, a fresh context and an active plan: the model-call gate passes.
    void passModelCallGate() {
        approveResearchAndContext();
        const auto type = hub().state().taskRun.taskType;
        if (type == TaskType::implementation || type == TaskType::release) {
            hub().pipeline().proposeGoalDrivenPlan();
            hub().pipeline().activateGoalPlan();
        }
        settle();
        ASSERT_TRUE(hub().pipeline().requireApprovedCapabilityPreflight()) << hub().state().statusMessage;
    }

    WindowWorld world;
};

}  // namespace tolvarine::test
