// Four persistent Codex agents of the state hub at once, each in a worktree-like folder of its own, each
// streaming 5,000 small deltas from the fake app-server as fast as it writes them, while the orchestration
// workspace shows their cards and the session history, drawn as the window draws them (offscreen). Prints the time
// until all four turns ended, the events folded a second, the longest gap that a 1 ms probe timer on the GUI thread
// saw meanwhile, the longest single step of the GUI thread (one event handled, with the processor time the thread
// spent in it: a gap much longer than every step is the machine's load, not the hub's work), and the peak memory.
// Then the session-history search over 500 sessions with full transcripts, typed into the history's field: the
// first search over sessions it never searched (given to the running program, its window at rest), and the warm
// searches after it, each from the keystroke to its hits shown and drawn, with the GUI thread's longest step and gap
// meanwhile. A plain program; exits 1 when a turn did not complete.
#include "AsTheProgram.hpp"
#include "FakeCodexWorld.hpp"
#include "FixedClock.hpp"
#include "GuiGapProbe.hpp"
#include "LiveTurnFixtures.hpp"
#include "OrchestrationWindow.hpp"
#include "SettledSteps.hpp"

#include "ThreadClock.hpp"
#include "foundation/ProcessRunner.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "state/AgentSessionController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "window/ExternalAgentSection.hpp"
#include "window/ExternalSessionHistory.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <QApplication>
#include <QTest>

#include <sys/resource.h>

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
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int agentCount = 4;
constexpr int deltasPerAgent = 5'000;
/// Archives of new sessions searched for the first time.
constexpr int rounds = 5;

/// Times every outermost event the GUI thread handles: its wall time and the processor time it took.
class SteppedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth > 0) return QApplication::notify(receiver, event);
        ++m_depth;
        const auto start = SteadyClock::now();
        const auto processorStart = bench::threadProcessorMilliseconds();
        const bool handled = QApplication::notify(receiver, event);
        const double wall = Milliseconds(SteadyClock::now() - start).count();
        const double processor = bench::threadProcessorMilliseconds() - processorStart;
        if (wall > longestStep) {
            longestStep = wall;
            longestStepProcessor = processor;
        }
        longestProcessorStep = std::max(longestProcessorStep, processor);
        --m_depth;
        return handled;
    }

    void resetSteps() {
        longestStep = 0;
        longestStepProcessor = 0;
        longestProcessorStep = 0;
    }

    double longestStep = 0;
    double longestStepProcessor = 0;
    /// The most processor time one step took.
    double longestProcessorStep = 0;

private:
    int m_depth = 0;
};

double peakResidentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// 500 archived sessions with full transcripts: 120 entries of about 530 characters each, some not ASCII.
std::vector<ExternalAgentSession> searchArchive(const Clock& clock) {
    std::vector<ExternalAgentSession> sessions;
    for (int index = 0; index < 500; ++index) {
        ExternalAgentSession session(Uuid::random(), Uuid::random(), std::nullopt, std::nullopt,
                                     "implementer \u00b7 project-" + std::to_string(index), AgentRole::implementer,
                                     "/work/project-" + std::to_string(index), std::nullopt, std::nullopt, std::nullopt,
                                     1, clock.now(), clock.now(), clock);
        session.transcript.status = CodexAppServerTranscriptStatus::completed;
        for (int entry = 0; entry < 120; ++entry) {
            std::string text;
            text.reserve(540);
            while (text.size() < 500) {
                text += entry % 7 == 0 ? "检查上传的文件和测试。" : "the upload handler retries the request ";
            }
            text += " #" + std::to_string(index) + "-" + std::to_string(entry);
            session.transcript.entries.push_back(
                {Uuid::random(), CodexAppServerTranscriptEntryKind::assistant, std::move(text), clock.now()});
        }
        sessions.push_back(std::move(session));
    }
    return sessions;
}

/// One keystroke in the history's search field: its GUI-thread steps until its hits are shown and drawn, and when its
/// answer landed in the hub.
struct Keystroke {
    SettledSteps steps;
    double answered = 0;
};

template <typename Key>
Keystroke searchKeystroke(WorkbenchViewModel& hub, OrchestrationWindow& shown, Key key) {
    // The hits shown before are cleared first (not timed), so that the new ones are seen when they land.
    hub.set<WorkbenchField::externalSessionSearchHits>({});
    settledAfter([] {}, std::chrono::milliseconds(50));
    auto* history = shown.history();
    const auto typed = SteadyClock::now();
    Keystroke made;
    // The answer lands in the hub's field, published to the views at the end of that turn.
    const auto landing = QObject::connect(&hub, &WorkbenchViewModel::changed, [&](const WorkbenchFieldSet& fields) {
        if (made.answered == 0 && fields.contains(WorkbenchField::externalSessionSearchHits) &&
            !hub.state().externalSessionSearchHits.empty()) {
            made.answered = milliseconds(SteadyClock::now() - typed);
        }
    });
    made.steps = settledAfter(
        [&] { QTest::keyClick(history->searchField()->editor(), key); }, std::chrono::milliseconds(60),
        [&] {
            // A search that finds nothing or never lands ends the wait after 20 s.
            if (SteadyClock::now() - typed > std::chrono::seconds(20)) {
                std::fprintf(stderr, "no hits shown for \"%s\"\n", hub.state().externalSessionSearchQuery.c_str());
                return false;
            }
            return hub.state().externalSessionSearchHits.empty() || history->buildingRows();
        },
        true);
    QObject::disconnect(landing);
    return made;
}

void reportSearch(const char* name, const std::vector<Keystroke>& runs) {
    std::vector<double> answered;
    std::vector<double> shown;
    std::vector<double> steps;
    std::vector<double> gaps;
    for (const auto& run : runs) {
        answered.push_back(run.answered);
        shown.push_back(run.steps.untilShown);
        steps.push_back(run.steps.longestStep);
        gaps.push_back(run.steps.longestGap);
    }
    std::printf("%s:\n", name);
    report("  from the keystroke to its answer published to the views", answered, 50);
    report("  from the keystroke to all its hits shown and drawn", shown, 50);
    report("  longest GUI-thread step", steps, 16);
    report("  longest gap of the 1 ms probe", gaps, 16);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    SteppedApplication application(argc, argv);
    bench::drawAsTheProgramDoes();
    bench::FakeCodexWorld world("agents", test::codexTurn({{{"bulk", deltasPerAgent}}}));
    const auto folder = [&](int agent) { return world.project / ("agent-" + std::to_string(agent)); };
    for (int agent = 0; agent < agentCount; ++agent) fs::create_directories(folder(agent));
    const auto clock = std::make_shared<test::FixedClock>(Date(std::chrono::seconds(1'800'000'000)));
    auto hub = world.startHub(clock);
    int completed = 0;
    OrchestrationWindow shown(*hub);
    {
        settledAfter([] {});

        bench::GuiGapProbe probe;
        probe.start();
        application.resetSteps();
        const auto begin = SteadyClock::now();
        auto& agents = hub->agents();
        std::vector<Uuid> sessionIDs;
        for (int agent = 0; agent < agentCount; ++agent) {
            const auto id =
                // Started as agents of managed worktrees of the project, so their bindings are the project's own.
                agents.startExternalAgentSession(folder(agent).string(), AgentRole::implementer, std::nullopt,
                                                 Uuid::random(), std::nullopt, std::nullopt, std::nullopt);
            if (!id) {
                std::fprintf(stderr, "agent %d refused: %s\n", agent, hub->state().statusMessage.c_str());
                return 1;
            }
            sessionIDs.push_back(*id);
        }
        bool ended = false;
        agents.awaitExternalSessionChains(sessionIDs, [&] { ended = true; });
        while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        probe.stop();
        hub->storeWriter()->flush();
        const auto end = SteadyClock::now();

        for (const auto& session : hub->state().externalAgentSessions) {
            if (session.status() == CodexAppServerTranscriptStatus::completed) ++completed;
        }
        const double seconds = std::chrono::duration<double>(end - begin).count();
        std::printf(
            "%d persistent agents at once, %d deltas each, their cards shown: all ended in %.0f ms, %.0f events/s "
            "folded, longest GUI-thread gap %.1f ms (ending %.0f ms into the turns), longest GUI-thread step %.1f ms "
            "(%.1f ms of it on the processor; the most processor time of a step %.1f ms), peak memory %.1f MB, %d of "
            "%d completed\n",
            agentCount, deltasPerAgent, seconds * 1000, agentCount * deltasPerAgent / seconds, probe.longest(),
            probe.longestEndsAt(), application.longestStep, application.longestStepProcessor,
            application.longestProcessorStep, peakResidentMegabytes(), completed, agentCount);
        std::fflush(stdout);
    }

    // ---- the first search over an archive, then warm ones ----
    // The store keeps sessions without their transcripts' entries, so the archive a program starts on is searched
    // by its names alone; a search reads whole transcripts only of the sessions that ran since the start. Each
    // round gives the running program 500 such sessions it never searched (new ones), its window comes to rest,
    // and the first query is typed.
    shown.history()->searchField()->editor()->setFocus();
    std::vector<Keystroke> firsts;
    std::vector<Keystroke> warm;
    std::vector<Keystroke> revised;
    std::vector<double> restAfter;
    std::vector<double> preparedAfter;
    const int roundCount =
        qEnvironmentVariableIsSet("BENCH_ROUNDS") ? qEnvironmentVariableIntValue("BENCH_ROUNDS") : rounds;
    for (int round = 0; round < roundCount; ++round) {
        hub->set<WorkbenchField::externalSessionSearchQuery>("");
        auto archive = searchArchive(*clock);
        const auto setAt = SteadyClock::now();
        // At rest: nothing left for the GUI thread to do for 150 ms and the workers ended; the user reaches for the
        // search field, and its first letter follows.
        restAfter.push_back(settledAfter([&] {
                                hub->set<WorkbenchField::externalAgentSessionArchive>(std::move(archive));
                            }).untilShown);
        while (hub->tasks().workerCount() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        preparedAfter.push_back(milliseconds(SteadyClock::now() - setAt));
        firsts.push_back(searchKeystroke(*hub, shown, 'u'));
        for (const char key : std::string("pload")) warm.push_back(searchKeystroke(*hub, shown, key));
        // A new revision of the archive, as a finished turn writes it, then the next keystroke.
        auto changed = hub->state().externalAgentSessionArchive.back();
        changed.name += ".";
        hub->agents().upsertExternalSessionArchive(changed);
        settledAfter([] {});
        revised.push_back(searchKeystroke(*hub, shown, Qt::Key_Backspace));
    }
    std::sort(restAfter.begin(), restAfter.end());
    std::sort(preparedAfter.begin(), preparedAfter.end());
    std::printf(
        "500 new sessions given to the window: at rest after %.0f ms median (%.0f ms worst), its workers "
        "ended after %.0f ms median (%.0f ms worst)\n",
        restAfter[restAfter.size() / 2], restAfter.back(), preparedAfter[preparedAfter.size() / 2],
        preparedAfter.back());
    reportSearch("the first search over the new sessions (\"u\")", firsts);
    reportSearch("warm searches (\"up\" to \"upload\")", warm);
    reportSearch("a search after an archive's new revision (\"uploa\")", revised);
    hub->close();
    return completed == agentCount ? 0 : 1;
}
