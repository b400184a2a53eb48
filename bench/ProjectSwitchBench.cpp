// A switch to a large project as the user makes it: the real main window (Qt's offscreen platform unless another is
// set) on a small project, a click on the large project's row in the sidebar, then every GUI-thread step until the
// window is at rest: the hub's call, the project's records arriving from the store, every panel's refresh and the
// cards, rows and lines the panels build in later turns, with their layouts and drawing. The large project's store
// holds the state benchmark's large state (200 tasks, 700 runs, 500 traces, 1,000 knowledge cards, 200 sessions,
// 300 plan revisions) and, for the task it restores, the records of the panels' benchmark (an active plan of 50
// tasks, so a coding plan of 50 slices, a ledger of 20 decisions and 20 gates, a brief, a run of 500 events, a
// trace of 50 spans, 7 update proposals and 12 registered models). Reports the longest single GUI-thread step, the
// longest gap of the 1 ms probe (limit 16 ms: the window must never freeze), and the time from the click until
// everything is shown, as the median and the worst of the runs, each run a switch back to the small project first.
#include "LargePanelState.hpp"
#include "SettledSteps.hpp"
#include "WorkbenchBenchWorld.hpp"

#include "store/SaveBatch.hpp"
#include "window/ProjectListModel.hpp"
#include "window/SidebarView.hpp"
#include "window/TolvarineApp.hpp"
#include "window/WorkbenchView.hpp"
#include "window/WorkbenchWindow.hpp"

#include <QApplication>
#include <QListView>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

constexpr int runs = 9;

/// The panels' records, saved as the newest task of the large project: the one its restore shows.
void fillPanelRecords() {
    auto& bench = world();
    const auto project = bench.large.string();
    auto opening = WorkbenchViewModel::makeStore(project, bench.environment.applicationSupportRoot());
    auto task = test::storedTask(project, "Ship the upload retries", test::fixtureTime + std::chrono::hours(24 * 365));
    task.roles = {AgentRole::chief, AgentRole::planner, AgentRole::implementer, AgentRole::reviewer,
                  AgentRole::docsChecker};
    LargeState records = makeLargeState(task.id, 1);
    // Active: the restore makes the coding plan of its tasks.
    records.revision = test::chainRevision(task.id, 50, PlanRevisionState::active);
    records.brief.id = Uuid::random();
    records.brief.taskID = task.id;
    records.ledger.id = Uuid::random();
    records.ledger.taskID = task.id;
    records.ledger.briefID = records.brief.id;
    opening.store->saveBatch([&](SaveBatch& batch) {
        batch.saveTaskRun(task);
        batch.saveContextPack(records.pack);
        batch.savePlanRevision(records.revision);
        for (std::size_t index = 0; index < records.proposals.size(); ++index) {
            batch.saveTaskUpdateProposal(test::proposalAgainst(records.revision));
        }
        for (const auto& model : records.models) batch.saveUserModelEndpoint(model);
        batch.saveProjectChiefBrief(records.brief);
        batch.saveChiefDecisionLedger(records.ledger);
        batch.saveExecutionRun(records.run);
        batch.saveEvalTrace(records.trace);
    });
    for (const auto& event : records.events) opening.store->appendExecutionEvent(event);
}

/// Clicks the sidebar's row of `project`.
void clickProject(WorkbenchWindow& window, const std::string& project) {
    QListView* list = window.view()->sidebar()->projectList();
    const auto* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(ProjectListModel::PathRole).toString().toStdString() != project) continue;
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
        return;
    }
    std::fprintf(stderr, "project_switch_bench: no row for %s\n", project.c_str());
    std::exit(1);
}

void report(const char* name, std::vector<double> samples, const char* unit) {
    std::sort(samples.begin(), samples.end());
    std::printf("%-58s median %9.1f %s  worst %9.1f %s\n", name, samples[samples.size() / 2], unit, samples.back(),
                unit);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    auto& bench = world();
    fillLargeStore();
    fillPanelRecords();
    // The projects the sidebar lists, as Claude Code remembers them.
    std::ofstream(fs::path(bench.environment.homeDirectory) / ".claude.json")
        << R"({"projects":{")" << bench.first.string() << R"(":{},")" << bench.large.string() << R"(":{}}})";

    TolvarineApp app(*bench.settings, bench.environment, bench.platform);
    app.show();
    app.mainWindow().resize(1920, 1080);
    if (!QTest::qWaitForWindowExposed(&app.mainWindow())) return 1;
    auto& hub = app.viewModel();
    const auto atRest = [&] { return hub.isLoadingProject() || hub.tasks().workerCount() > 0; };
    settledAfter([] {}, std::chrono::milliseconds(300), atRest);

    std::vector<double> longest;
    std::vector<double> longestPass;
    std::vector<double> longestCPU;
    std::vector<double> untilShown;
    std::vector<double> busyCPU;
    std::vector<double> steps;
    for (int run = 0; run < runs; ++run) {
        settledAfter([&] { clickProject(app.mainWindow(), bench.first.string()); }, std::chrono::milliseconds(300),
                     atRest);
        const SettledSteps settled = settledAfter([&] { clickProject(app.mainWindow(), bench.large.string()); },
                                                  std::chrono::milliseconds(300), atRest, true);
        if (hub.state().goalPlanRevision == std::nullopt || hub.state().goalPlanRevision->tasks.size() != 50) {
            std::fprintf(stderr, "project_switch_bench: the large project's plan was not restored\n");
            return 1;
        }
        longest.push_back(settled.longestGap);
        longestPass.push_back(settled.longestStep);
        longestCPU.push_back(settled.longestStepCPU);
        untilShown.push_back(settled.untilShown);
        busyCPU.push_back(settled.busyCPU);
        steps.push_back(settled.steps);
    }
    std::printf("A click on the large project in the sidebar, until the window is at rest (%d runs):\n", runs);
    report("  longest single GUI-thread step, 1 ms probe (limit 16 ms)", longest, "ms");
    report("  the longest pass of the event loop with work", longestPass, "ms");
    report("  the same, the GUI thread's processor time", longestCPU, "ms");
    report("  from the click until everything is shown", untilShown, "ms");
    report("  the GUI thread's processor time in all the steps", busyCPU, "ms");
    report("  GUI-thread steps with work", steps, "  ");
    app.mainWindow().close();
    return 0;
}
