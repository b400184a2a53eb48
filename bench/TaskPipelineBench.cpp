// The task pipeline's operations on a hub whose project holds a large state (200 tasks, 700 runs, 500
// traces, 1,000 knowledge cards, 200 sessions, 300 plan revisions with 2,000 check results): the two research
// questions every panel refresh asks, a plan proposal, the model selection and checks of a 64-task
// proposal, its activation on the GUI thread and until the store has committed it, and the binding of a
// role in another roster project whose store holds the large state, beside opening that store.
#include "WorkbenchBenchWorld.hpp"

#include "PlanFixtures.hpp"
#include "capabilities/TaskCapabilityPreflight.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "state/TaskPipelineController.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <optional>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

constexpr const char* benchPrompt = "Fix the upload retry in src/retry.ts";

/// A hub started on the large project, settled, with a prompt and a collected context whose manifest is
/// bound to the project's policy and the task's sandbox, as a collection makes it.
std::unique_ptr<WorkbenchViewModel> largeHub() {
    fillLargeStore();
    auto& bench = world();
    auto environment = bench.environment;
    environment.currentDirectory = bench.large.string();
    bench.settings->remove(QString::fromUtf8(WorkbenchViewModel::lastProjectPathKey.data()));
    auto hub = WorkbenchViewModel::bootstrap(*bench.settings, environment, bench.platform);
    settle(*hub);
    hub->set<WorkbenchField::taskPrompt>(benchPrompt);
    const auto& task = hub->state().taskRun;
    auto pack = test::makeContextPack(task.id, 12);
    const auto policy = hub->state().projectPolicy.policyHash;
    const auto sandbox = SandboxProfileResolver().resolve(task.taskType, hub->state().selectedProjectPath, policy);
    pack.manifest = ContextManifest::forCollectedEvidence(task.id, ContextBudgetPlan{}, pack.evidence, "query", "index",
                                                          policy, "tools", sandbox.fingerprint(), hub->now());
    hub->set<WorkbenchField::contextPack>(pack);
    hub->pipeline().refreshKnowledgeSnapshot();
    drain(*hub);
    return hub;
}

/// A research of the prompt in the hub's project that allows execution, approved.
void approveResearch(WorkbenchViewModel& hub) {
    const auto root = std::filesystem::path(hub.state().selectedProjectPath);
    hub.set<WorkbenchField::taskCapabilityPreflight>(TaskCapabilityPreflight(
        Uuid::random(), TaskCapabilityPreflight::resolvedProjectPath(root),
        TaskCapabilityPreflight::fingerprint(benchPrompt, root), {}, LocalCapabilityScanStatus::complete, 10, 24'000,
        CapabilityPreflightOnlineStatus::succeeded, "All reachable.", RedactionStatus::clean, hub.now()));
    hub.pipeline().approveTaskCapabilityPreflight();
}

/// A sound proposed revision of 64 planned tasks in a chain, each owned by the chief (whose local planning
/// baseline serves it) with a path of its own, bound to the hub's manifest and knowledge.
PlanRevision proposal64(const WorkbenchViewModel& hub) {
    const auto& state = hub.state();
    const auto goal = test::planGoal(state.taskRun.id);
    std::vector<PlannedTask> tasks;
    for (int index = 0; index < 64; ++index) {
        std::vector<Uuid> dependencies;
        if (!tasks.empty()) dependencies.push_back(tasks.back().id);
        tasks.push_back(test::plannedTask("Step " + std::to_string(index + 1), PlannedTaskKind::implementation, goal.id,
                                          std::move(dependencies), {"src/step" + std::to_string(index + 1) + ".ts"}));
    }
    auto revision = test::revisionWith(state.taskRun.id, {goal}, std::move(tasks));
    const auto& manifest = *state.contextPack.manifest;
    revision.contextFingerprint = manifest.contextFingerprint();
    revision.knowledgeFingerprint = state.knowledgeSnapshot->fingerprint();
    revision.policyHash = manifest.policyHash;
    revision.toolCatalogFingerprint = manifest.toolCatalogFingerprint;
    revision.sandboxFingerprint = manifest.sandboxFingerprint;
    return revision;
}

void ResearchMatchesCurrentTask(benchmark::State& state) {
    auto hub = largeHub();
    approveResearch(*hub);
    for (auto _ : state) benchmark::DoNotOptimize(hub->pipeline().capabilityPreflightMatchesCurrentTask());
    if (!hub->pipeline().capabilityPreflightMatchesCurrentTask()) state.SkipWithError("no match");
}
BENCHMARK(ResearchMatchesCurrentTask)->Unit(benchmark::kMicrosecond);

void TaskExecutionApproved(benchmark::State& state) {
    auto hub = largeHub();
    approveResearch(*hub);
    for (auto _ : state) benchmark::DoNotOptimize(hub->pipeline().taskExecutionApproved());
    if (!hub->pipeline().taskExecutionApproved()) state.SkipWithError("not approved");
}
BENCHMARK(TaskExecutionApproved)->Unit(benchmark::kMicrosecond);

/// The planner's own revision for the task: knowledge, selection, checks and their records.
void ProposeGoalDrivenPlan(benchmark::State& state) {
    auto hub = largeHub();
    const auto history = hub->state().goalPlanHistory;
    for (auto _ : state) {
        hub->pipeline().proposeGoalDrivenPlan();
        state.PauseTiming();
        if (!hub->state().goalPlanRevision) state.SkipWithError("no proposal");
        hub->set<WorkbenchField::goalPlanHistory>(history);
        drain(*hub);
        state.ResumeTiming();
    }
}
BENCHMARK(ProposeGoalDrivenPlan)->Unit(benchmark::kMillisecond);

/// What a proposal does for each planned task, for 64 of them: the model selection and the plan checks.
void SelectAndCheckA64TaskProposal(benchmark::State& state) {
    auto hub = largeHub();
    const auto revision = proposal64(*hub);
    hub->set<WorkbenchField::goalPlanRevision>(revision);
    for (auto _ : state) {
        hub->pipeline().selectModels(revision);
        hub->pipeline().reconcileGoalPlan(TaskCheckTrigger::contextCompleted, std::nullopt);
        state.PauseTiming();
        if (hub->state().planReconciliation->hasBlockingFailure()) state.SkipWithError("blocked");
        hub->set<WorkbenchField::taskCheckResults>({});
        drain(*hub);
        state.ResumeTiming();
    }
}
BENCHMARK(SelectAndCheckA64TaskProposal)->Unit(benchmark::kMillisecond);

/// Waits until the plan transition was committed and its outcome applied on the GUI thread.
void awaitPlanCommit(WorkbenchViewModel& hub) {
    while (hub.tasks().isClaimed(TaskPipelineController::planTransitionClaim)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

/// Shows a fresh 64-task proposal with its selection, outside the measured time.
void showProposal(WorkbenchViewModel& hub) {
    const auto revision = proposal64(hub);
    hub.set<WorkbenchField::goalPlanRevision>(revision);
    hub.pipeline().selectModels(revision);
    hub.set<WorkbenchField::taskCheckResults>({});
    drain(hub);
}

/// The activation of a 64-task proposal on the GUI thread (validation, the checks before dispatch and
/// queueing the commit), then until the transaction is committed and its outcome applied (the active
/// revision selected, checked and projected; the whole-state save it queues is written after, unmeasured).
void ActivateA64TaskPlan(benchmark::State& state) {
    auto hub = largeHub();
    double guiThread = 0;
    for (auto _ : state) {
        state.PauseTiming();
        showProposal(*hub);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        hub->pipeline().activateGoalPlan();
        guiThread += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        awaitPlanCommit(*hub);
        state.PauseTiming();
        if (hub->state().goalPlanRevision->state != PlanRevisionState::active) {
            state.SkipWithError("not activated");
            break;
        }
        drain(*hub);
        state.ResumeTiming();
    }
    state.counters["guiThreadMs"] = benchmark::Counter(guiThread * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(ActivateA64TaskPlan)->Iterations(20)->Unit(benchmark::kMillisecond);

/// A role bound in another roster project whose store holds the large state, from asking to the answer on
/// the GUI thread (the store is opened, read and closed on a worker).
void ResolveBindingInAnotherProject(benchmark::State& state) {
    fillLargeStore();
    auto& bench = world();
    auto hub = WorkbenchViewModel::bootstrap(*bench.settings, bench.environment, bench.platform);
    settle(*hub);
    for (auto _ : state) {
        std::optional<ResolvedModelBinding> binding;
        hub->pipeline().resolvedModelBindingForProject(AgentRole::chief, bench.large.string(), false, std::nullopt,
                                                       [&](ResolvedModelBinding resolved) { binding = resolved; });
        while (!binding) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(binding);
    }
    settle(*hub);
}
BENCHMARK(ResolveBindingInAnotherProject)->Unit(benchmark::kMillisecond);

/// Opening the large project's store alone: what the lookup would cost the GUI thread.
void OpenALargeStore(benchmark::State& state) {
    fillLargeStore();
    auto& bench = world();
    for (auto _ : state) {
        auto opening = WorkbenchViewModel::makeStore(bench.large.string(), bench.environment.applicationSupportRoot());
        benchmark::DoNotOptimize(opening);
    }
}
BENCHMARK(OpenALargeStore)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runHubBenchmarks(argc, argv);
}
