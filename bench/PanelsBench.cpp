// The panels of the second group on a hub with a large state (500 traces of 50 spans in the store, 200
// knowledge cards, a plan of 50 tasks, 8 routes and 12 registered models, a run of 500 events, a brief, a
// ledger and a coding plan of 50 slices): the GUI-thread time of one refresh of all nine panels (knowledge,
// plan revision, checks, coding plan, model routing, role board, advanced capabilities, chief brief, ledger)
// when every field they show changed in one turn, of each view alone, and the two exports with the longest
// GUI-thread step while their text is made and written, against their whole time.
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
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <thread>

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

/// The records the nine panels show, large.
struct LargeState {
    ContextPack pack;
    std::vector<KnowledgeCard> cards;
    PlanRevision revision;
    std::vector<TaskUpdateProposal> proposals;
    PlanReconciliation reconciliation;
    std::vector<UserModelEndpoint> models;
    MultiAgentCodingPlan plan;
    ProjectChiefBrief brief;
    ChiefDecisionLedger ledger;
    ExecutionRun run;
    std::vector<ExecutionEvent> events;
    StructuredTrace trace;
};

LargeState makeLargeState(const Uuid& taskID) {
    LargeState made;
    made.pack = test::makeContextPack(taskID, 12);
    for (int index = 0; index < 200; ++index) made.cards.push_back(benchCard(index));
    made.revision = test::chainRevision(taskID, 50);
    for (int index = 0; index < 7; ++index) made.proposals.push_back(test::proposalAgainst(made.revision));
    for (int index = 0; index < 8; ++index) {
        TaskCheckResult check;
        check.id = Uuid::random();
        check.definition.category = static_cast<TaskCheckCategory>(index);
        made.reconciliation.checks.push_back(check);
    }
    made.models = registeredModels();
    made.plan.strategy = "Contract first";
    for (int index = 0; index < 50; ++index) {
        made.plan.slices.push_back({Uuid::random(),
                                    "Slice " + std::to_string(index),
                                    AgentRole::implementer,
                                    CodingSliceKind::implementation,
                                    "",
                                    {"src/a.ts", "src/b.ts"},
                                    {},
                                    {},
                                    {"Slice 0"},
                                    {}});
    }
    made.plan.integrationChecklist = {"Run the suite", "Review the diff"};
    made.brief.route.displayName = "Chief";
    for (auto* items :
         {&made.brief.background, &made.brief.goals, &made.brief.constraints, &made.brief.roadmap, &made.brief.mvp}) {
        *items = {"One item", "Two items", "Three items", "Four items", "Five items"};
    }
    for (int index = 0; index < 20; ++index) {
        made.ledger.decisions.push_back({Uuid::random(),
                                         ChiefDecisionScope::execution,
                                         "Decision",
                                         "Do it",
                                         "Why",
                                         AgentRole::chief,
                                         ChiefDecisionState::proposed,
                                         {"a", "b"},
                                         {},
                                         {}});
        made.ledger.approvalGates.push_back(
            {Uuid::random(), "Gate", ChiefApprovalGateState::pending, "Because", {}, {}});
    }
    made.ledger.residualRisks = {"r1", "r2", "r3", "r4", "r5", "r6", "r7"};
    made.run = test::makeRun(TraceStatus::succeeded, test::fixtureTime, test::fixtureTime, Uuid::random(), taskID);
    for (int index = 1; index <= 500; ++index) {
        made.events.push_back(
            test::makeEvent(made.run.id(), index, ExecutionEventCategory::tool, ExecutionEventPhase::completed));
    }
    made.trace = test::storedTrace(taskID, spansPerTrace);
    return made;
}

/// Every field the nine panels show, changed: `step` makes each value differ from the one before. The records
/// keep their ids (a task moves on, a card is renamed) unless `newRecords`, when every record is a new one (a
/// new plan, a new run).
void changeEverything(WorkbenchViewModel& hub, int step, bool newRecords = false) {
    const auto& state = hub.state();
    const auto taskID = state.taskRun.id;
    static const LargeState kept = makeLargeState(taskID);
    LargeState next = newRecords ? makeLargeState(taskID) : kept;
    const std::string mark = " " + std::to_string(step);
    auto task = state.taskRun;
    task.roles = {AgentRole::chief, AgentRole::planner, AgentRole::implementer, AgentRole::reviewer};
    if (step % 2 == 1) task.roles.push_back(AgentRole::docsChecker);
    hub.set<WorkbenchField::taskRun>(task);

    for (auto& evidence : next.pack.evidence) evidence.title += mark;
    hub.set<WorkbenchField::contextPack>(next.pack);
    next.cards[0].title += mark;
    hub.set<WorkbenchField::knowledgeCards>(next.cards);
    next.revision.tasks[static_cast<std::size_t>(step) % 50].state = PlannedTaskState::running;
    next.revision.strategy.preferredApproach += mark;
    hub.set<WorkbenchField::goalPlanRevision>(next.revision);
    next.proposals[0].reasonCodes.push_back("step" + mark);
    hub.set<WorkbenchField::taskUpdateProposals>(next.proposals);
    next.reconciliation.checks[static_cast<std::size_t>(step) % 8].status = RunAssertionStatus::failed;
    hub.set<WorkbenchField::planReconciliation>(next.reconciliation);
    next.models[0].displayName += mark;
    hub.set<WorkbenchField::customModels>(next.models);
    auto routes = state.modelRoutes;
    for (auto& route : routes) route.displayName = "Route" + mark;
    hub.set<WorkbenchField::modelRoutes>(routes);
    next.plan.strategy += mark;
    next.plan.slices[static_cast<std::size_t>(step) % 50].title += mark;
    hub.set<WorkbenchField::multiAgentPlan>(next.plan);
    next.brief.route.displayName += mark;
    hub.set<WorkbenchField::chiefBrief>(next.brief);
    next.ledger.decisions[static_cast<std::size_t>(step) % 20].title += mark;
    hub.set<WorkbenchField::chiefDecisionLedger>(next.ledger);
    next.run.toolCount = step;
    next.events[static_cast<std::size_t>(step) % 12].name += mark;
    hub.set<WorkbenchField::executionRun>(next.run);
    hub.set<WorkbenchField::executionEvents>(next.events);
    next.trace.spans[static_cast<std::size_t>(step) % 12].name += mark;
    hub.set<WorkbenchField::evalTrace>(next.trace);
    hub.set<WorkbenchField::traceHistoryCount>(traceCount - step % 2);
}

/// A window holding the panels `make` adds, laid out as the detail column lays them out.
struct PanelWindow {
    QWidget window;
    WorkbenchDialogs dialogs;
    explicit PanelWindow(const std::function<void(QWidget&, QVBoxLayout&, WorkbenchDialogs&)>& make) {
        auto* layout = new QVBoxLayout(&window);
        make(window, *layout, dialogs);
        window.resize(1100, 900);
        window.show();
        QCoreApplication::processEvents();
    }
};

/// One turn of the event loop with everything changed, then the layouts it asked for: the GUI thread's time
/// from the hub's change signal to the panels at rest.
void measureRefresh(benchmark::State& state, const std::function<void(QWidget&, QVBoxLayout&, WorkbenchDialogs&)>& make,
                    bool newRecords = false) {
    auto& hub = largeHub();
    PanelWindow panels(make);
    // Made once before the measured refreshes: the panels' first showing of these records.
    int step = 0;
    changeEverything(hub, ++step, newRecords);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        changeEverything(hub, ++step, newRecords);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        longest = std::max(longest, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["longest_ms"] = longest;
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

void BM_RefreshOfTheNinePanels(benchmark::State& state) {
    measureRefresh(state, addNinePanels);
}
BENCHMARK(BM_RefreshOfTheNinePanels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

/// The same with every record new: every card, row and picker of the nine panels is made anew.
void BM_RefreshOfTheNinePanelsWithNewRecords(benchmark::State& state) {
    measureRefresh(state, addNinePanels, true);
}
BENCHMARK(BM_RefreshOfTheNinePanelsWithNewRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

/// The nine panels, every record new, in a scrolling column whose view stands at its end, so that every panel that
/// grows or shrinks stands above what the user looks at: in a plain scroll area (0), and in the detail column's,
/// which holds that place (1).
void BM_RefreshOfTheNinePanelsAboveTheView(benchmark::State& state) {
    const bool anchored = state.range(0) == 1;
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
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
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
    const auto& view = views[state.range(0)];
    state.SetLabel(view.first);
    measureRefresh(state, view.second);
}
BENCHMARK(BM_RefreshOfOneView)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

/// Runs `start`, then the event loop until `done`, and reports the longest single turn of the GUI thread (the
/// step that would freeze the window) beside the whole time.
void measureExport(benchmark::State& state, const std::function<void(AdvancedCapabilitiesView&)>& start,
                   std::string_view success) {
    auto& hub = largeHub();
    changeEverything(hub, 1);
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
