// A cross-project run of the state hub over 8 roster projects in two waves of 4 (each second-wave project
// depends on one of the first), each project's persistent implementer agent played by the fake app-server
// answering at once and each project gated by a required artifact that is there. Prints, over several runs,
// the time from the user's action until the first wave's agents were all started (the dispatch), the time
// until the plan was settled (the total), the longest single event the GUI thread handled meanwhile (in wall
// time and in the thread's own processor time) and the longest gap that a 1 ms probe timer on the GUI thread
// saw; then the same agent commands run directly through the process runner in the same two waves of 4, and
// the difference per project. Children run outside this process, so times are wall-clock times. A plain
// program (its own application object); exits 1 when a run did not complete.
#include "FakeCodexWorld.hpp"
#include "FixedClock.hpp"
#include "GuiGapProbe.hpp"
#include "GuiStepSamples.hpp"
#include "LiveTurnFixtures.hpp"

#include "ThreadClock.hpp"
#include "foundation/ProcessRunner.hpp"
#include "state/AgentSessionController.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine;

namespace {

namespace fs = std::filesystem;
using bench::SteadyClock;

constexpr int projectCount = 8;
constexpr int waveWidth = 4;
constexpr int rounds = 10;

/// A git repository with one commit at `folder`.
void makeRepository(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "README.md") << "# " << folder.filename().string() << "\n";
    ProcessRunOptions options;
    options.timeoutSeconds = 60;
    ProcessRunner runner;
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"init", "-q", "-b", "main"},
             {"add", "-A"},
             {"-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", "base"}}) {
        auto command = arguments;
        command.insert(command.begin(), {"git", "-C", folder.string()});
        runner.run("/usr/bin/env", command, std::nullopt, options);
    }
}

/// The roster: projects 0-3 first, then 4-7, each depending on the project four before it; each gated by
/// its README.
std::vector<OrchestrationProject> roster(const fs::path& root, Date now) {
    std::vector<OrchestrationProject> projects;
    for (int index = 0; index < projectCount; ++index) {
        OrchestrationProject entry;
        entry.id = Uuid::random();
        entry.path = (root / ("project-" + std::to_string(index))).string();
        entry.displayName = "project-" + std::to_string(index);
        entry.available = true;
        entry.gitStatus = "clean";
        entry.dependencyProjectIDs =
            index < waveWidth ? std::vector<Uuid>{} : std::vector<Uuid>{projects[index - waveWidth].id};
        entry.completionGates = std::vector<CrossProjectCompletionGate>{
            {Uuid::random(), CrossProjectCompletionGateKind::requiredArtifact, std::string("README.md")}};
        entry.createdAt = now;
        entry.updatedAt = now;
        projects.push_back(std::move(entry));
    }
    return projects;
}

/// Times every event the GUI thread handles (a timer, a queued call, a result coming back): the longest is
/// the GUI thread's longest step, whatever the machine's load did between steps.
class TimedApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        const auto begin = SteadyClock::now();
        const auto cpuBegin = bench::threadProcessorMilliseconds();
        ++m_depth;
        const bool handled = QCoreApplication::notify(receiver, event);
        --m_depth;
        if (m_depth == 0) {
            longestStep = std::max(longestStep, bench::milliseconds(SteadyClock::now() - begin));
            longestCpuStep = std::max(longestCpuStep, bench::threadProcessorMilliseconds() - cpuBegin);
        }
        return handled;
    }
    /// Wall-clock time, and the GUI thread's own processor time (what is left when a loaded machine
    /// descheduled the thread in the middle of a step).
    double longestStep = 0;
    double longestCpuStep = 0;

private:
    int m_depth = 0;
};

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    TimedApplication application(argc, argv);
    bench::FakeCodexWorld world("cross-project", test::codexTurn({test::codexDelta("done")}));
    const auto rosterRoot = world.root / "roster";
    for (int index = 0; index < projectCount; ++index)
        makeRepository(rosterRoot / ("project-" + std::to_string(index)));
    const auto clock = std::make_shared<test::FixedClock>(Date(std::chrono::seconds(1'800'000'000)));
    auto hub = world.startHub(clock);
    const auto projects = roster(rosterRoot, clock->now());
    hub->set<WorkbenchField::orchestrationProjects>(projects);

    bench::GuiGapProbe probe;

    auto& workspace = hub->workspace();
    const auto firstWaveStarted = [&] {
        const auto& plan = hub->state().crossProjectPlan;
        if (!plan) return false;
        const auto runs = plan->effectiveProjectRuns();
        return std::count_if(runs.begin(), runs.end(),
                             [](const CrossProjectProjectRun& run) { return run.sessionID.has_value(); }) >= waveWidth;
    };
    const auto settled = [&] {
        const auto& plan = hub->state().crossProjectPlan;
        return plan && plan->status != CrossProjectPlanStatus::running && !workspace.isCrossProjectDispatchRunning();
    };
    std::vector<double> calls, dispatches, totals, gaps, steps, cpuSteps;
    bool allCompleted = true;
    for (int round = 0; round < rounds; ++round) {
        application.longestStep = 0;
        application.longestCpuStep = 0;
        const auto begin = SteadyClock::now();
        probe.start();
        workspace.runAcrossProjects();
        calls.push_back(bench::milliseconds(SteadyClock::now() - begin));
        while (!firstWaveStarted()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        dispatches.push_back(bench::milliseconds(SteadyClock::now() - begin));
        while (!settled()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        totals.push_back(bench::milliseconds(SteadyClock::now() - begin));
        probe.stop();
        gaps.push_back(probe.longestUntilStopped());
        steps.push_back(std::max(application.longestStep, calls.back()));
        cpuSteps.push_back(application.longestCpuStep);
        allCompleted = allCompleted && hub->state().crossProjectPlan->status == CrossProjectPlanStatus::completed;
        hub->storeWriter()->flush();
    }

    // The same agent commands, run directly in the same two waves of four.
    const auto codex = (world.root / "bin/codex").string();
    ProcessRunOptions options;
    options.timeoutSeconds = 60;
    options.standardInput = std::string(
        "{\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
        "{\"id\":2,\"method\":\"thread/start\",\"params\":{}}\n"
        "{\"id\":3,\"method\":\"turn/start\",\"params\":{}}\n");
    std::vector<double> directs;
    for (int round = 0; round < rounds; ++round) {
        const auto begin = SteadyClock::now();
        for (int wave = 0; wave < projectCount / waveWidth; ++wave) {
            std::vector<std::jthread> agents;
            for (int slot = 0; slot < waveWidth; ++slot) {
                const auto folder = projects[wave * waveWidth + slot].path;
                agents.emplace_back([&, folder] {
                    ProcessRunner().run(codex, {"app-server", "--listen", "stdio://"}, folder, options);
                    std::error_code ignored;
                    static_cast<void>(fs::exists(fs::path(folder) / "README.md", ignored));
                });
            }
        }
        directs.push_back(bench::milliseconds(SteadyClock::now() - begin));
    }

    std::printf("cross-project run of %d projects in %d waves of %d, fake agents and artifact gates, %d runs:\n",
                projectCount, projectCount / waveWidth, waveWidth, rounds);
    bench::report("runAcrossProjects call (GUI thread)", calls, 16);
    bench::report("longest GUI-thread step during a run (one event handled)", steps, 16);
    bench::report("longest GUI-thread step, its own processor time", cpuSteps, 16);
    bench::report("longest GUI-thread gap during a run (1 ms probe)", gaps, 16);
    const auto line = [](const char* name, std::vector<double> samples) {
        std::sort(samples.begin(), samples.end());
        std::printf("%-62s median %8.3f ms  worst %8.3f ms\n", name, samples[samples.size() / 2], samples.back());
    };
    line("dispatch: action until the first wave's agents started", dispatches);
    line("total: action until the plan settled", totals);
    line("the same agent commands run directly, two waves of 4", directs);
    std::printf("GUI-thread steps and gaps of each run:");
    for (std::size_t round = 0; round < steps.size(); ++round) std::printf(" %.1f/%.1f", steps[round], gaps[round]);
    std::printf(" ms\noverhead per project: %.1f ms (median total %.1f ms - median direct %.1f ms, / %d)\n",
                (median(totals) - median(directs)) / projectCount, median(totals), median(directs), projectCount);
    hub->close();
    if (!allCompleted) std::fputs("a run did not complete\n", stderr);
    return allCompleted ? 0 : 1;
}
