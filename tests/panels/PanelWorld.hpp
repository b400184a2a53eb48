// What the panel tests share: the hub over a git project of its own (the hub's test world: a home, a data
// folder, fake agents first on its PATH), a window whose locale the panels inside inherit, and the
// refresh count that every panel's test checks: many hub changes in one turn of the event loop refresh a
// panel at most once, and its refresh calls no setter of the hub.
#pragma once

#include "HubWorld.hpp"

#include "panels/PanelView.hpp"
#include "panels/TurnSlices.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QCoreApplication>
#include <QLocale>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace tolvarine::test {

class PanelWorld {
public:
    PanelWorld() {
        project = hub.makeRepository("panels");
        hub.environment.currentDirectory = project;
        viewModel = hub.bootstrap();
        HubWorld::settle(*viewModel);
        window.setLocale(QLocale(QStringLiteral("en")));
    }
    ~PanelWorld() { viewModel->close(); }

    /// The interface language of the window: "en" or "zh-Hans".
    void setLocale(const char* identifier) { window.setLocale(QLocale(QString::fromLatin1(identifier))); }

    HubWorld hub;
    std::string project;
    std::unique_ptr<WorkbenchViewModel> viewModel;
    /// The panels' window; a panel made with it as parent shows in its locale.
    QWidget window;
};

struct RefreshOutcome {
    /// How often the panel refreshed.
    int refreshes = 0;
    /// Change signals of the hub after the first: a panel that wrote to the hub while it refreshed.
    int laterHubChanges = 0;
};

/// Lets the panels out of sight refresh and the panels build the cards they left to later turns, and lays them out.
inline void waitForPanelCards() {
    EXPECT_TRUE(
        QTest::qWaitFor([] { return !PanelView::refreshesWaiting() && !TurnBudget::panels()->pending(); }, 30000))
        << "refreshes or cards still to come";
    for (int turn = 0; turn < 2; ++turn) QCoreApplication::processEvents();
}

/// Runs `changes` within one turn of the event loop, then lets the hub's change signal of that turn, and all
/// it caused (the cards built in later turns too), run; counts the panel's refreshes and the hub's further change
/// signals.
inline RefreshOutcome refreshesAfter(WorkbenchViewModel& hub, const PanelView& panel,
                                     const std::function<void()>& changes) {
    processPendingEvents();
    int emitted = 0;
    const auto connection = QObject::connect(&hub, &WorkbenchViewModel::changed, [&] { ++emitted; });
    const int before = panel.refreshCount();
    changes();
    for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
    waitForPanelCards();
    QObject::disconnect(connection);
    return {panel.refreshCount() - before, std::max(0, emitted - 1)};
}

/// Ten changes of fields that panels show, the same field several times among them, some ending where
/// they began: the prompt, the status line and the busy flag.
inline void makeTenChanges(WorkbenchViewModel& hub) {
    const std::string prompt = hub.state().taskPrompt;
    for (int step = 1; step <= 4; ++step) hub.set<WorkbenchField::taskPrompt>(prompt + std::string(step, '!'));
    for (int step = 1; step <= 3; ++step) hub.set<WorkbenchField::statusMessage>("Step " + std::to_string(step));
    const bool busy = hub.state().isBusy;
    hub.set<WorkbenchField::isBusy>(!busy);
    hub.set<WorkbenchField::isBusy>(busy);
    hub.set<WorkbenchField::taskPrompt>(prompt);
}

}  // namespace tolvarine::test
