// The five task-flow panels (task control, capability research, run control, the live Codex and Claude Code
// sessions) shown over a hub whose project holds a large state (200 tasks, 700 runs, 300 plan revisions with
// 2,000 check results) and live transcripts of 40 entries each. On the GUI thread it times: one refresh of
// the five panels after a change every one of them shows (the busy flag, which also makes the run-control
// snapshot be built again), and after new transcripts; one keystroke in the prompt editor with the refresh it
// causes; and, while 10,000 transcript events a second are folded into the Codex transcript in the hub's
// batches (one published change per turn of the event loop), the longest gap of a 1 ms probe timer. Prints the
// median and the worst of each, a change timed with the relayout and the repaint it causes. On Qt's offscreen
// platform unless `QT_QPA_PLATFORM` names another, so that it runs without a display.
#include "AsTheProgram.hpp"
#include "GuiGapProbe.hpp"
#include "GuiStepSamples.hpp"
#include "WorkbenchBenchWorld.hpp"

#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/LiveClaudeCodeSessionView.hpp"
#include "panels/LiveCodexSessionView.hpp"
#include "panels/RunControlView.hpp"
#include "panels/TaskCapabilityPreflightView.hpp"
#include "panels/TaskControlView.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

/// `count` words of an agent's prose, about seven characters each; the text of every call differs, as the
/// entries of a new transcript do.
std::string words(int count) {
    static int serial = 0;
    std::string text = "(" + std::to_string(++serial) + ") ";
    for (int index = 0; index < count; ++index) text += (index + serial) % 7 == 0 ? "retry, " : "chunk ";
    return text;
}

/// The turns of the event loop a change causes: the panels' refresh, then the relayout and the repaint that
/// they post. Timing only the first turn would leave the layout to whatever is timed next.
void finishTurns() {
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
}

CodexAppServerTranscript codexTranscript(const Uuid& taskID, int entries) {
    auto transcript = CodexAppServerTranscript::newSession(taskID, test::fixtureTime);
    transcript.status = CodexAppServerTranscriptStatus::running;
    transcript.threadID = "thr_0123456789";
    transcript.turnID = "turn_0123456789";
    for (int index = 0; index < entries; ++index) {
        CodexAppServerTranscriptEntry entry;
        entry.id = Uuid::random();
        entry.kind =
            index % 3 == 0 ? CodexAppServerTranscriptEntryKind::command : CodexAppServerTranscriptEntryKind::assistant;
        entry.text = "Entry " + std::to_string(index) + ": " + words(60);
        entry.createdAt = test::fixtureTime + std::chrono::seconds(index);
        transcript.entries.push_back(std::move(entry));
    }
    return transcript;
}

ClaudeCodeSessionTranscript claudeTranscript(const std::string& project, int entries) {
    ClaudeCodeSessionTranscript transcript;
    transcript.id = Uuid::random();
    transcript.projectPath = project;
    transcript.status = ClaudeCodeSessionStatus::completed;
    transcript.sessionID = "11111111-2222-3333-4444-555555555555";
    transcript.runCount = 3;
    transcript.totalCostUSD = 0.125;
    for (int index = 0; index < entries; ++index) {
        ClaudeCodeSessionTranscriptEntry entry;
        entry.id = Uuid::random();
        entry.kind = index % 2 == 0 ? ClaudeCodeSessionTranscriptEntryKind::assistant
                                    : ClaudeCodeSessionTranscriptEntryKind::tool;
        entry.text = "Entry " + std::to_string(index) + ": " + words(60);
        entry.createdAt = test::fixtureTime + std::chrono::seconds(index);
        transcript.entries.push_back(std::move(entry));
    }
    return transcript;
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
    hub->set<WorkbenchField::taskPrompt>("Fix the upload retry in src/retry.ts");
    hub->set<WorkbenchField::appServerTranscript>(codexTranscript(hub->state().taskRun.id, 40));
    hub->set<WorkbenchField::claudeCodeTranscript>(claudeTranscript(hub->state().selectedProjectPath, 40));
    drain(*hub);

    QScrollArea window;
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    auto* control = new TaskControlView(*hub, column);
    layout->addWidget(control);
    layout->addWidget(new TaskCapabilityPreflightView(*hub, column));
    layout->addWidget(new RunControlView(*hub, column));
    layout->addWidget(new LiveCodexSessionView(*hub, column));
    layout->addWidget(new LiveClaudeCodeSessionView(*hub, column));
    window.setWidget(column);
    window.setWidgetResizable(true);
    window.resize(900, 1000);
    window.show();
    for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();

    const int runs = 50;
    std::vector<double> busyRefresh;
    std::vector<double> transcriptRefresh;
    std::vector<double> keystroke;
    for (int run = 0; run < runs; ++run) {
        auto start = SteadyClock::now();
        hub->set<WorkbenchField::isBusy>(run % 2 == 0);
        finishTurns();
        busyRefresh.push_back(milliseconds(SteadyClock::now() - start));

        auto codex = codexTranscript(hub->state().taskRun.id, 40);
        auto claude = claudeTranscript(hub->state().selectedProjectPath, 40);
        start = SteadyClock::now();
        hub->set<WorkbenchField::appServerTranscript>(std::move(codex));
        hub->set<WorkbenchField::claudeCodeTranscript>(std::move(claude));
        finishTurns();
        transcriptRefresh.push_back(milliseconds(SteadyClock::now() - start));
    }
    hub->set<WorkbenchField::isBusy>(false);
    QCoreApplication::processEvents();
    auto* editor = qobject_cast<QPlainTextEdit*>(control->promptEditor()->editor());
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    for (int run = 0; run < runs; ++run) {
        const auto start = SteadyClock::now();
        QTest::keyClick(editor, run % 2 == 0 ? Qt::Key_A : Qt::Key_Backspace);
        finishTurns();
        keystroke.push_back(milliseconds(SteadyClock::now() - start));
    }
    report("refresh of the five panels (busy flag)", busyRefresh, 16);
    report("refresh of the five panels (two new 40-entry transcripts)", transcriptRefresh, 16);
    report("one keystroke in the prompt editor, with its refresh", keystroke, 2);

    // A streaming turn: 10,000 events a second, folded in the hub's batches, while the probe timer runs.
    auto streaming = codexTranscript(hub->state().taskRun.id, 8);
    hub->set<WorkbenchField::isAppServerRunning>(true);
    const int eventsPerSecond = 10'000;
    const auto streamFor = std::chrono::seconds(3);
    QElapsedTimer clock;
    clock.start();
    qint64 folded = 0;
    GuiGapProbe probe;
    probe.start();
    QTimer feeder;
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // Every event due by now, folded at once: deltas to the last entry, a new entry every 50th.
        const auto due = clock.nsecsElapsed() * eventsPerSecond / 1'000'000'000;
        if (due <= folded) return;
        for (; folded < due; ++folded) {
            if (folded % 50 == 0) {
                CodexAppServerTranscriptEntry entry;
                entry.id = Uuid::random();
                entry.kind = CodexAppServerTranscriptEntryKind::assistant;
                entry.createdAt = test::fixtureTime;
                streaming.entries.push_back(std::move(entry));
                if (streaming.entries.size() > CodexAppServerTranscript::maximumEntries) {
                    streaming.entries.erase(streaming.entries.begin());
                }
            }
            auto& text = streaming.entries.back().text;
            text += " delta";
        }
        hub->set<WorkbenchField::appServerTranscript>(streaming);
    });
    feeder.start();
    while (clock.elapsed() < std::chrono::duration_cast<std::chrono::milliseconds>(streamFor).count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    feeder.stop();
    probe.stop();
    std::printf("%-58s %lld events in %.1f s, longest gap %.3f ms (limit 50 ms)\n",
                "streaming turn at 10,000 events/s, live panels shown", static_cast<long long>(folded),
                std::chrono::duration<double>(streamFor).count(), probe.longest());
    hub->set<WorkbenchField::isAppServerRunning>(false);
    hub->close();
    return 0;
}
