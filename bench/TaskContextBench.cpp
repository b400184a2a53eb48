// The model-call gate and the context collection, on the GUI thread of a hub. The gate of an implementation
// task on a large project (500 runs, 2,000 plan check results and a 300-revision plan history in the store and
// in the hub's state, an active plan with its model choices), each call timed while nothing changed. Then a
// whole context collection from the button to the applied result on the tree of the index benchmark (more
// than 10,000 files, a git repository that scripts/setup makes in the tools folder), cold (the first build,
// then forced rebuilds) and warm (refreshes): its wall time, the button's own call, and the longest time the
// GUI thread was held in one go (the button, or one turn of the event loop).
//
//   task_context_bench [tree] [runs]
// The tree defaults to $TOLVARINE_INDEX_BENCH_TREE, else index-bench-tree in the tools folder.
#include "WorkbenchBenchWorld.hpp"

#include "PipelineRecords.hpp"
#include "PlanFixtures.hpp"
#include "SpawnedMeasure.hpp"

#include "ThreadClock.hpp"
#include "context/PromptPrivacy.hpp"
#include "state/TaskPipelineController.hpp"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* gatePrompt = "Fix the upload retry in src/retry.ts so that a failed upload is retried";
constexpr const char* collectionPrompt =
    "Fix JSONDecoder.raw_decode in python/json/decoder.py so that the error for a trailing comma reports "
    "its line and column";

double milliseconds(SteadyClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

/// A hub on `project` with these variables beside the benchmark world's, its start-up work ended.
std::unique_ptr<WorkbenchViewModel> hubOn(const std::string& project,
                                          const std::map<std::string, std::string>& variables = {}) {
    auto& bench = world();
    auto environment = bench.environment;
    environment.currentDirectory = project;
    environment.variables.insert(variables.begin(), variables.end());
    bench.settings->remove(QString::fromUtf8(WorkbenchViewModel::lastProjectPathKey.data()));
    auto hub = WorkbenchViewModel::bootstrap(*bench.settings, environment, bench.platform);
    settle(*hub);
    drain(*hub);
    return hub;
}

/// The records that make the project large, written into its store beside the task's own: 500 runs, 2,000
/// check results and 300 superseded revisions of the task. Returns the check results and revisions.
std::pair<std::vector<TaskCheckResult>, std::vector<PlanRevision>> fillLargeProject(WorkbenchViewModel& hub) {
    const auto& taskID = hub.state().taskRun.id;
    const auto& active = *hub.state().goalPlanRevision;
    std::vector<TaskCheckResult> checks;
    std::vector<PlanRevision> revisions;
    LocalSQLiteStore store(hub.storeWriter()->path());
    store.saveBatch([&](SaveBatch& batch) {
        for (int index = 0; index < 500; ++index) {
            batch.saveExecutionRun(test::makeRun(TraceStatus::succeeded, test::fixtureTime,
                                                 test::fixtureTime + std::chrono::seconds(index), Uuid::random(),
                                                 taskID));
        }
        for (int index = 0; index < 300; ++index) {
            auto revision = test::storedRevision(taskID, index + 1, PlanRevisionState::superseded,
                                                 {PlannedTaskState::succeeded, PlannedTaskState::queued});
            batch.savePlanRevision(revision);
            revisions.push_back(std::move(revision));
        }
        const auto& pattern = hub.state().taskCheckResults;
        for (int index = 0; index < 2'000; ++index) {
            auto check = pattern[static_cast<std::size_t>(index) % pattern.size()];
            check.id = Uuid::random();
            check.planRevisionID = revisions[static_cast<std::size_t>(index) % revisions.size()].id;
            batch.saveTaskCheckResult(check);
            checks.push_back(std::move(check));
        }
    });
    revisions.push_back(active);
    return {std::move(checks), std::move(revisions)};
}

/// Times the gate's first call on the hub's plan (its models selected again) and then 2,000 calls while
/// nothing changes.
void measureGate(WorkbenchViewModel& hub) {
    auto& pipeline = hub.pipeline();
    const auto firstStarted = SteadyClock::now();
    if (!pipeline.requireApprovedCapabilityPreflight()) {
        std::printf("The gate refused: %s\n", hub.state().statusMessage.c_str());
        return;
    }
    const auto first = milliseconds(SteadyClock::now() - firstStarted);
    const auto before = hub.state();
    constexpr int calls = 2'000;
    std::vector<double> times;
    double longestProcessor = 0;
    times.reserve(calls);
    for (int call = 0; call < calls; ++call) {
        const auto started = SteadyClock::now();
        const auto processor = threadProcessorMilliseconds();
        const bool passed = pipeline.requireApprovedCapabilityPreflight();
        times.push_back(milliseconds(SteadyClock::now() - started));
        longestProcessor = std::max(longestProcessor, threadProcessorMilliseconds() - processor);
        if (!passed) {
            std::printf("The gate refused: %s\n", hub.state().statusMessage.c_str());
            return;
        }
    }
    std::sort(times.begin(), times.end());
    const auto unchanged = hub.state() == before;
    std::printf(
        "Model-call gate, implementation task with an active plan of %zu tasks, %zu check results, %zu "
        "revisions in its history, 500 runs stored\n",
        before.goalPlanRevision->tasks.size(), before.taskCheckResults.size(), before.goalPlanHistory.size());
    std::printf("  first call (models selected again) %.3f ms\n", first);
    std::printf(
        "  %d calls, nothing changed%s: median %.3f ms, 99th percentile %.3f ms, longest %.3f ms (longest "
        "processor time %.3f ms)\n",
        calls, unchanged ? "" : " (THE STATE CHANGED)", times[times.size() / 2], times[times.size() * 99 / 100],
        times.back(), longestProcessor);
}

void gateBenchmark() {
    const auto project = world().root / "projects/gate";
    fs::create_directories(project / "src");
    std::ofstream(project / "README.md") << "# large\n";
    std::ofstream(project / "src/retry.ts") << "export function retryUpload() { return true; }\n";
    git(project, {"init", "-q", "-b", "main"});
    git(project, {"add", "-A"});
    git(project, {"-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", "base"});
    // Every provider's credential is there, so that the plan's models are all ready.
    std::map<std::string, std::string> keys;
    for (const auto* variable : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "DEEPSEEK_API_KEY", "GEMINI_API_KEY",
                                 "DASHSCOPE_API_KEY", "MISTRAL_API_KEY", "MOONSHOT_API_KEY"}) {
        keys[variable] = "bench-key";
    }
    auto hub = hubOn(project.string(), keys);
    const auto projectPath = hub->state().selectedProjectPath;
    auto& pipeline = hub->pipeline();

    // An implementation task with a collected context, an approved research and an active plan.
    hub->set<WorkbenchField::taskPrompt>(gatePrompt);
    hub->set<WorkbenchField::taskCapabilityPreflight>(test::researchOf(gatePrompt, projectPath));
    pipeline.approveTaskCapabilityPreflight();
    auto task = test::makeTaskRun("Fix the upload retry", hub->now());
    task.projectPath = projectPath;
    task.taskType = TaskType::implementation;
    hub->set<WorkbenchField::taskRun>(task);
    hub->set<WorkbenchField::contextPack>(
        test::boundContextPack(task, projectPath, gatePrompt, hub->state().projectPolicy.policyHash));
    pipeline.proposeGoalDrivenPlan();
    pipeline.activateGoalPlan();
    settle(*hub);
    drain(*hub);
    if (!hub->state().goalPlanRevision || hub->state().goalPlanRevision->state != PlanRevisionState::active) {
        std::printf("The plan could not be activated: %s\n", hub->state().statusMessage.c_str());
        return;
    }
    auto [checks, revisions] = fillLargeProject(*hub);
    hub->set<WorkbenchField::taskCheckResults>(std::move(checks));
    hub->set<WorkbenchField::goalPlanHistory>(std::move(revisions));
    QCoreApplication::processEvents();

    measureGate(*hub);

    // The same on a plan of 64 planned tasks in a chain, bound to the task's prompt, context and knowledge.
    // Each is the chief's, whose local planning baseline serves it, so that the checks before dispatch pass.
    const auto goal = test::planGoal(task.id);
    std::vector<PlannedTask> steps;
    for (int index = 1; index <= 64; ++index) {
        std::vector<Uuid> dependencies;
        if (!steps.empty()) dependencies.push_back(steps.back().id);
        steps.push_back(test::plannedTask("Step " + std::to_string(index), PlannedTaskKind::implementation, goal.id,
                                          std::move(dependencies), {"src/step" + std::to_string(index) + ".ts"}));
    }
    auto chain = test::revisionWith(task.id, {goal}, std::move(steps));
    const auto& state = hub->state();
    const auto& manifest = *state.contextPack.manifest;
    chain.version = state.goalPlanRevision->version + 1;
    chain.promptFingerprint = PromptPrivacy::fingerprint(gatePrompt);
    chain.contextFingerprint = manifest.contextFingerprint();
    chain.knowledgeFingerprint = state.knowledgeSnapshot->fingerprint();
    chain.policyHash = manifest.policyHash;
    chain.toolCatalogFingerprint = manifest.toolCatalogFingerprint;
    chain.sandboxFingerprint = manifest.sandboxFingerprint;
    hub->set<WorkbenchField::goalPlanRevision>(chain);
    pipeline.selectModels(chain);
    pipeline.activateGoalPlan();
    while (hub->tasks().isClaimed(TaskPipelineController::planTransitionClaim)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    drain(*hub);
    if (hub->state().goalPlanRevision->state != PlanRevisionState::active) {
        std::printf("The 64-task plan could not be activated: %s\n", hub->state().statusMessage.c_str());
        return;
    }
    measureGate(*hub);
}

/// One collection from the button to its applied result: its wall time, the button's call, and the longest
/// stretch of the GUI thread between the event loop's waking and its next wait, in wall and processor time.
struct CollectionMeasure {
    double seconds = 0;
    double buttonMilliseconds = 0;
    double longestBlockMilliseconds = 0;
    double longestBlockProcessorMilliseconds = 0;
    std::string status;
};

CollectionMeasure collect(WorkbenchViewModel& hub, bool rebuild) {
    CollectionMeasure measure;
    const auto started = SteadyClock::now();
    auto processor = threadProcessorMilliseconds();
    hub.pipeline().collectTaskContext(rebuild);
    auto longest = SteadyClock::now() - started;
    auto longestProcessor = threadProcessorMilliseconds() - processor;
    measure.buttonMilliseconds = milliseconds(longest);
    // Each turn of the event loop runs what the workers handed back since the last; a turn that waits for
    // nothing is as long as the GUI thread was held.
    while (hub.state().isBusy) {
        const auto turn = SteadyClock::now();
        processor = threadProcessorMilliseconds();
        QCoreApplication::processEvents();
        longest = std::max(longest, SteadyClock::now() - turn);
        longestProcessor = std::max(longestProcessor, threadProcessorMilliseconds() - processor);
        usleep(200);
    }
    // The change signal of the last turn's values.
    const auto turn = SteadyClock::now();
    processor = threadProcessorMilliseconds();
    QCoreApplication::processEvents();
    longest = std::max(longest, SteadyClock::now() - turn);
    longestProcessor = std::max(longestProcessor, threadProcessorMilliseconds() - processor);
    measure.seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    measure.longestBlockMilliseconds = milliseconds(longest);
    measure.longestBlockProcessorMilliseconds = longestProcessor;
    measure.status = hub.state().statusMessage;
    settle(hub);
    drain(hub);
    return measure;
}

void collectionBenchmark(const std::string& tree, int runs) {
    if (!fs::is_directory(fs::path(tree) / ".git")) {
        std::printf("No benchmark tree at %s: run scripts/setup first.\n", tree.c_str());
        return;
    }
    auto hub = hubOn(tree);
    hub->set<WorkbenchField::taskPrompt>(collectionPrompt);
    hub->set<WorkbenchField::taskCapabilityPreflight>(
        test::researchOf(collectionPrompt, hub->state().selectedProjectPath));
    std::printf("\nContext collection from the button to the applied result, tree %s\n", tree.c_str());
    const auto print = [](const char* what, const CollectionMeasure& measure) {
        std::printf("  %-24s %6.2f s; button %5.2f ms; longest GUI-thread block %6.2f ms (%5.2f ms processor) (%s)\n",
                    what, measure.seconds, measure.buttonMilliseconds, measure.longestBlockMilliseconds,
                    measure.longestBlockProcessorMilliseconds, measure.status.c_str());
    };
    print("cold (no stored index)", collect(*hub, false));
    for (int run = 0; run < runs; ++run) print("cold (forced rebuild)", collect(*hub, true));
    for (int run = 0; run < runs; ++run) print("warm (refreshed)", collect(*hub, false));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::string tree = argc > 1 ? argv[1] : defaultBenchmarkTree();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    gateBenchmark();
    collectionBenchmark(tree, runs);
    return 0;
}
