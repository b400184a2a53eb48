// The cross-project panel of the orchestration workspace on the GUI thread, offscreen, over a hub with a roster of
// 50 projects (each with gates, most waiting for the one before) and a plan of 50 runs with gate results. It times:
// the schedule of a 40-project roster as the hub works it out; the panel's first showing of the 50 rows; its refresh
// after one inspection landed, after a dependency was toggled (a new roster, so a new schedule), after a status line
// (which leaves the roster and the schedule alone) and after one run of the plan changed; and one keystroke in a
// roster row's artifact field with the refresh it causes. Prints the median and the worst of each. The first showings
// of the rows and of the plan are timed as the longest single step of the GUI thread (a 1 ms probe) and as the time
// until every row is shown and laid out.
#include "AsTheProgram.hpp"
#include "GuiGapProbe.hpp"
#include "GuiStepSamples.hpp"
#include "WorkbenchBenchWorld.hpp"

#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "orchestration/CrossProjectPromptContract.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkspaceController.hpp"
#include "window/AnchoredScrollArea.hpp"
#include "window/CrossProjectPlanBlock.hpp"
#include "window/CrossProjectRosterRow.hpp"
#include "window/CrossProjectRunRow.hpp"
#include "window/CrossProjectSection.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

constexpr int rosterSize = 50;

/// `count` inspected projects, each waiting for the one before (every fifth starts a chain of its own), each with
/// a build preset and an artifact gate.
std::vector<OrchestrationProject> roster(int count) {
    std::vector<OrchestrationProject> projects;
    for (int index = 0; index < count; ++index) {
        OrchestrationProject project;
        project.id = Uuid::random();
        project.displayName = "service-" + std::to_string(index);
        project.path = "/home/developer/projects/" + project.displayName;
        project.version = "1." + std::to_string(index) + ".0";
        project.available = index % 17 != 16;
        project.gitStatus = " M Sources/Module" + std::to_string(index) + "/Upload.swift";
        project.message = "Git project ready; " + std::to_string(index % 3) + " documentation issue(s).";
        std::vector<Uuid> dependencies;
        if (index % 5 != 0) dependencies.push_back(projects.back().id);
        project.dependencyProjectIDs = dependencies;
        project.completionGates = std::vector<CrossProjectCompletionGate>{
            {Uuid::random(), CrossProjectCompletionGateKind::swiftBuild, std::nullopt},
            {Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact, ".build/release/Service"}};
        projects.push_back(std::move(project));
    }
    return projects;
}

/// A needs-attention plan over the roster, each run with two gate results, one failed.
CrossProjectOrchestrationPlan plan(const WorkbenchViewModel& hub, const std::vector<OrchestrationProject>& projects) {
    CrossProjectOrchestrationPlan made;
    made.id = Uuid::random();
    made.taskID = hub.state().taskRun.id;
    made.status = CrossProjectPlanStatus::needsAttention;
    made.maxParallelism = 4;
    made.taskPromptFingerprint = hub.services().crossProjectPromptContract.fingerprint(hub.state().taskPrompt);
    std::vector<CrossProjectProjectRun> runs;
    for (const auto& project : projects) {
        made.projectIDs.push_back(project.id);
        CrossProjectProjectRun run;
        run.projectID = project.id;
        run.wave = static_cast<std::int64_t>(runs.size() / 4 + 1);
        run.status = CrossProjectProjectRunStatus::needsAttention;
        run.message = "Completion gate failed: Swift Build \u2014 error: cannot find 'Backoff' in scope";
        run.completionGates = project.completionGates;
        std::vector<CrossProjectGateResult> results;
        for (const auto& gate : *project.completionGates) {
            CrossProjectGateResult result;
            result.gateID = gate.id;
            result.kind = gate.kind;
            result.status = gate.kind == CrossProjectCompletionGateKind::swiftBuild
                                ? CrossProjectGateResultStatus::failed
                                : CrossProjectGateResultStatus::passed;
            result.summary = "error: cannot find 'Backoff' in scope (Sources/Upload/Retry.swift:42)";
            results.push_back(std::move(result));
        }
        run.gateResults = std::move(results);
        run.gateAttempts = std::vector<CrossProjectGateAttempt>(1);
        runs.push_back(std::move(run));
    }
    made.projectRuns = std::move(runs);
    return made;
}

/// The time from a change of the hub to the panel at rest: its refresh, the layouts that asks for (posted for a
/// later turn), the drawing, and the rows and lines the panel builds in later turns. With `longestSteps`, the
/// longest single GUI-thread step of those turns too.
template <typename Change>
double timed(const CrossProjectSection& section, Change&& change, std::vector<double>* longestSteps = nullptr) {
    GuiGapProbe probe;
    if (longestSteps != nullptr) probe.start();
    const auto start = SteadyClock::now();
    change();
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    while (section.buildingRows()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double taken = milliseconds(SteadyClock::now() - start);
    if (longestSteps != nullptr) {
        probe.stop();
        longestSteps->push_back(probe.longestUntilStopped());
    }
    return taken;
}

/// A first showing: the longest single GUI-thread step from the change until `shown()` holds (every row shown, and
/// the schedule's lines too) and three more turns laid the rows out, and the time until then.
struct FirstShowing {
    double longestStep = 0;
    double untilShown = 0;
};

template <typename Change>
FirstShowing firstShowing(Change&& change, const std::function<bool()>& shown) {
    GuiGapProbe probe;
    probe.start();
    const auto start = SteadyClock::now();
    change();
    while (!shown()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    const double until = milliseconds(SteadyClock::now() - start);
    probe.stop();
    return {probe.longestUntilStopped(), until};
}

template <typename Row>
bool allVisible(const std::vector<Row*>& rows, std::size_t count) {
    if (rows.size() != count) return false;
    for (const auto* row : rows) {
        if (!row->isVisible()) return false;
    }
    return true;
}

void reportShowing(const char* name, const FirstShowing& showing) {
    std::printf("%-62s longest step %8.3f ms  until shown %8.3f ms  (limit 16 ms a step)\n", name, showing.longestStep,
                showing.untilShown);
}

/// A change whose panel builds over several turns: its time until at rest holds the waits between them, so only its
/// longest single step has a limit.
void reportUntilAtRest(const char* name, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("%-62s median %8.3f ms  worst %8.3f ms  (over all its turns, %zu runs)\n", name,
                samples[samples.size() / 2], samples.back(), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    bench::drawAsTheProgramDoes();
    auto& bench = world();
    auto hub = WorkbenchViewModel::bootstrap(*bench.settings, bench.environment, bench.platform);
    settle(*hub);
    hub->set<WorkbenchField::taskPrompt>("Ship the upload retry across the services");
    const int runs = 40;

    // The schedule alone, as the panel asks the hub for it.
    std::vector<double> schedule;
    hub->set<WorkbenchField::orchestrationProjects>(roster(40));
    QCoreApplication::processEvents();
    for (int run = 0; run < runs; ++run) {
        const auto start = SteadyClock::now();
        const auto made = hub->workspace().crossProjectDependencySchedule();
        schedule.push_back(milliseconds(SteadyClock::now() - start));
        if (made.waves.empty()) return 1;
    }
    hub->set<WorkbenchField::orchestrationProjects>({});
    QCoreApplication::processEvents();

    // The workspace in a scrolling column, as in the window.
    WorkbenchDialogs dialogs;
    AnchoredScrollArea window;
    auto* view = new WorkspaceOrchestrationView(*hub, dialogs);
    window.setWidget(view);
    window.setWidgetResizable(true);
    window.resize(900, 1000);
    window.show();
    for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();

    auto projects = roster(rosterSize);
    auto* section = view->crossProject();
    const auto rosterShowing =
        firstShowing([&] { hub->set<WorkbenchField::orchestrationProjects>(projects); },
                     [&] { return allVisible(section->rosterRows(), rosterSize) && !section->buildingRows(); });

    std::vector<double> inspection;
    std::vector<double> dependency;
    std::vector<double> dependencySteps;
    std::vector<double> statusLine;
    for (int run = 0; run < runs; ++run) {
        auto& inspected = projects[static_cast<std::size_t>(run * 7 % rosterSize)];
        inspected.message = "Git project ready; " + std::to_string(run) + " documentation issue(s).";
        inspection.push_back(timed(*section, [&] { hub->set<WorkbenchField::orchestrationProjects>(projects); }));
        auto& waiting = projects[static_cast<std::size_t>(run * 3 % rosterSize)];
        dependency.push_back(timed(
            *section, [&] { hub->workspace().toggleOrchestrationDependency(waiting.id, projects[rosterSize - 1].id); },
            &dependencySteps));
        projects = hub->state().orchestrationProjects;
        statusLine.push_back(
            timed(*section, [&] { hub->set<WorkbenchField::statusMessage>("Step " + std::to_string(run)); }));
    }
    const int computed = section->scheduleComputations();
    for (int run = 0; run < 5; ++run) {
        timed(*section, [&] { hub->set<WorkbenchField::statusMessage>("Again " + std::to_string(run)); });
    }
    if (section->scheduleComputations() != computed) return 1;

    auto shownPlan = plan(*hub, projects);
    const auto planShowing = firstShowing(
        [&] { hub->set<WorkbenchField::crossProjectPlan>(shownPlan); },
        [&] { return allVisible(section->planBlock()->runRows(), rosterSize) && !section->buildingRows(); });
    std::vector<double> oneRun;
    std::vector<double> oneRunSteps;
    for (int run = 0; run < runs; ++run) {
        auto& changed = (*shownPlan.projectRuns)[static_cast<std::size_t>(run % rosterSize)];
        changed.message = "Manual completion-gate recheck is running. " + std::to_string(run);
        oneRun.push_back(timed(
            *section, [&] { hub->set<WorkbenchField::crossProjectPlan>(shownPlan); }, &oneRunSteps));
    }

    auto* editor = section->rosterRows()[rosterSize / 2]->artifactField()->editor();
    window.ensureWidgetVisible(editor);
    editor->setFocus();
    QCoreApplication::processEvents();
    std::vector<double> keystrokes;
    for (int run = 0; run < runs; ++run) {
        keystrokes.push_back(
            timed(*section, [&] { QTest::keyClick(editor, run % 2 == 0 ? Qt::Key_A : Qt::Key_Backspace); }));
    }

    report("schedule of a 40-project roster", schedule, 5);
    reportShowing("50-project roster: first showing of the rows", rosterShowing);
    report("50-project roster: refresh after one inspection landed", inspection, 16);
    reportUntilAtRest("50-project roster: a dependency toggled, until at rest", dependency);
    report("  the same, its longest single GUI step", dependencySteps, 16);
    report("50-project roster: refresh after a status line", statusLine, 16);
    reportShowing("plan of 50 runs: first showing", planShowing);
    report("plan of 50 runs: refresh after one run changed", oneRun, 16);
    report("  the same, its longest single GUI step", oneRunSteps, 16);
    report("one keystroke in a roster artifact field, with its refresh", keystrokes, 16);
    hub->close();
    return 0;
}
