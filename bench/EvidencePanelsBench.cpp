// The panels of what the workbench gathered and checked, shown over a hub whose project holds a large state
// (fillLargeStore) beside the model routing panel with 12 registered models. On the GUI thread it times: one
// refresh of the context evidence panel with 200 evidence cards after the busy flag changed, after one card's
// item changed, and after a pack of 200 new items; and one keystroke, with the refresh it causes, in the cloud
// endpoint field and in the custom-model form. Prints the median and the worst of each.
#include "AsTheProgram.hpp"
#include "GuiStepSamples.hpp"
#include "WorkbenchBenchWorld.hpp"

#include "StoreFixtures.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/CapabilityMatrixView.hpp"
#include "panels/ContextEvidenceView.hpp"
#include "panels/DocsChecklistView.hpp"
#include "panels/HarnessPanelView.hpp"
#include "panels/ModelRoutingView.hpp"
#include "panels/PromptAssemblyView.hpp"
#include "panels/SyncStatusView.hpp"
#include "panels/VerificationPanelView.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

/// 200 items, each with a location, scores and reasons, as a full retrieval leaves them.
ContextPack largePack(const Uuid& taskID) {
    std::string excerpt;
    while (excerpt.size() < 600) excerpt += "const delay = backoff(attempt); await upload(chunk, { retries: 3 });\n";
    auto pack = test::makeContextPack(taskID, 200, excerpt);
    for (std::size_t index = 0; index < pack.evidence.size(); ++index) {
        auto& evidence = pack.evidence[index];
        evidence.title = "src/module" + std::to_string(index) + ".ts lines 1-80";
        evidence.sourceLocation = RAGSourceLocation::make("src/module" + std::to_string(index) + ".ts", 1, 80, "f");
        evidence.scoreBreakdown = RAGScoreBreakdown::make(0.4, 0.7, 0.9, 0.5, 0.2, 0.61);
        evidence.structuralDistance = static_cast<std::int64_t>(index % 3);
    }
    pack.queryPlanSummary = RAGQueryPlanSummary{std::string(64, 'e'), 12, 3, 2, 0, 1, 0, false};
    pack.retrievalDiagnostics = RAGRetrievalDiagnostics::make(RAGRetrievalStatus::complete, 4000, 20, 900, 200, 12000,
                                                              9000, "idx", {}, {{"fullText", 180}, {"governance", 20}});
    return pack;
}

/// One keystroke into `field` and the refresh it causes, `runs` times, typing and deleting in turn.
std::vector<double> keystrokes(QWidget* field, int runs) {
    field->setFocus();
    std::vector<double> samples;
    for (int run = 0; run < runs; ++run) {
        const auto start = SteadyClock::now();
        QTest::keyClick(field, run % 2 == 0 ? Qt::Key_A : Qt::Key_Backspace);
        QCoreApplication::processEvents();
        samples.push_back(milliseconds(SteadyClock::now() - start));
    }
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    bench::drawAsTheProgramDoes();
    fillLargeStore();
    auto& bench = world();
    auto environment = bench.environment;
    environment.currentDirectory = bench.large.string();
    bench.settings->remove(QString::fromUtf8(WorkbenchViewModel::lastProjectPathKey.data()));
    auto hub = WorkbenchViewModel::bootstrap(*bench.settings, environment, bench.platform);
    settle(*hub);
    const auto taskID = hub->state().taskRun.id;
    hub->set<WorkbenchField::customModels>(registeredModels());
    hub->set<WorkbenchField::contextPack>(largePack(taskID));
    hub->set<WorkbenchField::syncProjectID>("bench-project");
    drain(*hub);

    QScrollArea window;
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    auto* evidence = new ContextEvidenceView(*hub, column);
    layout->addWidget(evidence);
    layout->addWidget(new PromptAssemblyView(*hub, column));
    layout->addWidget(new VerificationPanelView(*hub, column));
    layout->addWidget(new HarnessPanelView(*hub, column));
    layout->addWidget(new DocsChecklistView(*hub, column));
    layout->addWidget(new CapabilityMatrixView(*hub, column));
    auto* routing = new ModelRoutingView(*hub, column);
    layout->addWidget(routing);
    auto* sync = new SyncStatusView(*hub, column);
    layout->addWidget(sync);
    window.setWidget(column);
    window.setWidgetResizable(true);
    window.resize(1000, 1000);
    window.show();
    sync->disclosure()->click();
    for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();

    const int runs = 40;
    std::vector<double> busyRefresh;
    std::vector<double> oneItemRefresh;
    std::vector<double> newPackRefresh;
    auto pack = hub->state().contextPack;
    for (int run = 0; run < runs; ++run) {
        auto start = SteadyClock::now();
        hub->set<WorkbenchField::isBusy>(run % 2 == 0);
        QCoreApplication::processEvents();
        busyRefresh.push_back(milliseconds(SteadyClock::now() - start));

        pack.evidence[static_cast<std::size_t>(run) % pack.evidence.size()].title += " changed";
        start = SteadyClock::now();
        hub->set<WorkbenchField::contextPack>(pack);
        QCoreApplication::processEvents();
        oneItemRefresh.push_back(milliseconds(SteadyClock::now() - start));
    }
    for (int run = 0; run < 10; ++run) {
        auto fresh = largePack(taskID);
        const auto start = SteadyClock::now();
        hub->set<WorkbenchField::contextPack>(std::move(fresh));
        QCoreApplication::processEvents();
        newPackRefresh.push_back(milliseconds(SteadyClock::now() - start));
    }
    hub->set<WorkbenchField::isBusy>(false);
    QCoreApplication::processEvents();
    report("context evidence, 200 cards: refresh after the busy flag", busyRefresh, 16);
    report("context evidence, 200 cards: refresh after one item changed", oneItemRefresh, 16);
    report("context evidence: refresh with 200 new items", newPackRefresh, 16);

    report("one keystroke in the cloud endpoint field, with its refresh", keystrokes(sync->endpointField(), runs), 2);
    auto* name = routing->findChild<WorkbenchTextField*>(QStringLiteral("customModelDisplayName"));
    report("one keystroke in the custom-model form, with its refresh", keystrokes(name->editor(), runs), 2);
    hub->close();
    return 0;
}
