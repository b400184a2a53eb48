// The persistent agents' panel of the orchestration workspace on the GUI thread (offscreen): four persistent
// Codex agents starting at once, the longest GUI-thread step until their cards and the history below them are
// shown; the same agents streaming about 500 events a second each from the fake app-server while their cards are
// shown, with the GUI thread's share of busy time (its CPU time over the wall time) and its longest gap; a keystroke in
// one reply draft among 50 agent cards, from the key to the panel at rest and drawn; and a keystroke in the
// session-history search field over 500 stored sessions, the GUI thread's step and the time until the new hits
// are shown; and the 50 cards shown again while the view stands below them, where the column holds the place in
// view through every slice's growth. A plain program; exits 1 when a turn did not complete.
#include "AsTheProgram.hpp"
#include "EmptyKeychain.hpp"
#include "FakeCodexWorld.hpp"
#include "FixedClock.hpp"
#include "GuiGapProbe.hpp"
#include "GuiStepSamples.hpp"
#include "LiveTurnFixtures.hpp"
#include "OrchestrationWindow.hpp"

#include "ThreadClock.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/ProcessRunner.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "state/AgentSessionController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "window/ExternalAgentCard.hpp"
#include "window/ExternalAgentSection.hpp"
#include "window/ExternalSessionHistory.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

namespace fs = std::filesystem;

constexpr int agentCount = 4;
/// Bursts of 10 deltas 20 ms apart: about 500 events a second for six seconds.
constexpr int bursts = 300;
constexpr int cardCount = 50;

Json streamingTurn() {
    std::vector<Json> body;
    for (int burst = 0; burst < bursts; ++burst) {
        body.push_back({{"bulk", 10}});
        body.push_back({{"sleep", 0.02}});
    }
    return test::codexTurn(body);
}

/// A session as a finished turn leaves it: a thread, four entries of a few lines.
ExternalAgentSession storedSession(int index, const Clock& clock, const std::string& folder) {
    ExternalAgentSession session(Uuid::random(), Uuid::random(), std::nullopt, std::nullopt,
                                 "implementer \u00b7 project-" + std::to_string(index), AgentRole::implementer, folder,
                                 std::nullopt, "thread-" + std::to_string(index), std::nullopt, 1, clock.now(),
                                 clock.now(), clock);
    session.transcript.status = CodexAppServerTranscriptStatus::completed;
    for (int entry = 0; entry < 4; ++entry) {
        std::string text;
        while (text.size() < 300) text += "the upload handler retries the request ";
        text += "#" + std::to_string(index) + "-" + std::to_string(entry);
        session.transcript.entries.push_back(
            {Uuid::random(), CodexAppServerTranscriptEntryKind::assistant, std::move(text), clock.now()});
    }
    return session;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    bench::drawAsTheProgramDoes();
    FakeCodexWorld world("cards", streamingTurn());
    const auto folder = [&](int agent) { return world.project / ("agent-" + std::to_string(agent)); };
    for (int agent = 0; agent < agentCount; ++agent) fs::create_directories(folder(agent));
    const auto clock = std::make_shared<test::FixedClock>(Date(std::chrono::seconds(1'800'000'000)));
    const WorkbenchPlatform platform{clock, std::make_shared<EmptyKeychain>(),
                                     [] { return std::make_shared<ProcessRunner>(); },
                                     std::make_shared<CurlCloudSyncTransport>()};
    auto hub = WorkbenchViewModel::bootstrap(*world.settings, world.environment, platform);
    while (hub->tasks().workerCount() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    test::prepareLiveTurn(*hub, world.project.string());
    OrchestrationWindow shown(*hub);

    GuiGapProbe probe;
    // The window as the user sees it before starting agents: shown, laid out and drawn, its idle work done.
    QTest::qWait(300);

    // ---- four agents starting at once, then streaming while their cards are shown ----
    auto& agents = hub->agents();
    auto* section = shown.view->externalAgents();
    // The starts are the first step the user waits through (the dispatch of a wave starts its agents one after
    // another in one turn): the probes run from before them.
    GuiGapProbe startProbe;
    startProbe.start();
    const auto begin = SteadyClock::now();
    const double cpuBegin = bench::threadProcessorMilliseconds();
    probe.start();
    std::vector<Uuid> sessionIDs;
    for (int agent = 0; agent < agentCount; ++agent) {
        const auto id = agents.startExternalAgentSession(folder(agent).string(), AgentRole::implementer, std::nullopt,
                                                         Uuid::random(), std::nullopt, std::nullopt, std::nullopt);
        if (!id) {
            std::fprintf(stderr, "agent %d refused: %s\n", agent, hub->state().statusMessage.c_str());
            return 1;
        }
        sessionIDs.push_back(*id);
    }
    const double startCalls = milliseconds(SteadyClock::now() - begin);
    const double startCallsCPU = bench::threadProcessorMilliseconds() - cpuBegin;
    // The start: until the four cards stand in the column and the history below them shows the four sessions.
    double startShown = 0;
    QTimer startCheck;
    startCheck.setInterval(1);
    QObject::connect(&startCheck, &QTimer::timeout, [&] {
        const auto cards = section->cards();
        if (startShown > 0 || section->buildingCards() ||
            section->history()->rows().size() < static_cast<std::size_t>(agentCount) ||
            cards.size() < static_cast<std::size_t>(agentCount) ||
            !std::all_of(cards.begin(), cards.end(), [](const ExternalAgentCard* card) { return card->isVisible(); })) {
            return;
        }
        startProbe.stop();
        startShown = milliseconds(SteadyClock::now() - begin);
    });
    startCheck.start();
    // Waiting in an event loop of the bench's own, so that the thread's CPU time is the work it did, not a
    // loop that asks again and again whether the agents ended.
    QEventLoop waiting;
    agents.awaitExternalSessionChains(sessionIDs, [&] { waiting.quit(); });
    waiting.exec();
    probe.stop();
    startCheck.stop();
    const double wall = milliseconds(SteadyClock::now() - begin);
    const double cpu = bench::threadProcessorMilliseconds() - cpuBegin;
    hub->storeWriter()->flush();
    int completed = 0;
    int updates = 0;
    for (const auto& session : hub->state().externalAgentSessions) {
        if (session.status() == CodexAppServerTranscriptStatus::completed) ++completed;
    }
    for (auto* card : shown.view->externalAgents()->cards()) updates += card->contentUpdates();
    std::printf(
        "%d agents starting at once: longest GUI-thread step %.1f ms (limit 16 ms, ending %.0f ms in; the most "
        "GUI-thread CPU of a step %.1f ms; the four start calls %.1f ms, %.1f ms of it on the processor), their "
        "cards and the history shown after %.0f ms\n",
        agentCount, startProbe.longestUntilStopped(), startProbe.longestEndsAt(), startProbe.longestCPU(), startCalls,
        startCallsCPU, startShown);
    std::printf(
        "%d agents streaming %d events each (about 500/s each) with their cards shown: %.0f ms, GUI thread busy "
        "%.1f %% (limit 30 %%), longest GUI-thread gap %.1f ms (ending %.0f ms in), %d card updates, %d of %d "
        "completed\n",
        agentCount, bursts * 10, wall, 100.0 * cpu / wall, probe.longest(), probe.longestEndsAt(), updates, completed,
        agentCount);
    std::fflush(stdout);
    if (qEnvironmentVariableIsSet("BENCH_STREAM_ONLY")) return 0;

    // ---- a keystroke in one reply draft among 50 cards ----
    std::vector<ExternalAgentSession> sessions;
    for (int index = 0; index < cardCount; ++index) {
        sessions.push_back(storedSession(index, *clock, folder(index % agentCount).string()));
    }
    // ---- the first showing of 50 cards: the longest GUI-thread step, and the time until all are shown ----
    const auto allShown = [&] {
        const auto cards = section->cards();
        return !section->buildingCards() && cards.size() == sessions.size() &&
               std::all_of(cards.begin(), cards.end(), [](const ExternalAgentCard* card) { return card->isVisible(); });
    };
    struct Showing {
        double untilShown;
        double cpu;
    };
    // The sessions given to the hub, then turns of the event loop until every card stands in the column, then one
    // more to draw them.
    const auto showCards = [&] {
        probe.start();
        const auto shownFrom = SteadyClock::now();
        const double cpuFrom = bench::threadProcessorMilliseconds();
        hub->set<WorkbenchField::externalAgentSessions>(sessions);
        QEventLoop building;
        QTimer check;
        check.setInterval(1);
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (allShown()) building.quit();
        });
        check.start();
        building.exec();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        probe.stop();
        return Showing{milliseconds(SteadyClock::now() - shownFrom), bench::threadProcessorMilliseconds() - cpuFrom};
    };
    const Showing first = showCards();
    // The GUI thread's own time too: on a loaded machine the wall times include waits for a processor.
    std::printf(
        "first showing of %d agent cards: longest GUI-thread step %.1f ms (limit 16 ms; the most GUI-thread CPU of "
        "a step %.1f ms), all shown and drawn after %.1f ms, GUI thread CPU %.1f ms\n",
        cardCount, probe.longestUntilStopped(), probe.longestCPU(), first.untilShown, first.cpu);
    std::fflush(stdout);
    auto* card = shown.view->externalAgents()->card(sessions[2].id);
    auto* editor = card->draftField()->editor();
    shown.window.activateWindow();
    editor->setFocus();
    QCoreApplication::processEvents();
    std::vector<double> keystrokes;
    for (int key = 0; key < 200; ++key) {
        if (key % 50 == 0) {
            hub->update<WorkbenchField::externalAgentReplyDrafts>(
                [&](WorkbenchTextByID& drafts) { drafts[sessions[2].id].clear(); });
            QCoreApplication::processEvents();
        }
        const auto start = SteadyClock::now();
        QTest::keyClick(editor, static_cast<char>('a' + key % 26));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        keystrokes.push_back(milliseconds(SteadyClock::now() - start));
    }
    report("keystroke in a reply draft among 50 agent cards, shown and drawn", keystrokes, 16);

    // ---- a keystroke in the history search over 500 stored sessions ----
    std::vector<ExternalAgentSession> archive;
    for (int index = 0; index < 500; ++index) archive.push_back(storedSession(index, *clock, "/work/project"));
    hub->set<WorkbenchField::externalAgentSessionArchive>(archive);
    QCoreApplication::processEvents();
    auto* field = shown.view->externalAgents()->history()->searchField()->editor();
    field->setFocus();
    std::vector<double> steps;
    std::vector<double> toResults;
    const std::string typed = "upload handler retries #12";
    for (int round = 0; round < 3; ++round) {
        hub->set<WorkbenchField::externalSessionSearchQuery>("");
        QCoreApplication::processEvents();
        for (const char key : typed) {
            const auto start = SteadyClock::now();
            QTest::keyClick(field, key);
            QCoreApplication::processEvents();
            steps.push_back(milliseconds(SteadyClock::now() - start));
            // The search's worker ends, its answer lands, and every row shows its hit.
            auto* history = shown.view->externalAgents()->history();
            while (hub->tasks().workerCount() > 0 || history->buildingRows()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            toResults.push_back(milliseconds(SteadyClock::now() - start));
        }
    }
    report("keystroke in the history search over 500 sessions: GUI-thread step", steps, 16);
    std::sort(toResults.begin(), toResults.end());
    std::printf("%-62s median %8.3f ms  worst %8.3f ms  (%zu runs)\n",
                "keystroke in the history search: time until its hits are shown", toResults[toResults.size() / 2],
                toResults.back(), toResults.size());
    // ---- the first showing of 50 cards above the view's place: each slice's growth made up for ----
    hub->set<WorkbenchField::externalAgentSessions>({});
    while (!section->cards().empty() || section->buildingCards()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    auto* bar = shown.column->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const QWidget* place = shown.column->anchor();
    const auto placeTop = [&] { return place->mapTo(shown.column->viewport(), QPoint(0, 0)).y(); };
    const int placeBefore = place != nullptr ? placeTop() : 0;
    const Showing held = showCards();
    std::printf(
        "first showing of %d agent cards above the view's place: longest GUI-thread step %.1f ms (limit 16 ms; the "
        "most GUI-thread CPU of a step %.1f ms), all shown and drawn after %.1f ms, GUI thread CPU %.1f ms, the place "
        "in view %d px from where it stood\n",
        cardCount, probe.longestUntilStopped(), probe.longestCPU(), held.untilShown, held.cpu,
        place != nullptr ? placeTop() - placeBefore : -1);
    hub->close();
    return completed == agentCount ? 0 : 1;
}
