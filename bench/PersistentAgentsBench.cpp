// Four persistent Codex agents of the state hub at once, each in a worktree-like folder of its own, each
// streaming 5,000 small deltas from the fake app-server as fast as it writes them. Prints the time until all
// four turns ended, the events folded a second, the longest gap that a 1 ms probe timer on the GUI thread
// saw meanwhile, the longest single step of the GUI thread (one event handled, with the processor time the
// thread spent in it: a gap much longer than every step is the machine's load, not the hub's work), and the
// peak memory. Beside it, the session-history search over 500 sessions with full
// transcripts for a common word and for text that is not ASCII, run on a worker as the hub runs it: the
// time until its answer is shown and the GUI thread's longest gap meanwhile. A plain program
// (its own application object and measures); exits 1 when a turn did not complete.
#include "FakeCodexWorld.hpp"
#include "FixedClock.hpp"
#include "GuiGapProbe.hpp"
#include "LiveTurnFixtures.hpp"

#include "ThreadClock.hpp"
#include "foundation/ProcessRunner.hpp"
#include "state/AgentSessionController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QCoreApplication>
#include <QSettings>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int agentCount = 4;
constexpr int deltasPerAgent = 5'000;

/// Times every outermost event the GUI thread handles: its wall time and the processor time it took.
class SteppedApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth > 0) return QCoreApplication::notify(receiver, event);
        ++m_depth;
        const auto start = SteadyClock::now();
        const auto processorStart = bench::threadProcessorMilliseconds();
        const bool handled = QCoreApplication::notify(receiver, event);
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

}  // namespace

int main(int argc, char** argv) {
    SteppedApplication application(argc, argv);
    bench::FakeCodexWorld world("agents", test::codexTurn({{{"bulk", deltasPerAgent}}}));
    const auto folder = [&](int agent) { return world.project / ("agent-" + std::to_string(agent)); };
    for (int agent = 0; agent < agentCount; ++agent) fs::create_directories(folder(agent));
    const auto clock = std::make_shared<test::FixedClock>(Date(std::chrono::seconds(1'800'000'000)));
    auto hub = world.startHub(clock);

    bench::GuiGapProbe probe;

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
    probe.start();
    application.resetSteps();
    bool ended = false;
    agents.awaitExternalSessionChains(sessionIDs, [&] { ended = true; });
    while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    probe.stop();
    hub->storeWriter()->flush();
    const auto end = SteadyClock::now();

    int completed = 0;
    for (const auto& session : hub->state().externalAgentSessions) {
        if (session.status() == CodexAppServerTranscriptStatus::completed) ++completed;
    }
    const double seconds = std::chrono::duration<double>(end - begin).count();
    std::printf(
        "%d persistent agents at once, %d deltas each: all ended in %.0f ms, %.0f events/s folded, longest "
        "GUI-thread gap %.1f ms (ending %.0f ms into the turns), longest GUI-thread step %.1f ms (%.1f ms of it on "
        "the processor; the most processor time of a step %.1f ms), peak memory %.1f MB, %d of %d completed\n",
        agentCount, deltasPerAgent, seconds * 1000, agentCount * deltasPerAgent / seconds, probe.longest(),
        probe.longestEndsAt(), application.longestStep, application.longestStepProcessor,
        application.longestProcessorStep, peakResidentMegabytes(), completed, agentCount);
    std::fflush(stdout);

    // The session-history search as the workspace asks it: on a worker, from the query typed to the
    // answer shown, with the GUI thread's longest step meanwhile (the archive copied once per revision
    // included). Each round searches a fresh revision of the archive, made by an upsert as a turn makes it, so no
    // answer is reused.
    hub->set<WorkbenchField::externalAgentSessionArchive>(searchArchive(*clock));
    for (const auto* query : {"upload", "检查"}) {
        std::vector<double> times;
        std::vector<double> gaps;
        // The GUI-thread part of the call that starts the search: the archive copied for the worker.
        std::vector<double> calls;
        // The longest step of the event loop meanwhile (the answer landing among them).
        std::vector<double> steps;
        std::vector<double> upserts;
        std::vector<double> processorSteps;
        std::size_t found = 0;
        for (int round = 0; round < 5; ++round) {
            // A new revision as a turn's fold makes it: one session written into the archive (timed: a GUI-thread
            // step of its own).
            auto changed = hub->state().externalAgentSessionArchive.back();
            changed.name += ".";
            const auto upsertStart = SteadyClock::now();
            agents.upsertExternalSessionArchive(changed);
            upserts.push_back(Milliseconds(SteadyClock::now() - upsertStart).count());
            hub->set<WorkbenchField::externalSessionSearchHits>({});
            hub->set<WorkbenchField::externalSessionSearchQuery>(query);
            const auto start = SteadyClock::now();
            probe.start();
            application.resetSteps();
            agents.externalSessionSearchResults();
            calls.push_back(Milliseconds(SteadyClock::now() - start).count());
            while (hub->state().externalSessionSearchHits.empty()) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
            times.push_back(Milliseconds(SteadyClock::now() - start).count());
            steps.push_back(application.longestStep);
            processorSteps.push_back(application.longestProcessorStep);
            probe.stop();
            gaps.push_back(probe.longestUntilStopped());
            found = agents.externalSessionSearchResults().size();
            hub->set<WorkbenchField::externalSessionSearchQuery>("");
        }
        std::sort(times.begin(), times.end());
        std::sort(gaps.begin(), gaps.end());
        std::sort(calls.begin(), calls.end());
        std::sort(steps.begin(), steps.end());
        std::sort(upserts.begin(), upserts.end());
        std::sort(processorSteps.begin(), processorSteps.end());
        std::printf(
            "search of 500 sessions for \"%s\" on a worker: %.1f ms median, %.1f ms worst until shown, "
            "longest GUI-thread gap %.1f ms median, %.1f ms worst; GUI-thread steps: the starting call %.1f ms "
            "median, %.1f ms worst, the longest other %.1f ms median, %.1f ms worst (the most processor time of a step "
            "%.1f ms median, %.1f ms worst), the archive's upsert before it %.1f ms median; %zu results\n",
            query, times[2], times.back(), gaps[2], gaps.back(), calls[2], calls.back(), steps[2], steps.back(),
            processorSteps[2], processorSteps.back(), upserts[2], found);
    }
    hub->close();
    return completed == agentCount ? 0 : 1;
}
