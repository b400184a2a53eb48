// The panels of the second group on a hub with a large state (500 traces of 50 spans in the store, 200
// knowledge cards, a plan of 50 tasks, 8 routes and 12 registered models, a run of 500 events, a brief, a
// ledger of 20 decisions and 20 gates and a coding plan of 50 slices; the benchmark's argument multiplies every
// list): one refresh of all nine panels (knowledge, plan revision, checks, coding plan, model routing, role board,
// advanced capabilities, chief brief, ledger) when every field they show changed in one turn, and of each view
// alone, timed from the change (the records reaching the hub, one step) until the panels are at rest (the cards they
// build in later turns included), with the longest single GUI-thread step, the longest gap of the 1 ms probe (limit
// 16 ms); and the two exports with the longest GUI-thread step while their text is made and written, against their
// whole time. The panels stand in a scrolling column of 1100 × 900 as in the window.
#include "AsTheProgram.hpp"
#include "LargePanelState.hpp"
#include "SettledSteps.hpp"
#include "WorkbenchBenchWorld.hpp"

#include "PlanFixtures.hpp"
#include "StateRecords.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "panels/AdvancedCapabilitiesView.hpp"
#include "panels/ChiefAgentBriefView.hpp"
#include "panels/ChiefDecisionLedgerView.hpp"
#include "panels/KnowledgeAndPlanView.hpp"
#include "panels/ModelRoutingView.hpp"
#include "panels/MultiAgentCodingPlanView.hpp"
#include "panels/RoleBoardView.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "planning/PlanReconciliation.hpp"
#include "state/TaskPipelineController.hpp"
#include "window/AnchoredScrollArea.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <utility>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

constexpr int traceCount = 500;
constexpr int spansPerTrace = 50;

/// The hub of the first bench project with the large state in memory and 500 traces of 50 spans in its store.
WorkbenchViewModel& largeHub() {
    static std::unique_ptr<WorkbenchViewModel> hub = [] {
        auto& bench = world();
        auto made = WorkbenchViewModel::bootstrap(*bench.settings, bench.environment, bench.platform);
        settle(*made);
        const auto taskID = made->state().taskRun.id;
        made->storeWriter()->enqueue([taskID](LocalSQLiteStore& store) {
            store.saveBatch([&](SaveBatch& batch) {
                for (int index = 0; index < traceCount; ++index)
                    batch.saveEvalTrace(test::storedTrace(taskID, spansPerTrace));
            });
        });
        drain(*made);
        return made;
    }();
    return *hub;
}

/// The records of the next change: those of the scale's first, or all new (a new plan, a new run). Made before the
/// change, as a project's records are read off the GUI thread before they reach the hub.
LargeState nextRecords(const WorkbenchViewModel& hub, bool newRecords, int scale) {
    const auto taskID = hub.state().taskRun.id;
    static std::map<int, LargeState> kept;
    if (!kept.contains(scale)) kept.emplace(scale, makeLargeState(taskID, scale));
    return newRecords ? makeLargeState(taskID, scale) : kept.at(scale);
}

/// Every field the nine panels show, changed to `next`: `step` makes each value differ from the one before. The
/// records keep their ids (a task moves on, a card is renamed) unless `next` holds new ones. Moved in, as a
/// project's records are.
void changeEverything(WorkbenchViewModel& hub, int step, LargeState next) {
    const auto& state = hub.state();
    const auto at = [step](const auto& items) { return static_cast<std::size_t>(step) % items.size(); };
    const std::string mark = " " + std::to_string(step);
    auto task = state.taskRun;
    task.roles = {AgentRole::chief, AgentRole::planner, AgentRole::implementer, AgentRole::reviewer};
    if (step % 2 == 1) task.roles.push_back(AgentRole::docsChecker);
    hub.set<WorkbenchField::taskRun>(task);

    for (auto& evidence : next.pack.evidence) evidence.title += mark;
    hub.set<WorkbenchField::contextPack>(std::move(next.pack));
    next.cards[0].title += mark;
    hub.set<WorkbenchField::knowledgeCards>(std::move(next.cards));
    next.revision.tasks[at(next.revision.tasks)].state = PlannedTaskState::running;
    next.revision.strategy.preferredApproach += mark;
    hub.set<WorkbenchField::goalPlanRevision>(std::move(next.revision));
    next.proposals[0].reasonCodes.push_back("step" + mark);
    hub.set<WorkbenchField::taskUpdateProposals>(std::move(next.proposals));
    next.reconciliation.checks[static_cast<std::size_t>(step) % 8].status = RunAssertionStatus::failed;
    hub.set<WorkbenchField::planReconciliation>(std::move(next.reconciliation));
    next.models[0].displayName += mark;
    hub.set<WorkbenchField::customModels>(std::move(next.models));
    auto routes = state.modelRoutes;
    for (auto& route : routes) route.displayName = "Route" + mark;
    hub.set<WorkbenchField::modelRoutes>(routes);
    next.plan.strategy += mark;
    next.plan.slices[at(next.plan.slices)].title += mark;
    hub.set<WorkbenchField::multiAgentPlan>(std::move(next.plan));
    next.brief.route.displayName += mark;
    hub.set<WorkbenchField::chiefBrief>(std::move(next.brief));
    next.ledger.decisions[at(next.ledger.decisions)].title += mark;
    hub.set<WorkbenchField::chiefDecisionLedger>(std::move(next.ledger));
    next.run.toolCount = step;
    next.events[static_cast<std::size_t>(step) % 12].name += mark;
    hub.set<WorkbenchField::executionRun>(std::move(next.run));
    hub.set<WorkbenchField::executionEvents>(std::move(next.events));
    next.trace.spans[static_cast<std::size_t>(step) % 12].name += mark;
    hub.set<WorkbenchField::evalTrace>(std::move(next.trace));
    hub.set<WorkbenchField::traceHistoryCount>(traceCount - step % 2);
}

/// The detail column's stand-in: as the window's, its hint is its height at its own width (OwnWidthHint), and it
/// keeps what it drew when its height changes.
class Column : public QWidget {
public:
    Column() { setAttribute(Qt::WA_StaticContents); }
    QSize sizeHint() const override { return {minimumSizeHint().width(), heightForWidth(width())}; }
};

/// A window holding the panels `make` adds, laid out as the detail column lays them out: one below the other in a
/// column that scrolls.
struct PanelWindow {
    QScrollArea window;
    Column column;
    WorkbenchDialogs dialogs;
    explicit PanelWindow(const std::function<void(QWidget&, QVBoxLayout&, WorkbenchDialogs&)>& make) {
        auto* layout = new QVBoxLayout(&column);
        make(column, *layout, dialogs);
        layout->addStretch(1);
        window.setWidgetResizable(true);
        window.setWidget(&column);
        window.resize(1100, 900);
        window.show();
        QCoreApplication::processEvents();
    }
    ~PanelWindow() { window.takeWidget(); }
};

/// Everything changed in one step (the records reaching the hub), then the event loop until the panels are at
/// rest: the time from the change to the last GUI-thread step (the refresh, the layouts and drawing it asked for,
/// and the cards built in later turns), and the longest wait the window made: the longest gap of the 1 ms probe.
void measureRefresh(benchmark::State& state, const std::function<void(QWidget&, QVBoxLayout&, WorkbenchDialogs&)>& make,
                    bool newRecords = false) {
    const int scale = state.range(0);
    auto& hub = largeHub();
    PanelWindow panels(make);
    int step = 0;
    const auto settle = [&] {
        LargeState next = nextRecords(hub, newRecords, scale);
        ++step;
        return settledAfter([&] { changeEverything(hub, step, std::move(next)); }, std::chrono::milliseconds(150), {},
                            true);
    };
    // Made once before the measured refreshes: the panels' first showing of these records.
    settle();
    double longest = 0;
    double longestPass = 0;
    double longestCPU = 0;
    double busyCPU = 0;
    std::vector<double> longestSteps;
    for (auto _ : state) {
        const SettledSteps settled = settle();
        state.SetIterationTime(settled.untilShown / 1000);
        longest = std::max(longest, settled.longestGap);
        longestPass = std::max(longestPass, settled.longestStep);
        longestCPU = std::max(longestCPU, settled.longestStepCPU);
        busyCPU += settled.busyCPU;
        longestSteps.push_back(settled.longestGap);
    }
    std::sort(longestSteps.begin(), longestSteps.end());
    state.counters["longest_step_ms"] = longest;
    state.counters["median_longest_step_ms"] = longestSteps[longestSteps.size() / 2];
    state.counters["longest_pass_ms"] = longestPass;
    state.counters["longest_step_cpu_ms"] = longestCPU;
    state.counters["gui_cpu_ms"] = benchmark::Counter(busyCPU, benchmark::Counter::kAvgIterations);
}

template <typename View>
void addView(QWidget& window, QVBoxLayout& layout, WorkbenchDialogs&) {
    layout.addWidget(new View(largeHub(), &window));
}

void addNinePanels(QWidget& window, QVBoxLayout& layout, WorkbenchDialogs& dialogs) {
    addView<RoleBoardView>(window, layout, dialogs);
    addView<ChiefAgentBriefView>(window, layout, dialogs);
    addView<ChiefDecisionLedgerView>(window, layout, dialogs);
    addView<KnowledgeAndPlanView>(window, layout, dialogs);
    addView<ModelRoutingView>(window, layout, dialogs);
    layout.addWidget(new AdvancedCapabilitiesView(largeHub(), dialogs, &window));
    addView<MultiAgentCodingPlanView>(window, layout, dialogs);
}

/// The argument: the scale of the state (1, 4 and 16 times the lists).
void BM_RefreshOfTheNinePanels(benchmark::State& state) {
    measureRefresh(state, addNinePanels);
}
BENCHMARK(BM_RefreshOfTheNinePanels)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_RefreshOfTheNinePanels)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

/// The same with every record new, as a switch to another project has it: every card, row and picker of the nine
/// panels is made anew.
void BM_RefreshOfTheNinePanelsWithNewRecords(benchmark::State& state) {
    measureRefresh(state, addNinePanels, true);
}
BENCHMARK(BM_RefreshOfTheNinePanelsWithNewRecords)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_RefreshOfTheNinePanelsWithNewRecords)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

/// The nine panels, every record new, in a scrolling column whose view stands at its end, so that every panel that
/// grows or shrinks stands above what the user looks at, at the scale of the first argument: in a plain scroll area
/// (second argument 0), and in the detail column's, which holds that place (1).
void BM_RefreshOfTheNinePanelsAboveTheView(benchmark::State& state) {
    const bool anchored = state.range(1) == 1;
    state.SetLabel(anchored ? "AnchoredScrollArea" : "QScrollArea");
    measureRefresh(
        state,
        [anchored](QWidget& window, QVBoxLayout& layout, WorkbenchDialogs& dialogs) {
            auto* column = anchored ? new AnchoredScrollArea(&window) : new QScrollArea(&window);
            column->setWidgetResizable(true);
            column->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            auto* panels = new QWidget();
            auto* inner = new QVBoxLayout(panels);
            addNinePanels(*panels, *inner, dialogs);
            column->setWidget(panels);
            layout.addWidget(column);
            // Once shown and laid out: the view at the column's end.
            QTimer::singleShot(
                0, column, [column] { column->verticalScrollBar()->setValue(column->verticalScrollBar()->maximum()); });
        },
        true);
}
BENCHMARK(BM_RefreshOfTheNinePanelsAboveTheView)
    ->ArgsProduct({{1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

void BM_RefreshOfOneView(benchmark::State& state) {
    using Make = void (*)(QWidget&, QVBoxLayout&, WorkbenchDialogs&);
    const std::pair<const char*, Make> views[] = {
        {"KnowledgeAndPlanView", addView<KnowledgeAndPlanView>},
        {"ModelRoutingView", addView<ModelRoutingView>},
        {"AdvancedCapabilitiesView",
         [](QWidget& window, QVBoxLayout& layout, WorkbenchDialogs& dialogs) {
             layout.addWidget(new AdvancedCapabilitiesView(largeHub(), dialogs, &window));
         }},
        {"MultiAgentCodingPlanView", addView<MultiAgentCodingPlanView>},
        {"ChiefDecisionLedgerView", addView<ChiefDecisionLedgerView>},
        {"ChiefAgentBriefView", addView<ChiefAgentBriefView>},
        {"RoleBoardView", addView<RoleBoardView>},
    };
    const auto& view = views[state.range(1)];
    state.SetLabel(view.first);
    measureRefresh(state, view.second);
}
BENCHMARK(BM_RefreshOfOneView)
    ->ArgsProduct({{1}, benchmark::CreateDenseRange(0, 6, 1)})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

/// Runs `start`, then the event loop until `done`, and reports the longest single turn of the GUI thread (the
/// step that would freeze the window) beside the whole time.
void measureExport(benchmark::State& state, const std::function<void(AdvancedCapabilitiesView&)>& start,
                   std::string_view success) {
    auto& hub = largeHub();
    changeEverything(hub, 1, nextRecords(hub, false, 1));
    QTemporaryDir folder;
    WorkbenchDialogs dialogs;
    AdvancedCapabilitiesView view(hub, dialogs);
    QCoreApplication::processEvents();
    double longest = 0;
    int written = 0;
    for (auto _ : state) {
        hub.set<WorkbenchField::statusMessage>("");
        QCoreApplication::processEvents();
        dialogs.setNextPath(folder.filePath(QStringLiteral("export-%1.jsonl").arg(++written)));
        QElapsedTimer step;
        step.start();
        start(view);
        longest = std::max(longest, static_cast<double>(step.nsecsElapsed()) / 1e6);
        while (hub.state().statusMessage != success) {
            step.restart();
            QCoreApplication::processEvents();
            longest = std::max(longest, static_cast<double>(step.nsecsElapsed()) / 1e6);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    state.counters["gui_longest_step_ms"] = longest;
}

void BM_ExportOfTheTraces(benchmark::State& state) {
    measureExport(
        state, [](AdvancedCapabilitiesView& view) { view.exportSafeTraceJSONL(); },
        AdvancedCapabilitiesView::tracesExported);
}
BENCHMARK(BM_ExportOfTheTraces)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExportOfTheRunEvidence(benchmark::State& state) {
    measureExport(
        state, [](AdvancedCapabilitiesView& view) { view.exportSafeExecutionJSONL(); },
        AdvancedCapabilitiesView::runEvidenceExported);
}
BENCHMARK(BM_ExportOfTheRunEvidence)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

/// The same trace text made the blocking way, on the GUI thread, as the reference.
void BM_TraceTextOnTheGuiThread(benchmark::State& state) {
    auto& hub = largeHub();
    for (auto _ : state) benchmark::DoNotOptimize(hub.pipeline().safeTraceJSONLines());
}
BENCHMARK(BM_TraceTextOnTheGuiThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    bench::drawAsTheProgramDoes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
