// The runs of the task pipeline on a hub: the run-control snapshot and the capability board on the large
// project (rebuilt only when a field they read changed, and rebuilt after every change), a local
// verification from the click to its end beside the same commands run by a shell, and a wave run of 24
// slices in 6 waves on a fake Codex program that answers at once, beside the slice executor alone on the
// same plan and program. Children run outside this process, so the runs' times are wall-clock times.
#include "WorkbenchBenchWorld.hpp"

#include "PlanFixtures.hpp"
#include "capabilities/TaskCapabilityPreflight.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/TaskType.hpp"
#include "governance/ExecutionToolCatalog.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "planning/GoalPlanLegacyProjection.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>

using namespace tolvarine;
using namespace tolvarine::bench;

namespace {

constexpr const char* benchPrompt = "Which module retries the upload?";

/// A folder of fake programs first on the PATH: a Codex that prints its header and answers at once.
fs::path fakeBin() {
    const auto bin = world().root / "bin";
    if (!fs::exists(bin / "codex")) {
        fs::create_directories(bin);
        std::ofstream(bin / "codex")
            << "#!/bin/sh\n"
               "printf 'OpenAI Codex v0-bench\\n--------\\nworkdir: %s\\n--------\\n' \"$3\" >&2\n"
               "echo 'Done.'\n";
        fs::permissions(bin / "codex", fs::perms::owner_all);
    }
    return bin;
}

/// A hub on `project`, settled, with a task of `type` (a question unless said) whose research is approved and
/// whose context is collected, so that the model-call gate lets its runs start.
std::unique_ptr<WorkbenchViewModel> readyHub(const fs::path& project, TaskType type = TaskType::question) {
    auto& bench = world();
    auto environment = bench.environment;
    environment.currentDirectory = project.string();
    environment.variables["PATH"] = fakeBin().string() + ":" + environment.variables["PATH"];
    // The implementer's Codex route counts as available only with its provider's key named.
    environment.variables["OPENAI_API_KEY"] = "bench-key";
    bench.settings->remove(QString::fromUtf8(WorkbenchViewModel::lastProjectPathKey.data()));
    auto hub = WorkbenchViewModel::bootstrap(*bench.settings, environment, bench.platform);
    settle(*hub);
    hub->set<WorkbenchField::taskPrompt>(benchPrompt);
    auto task = hub->state().taskRun;
    task.taskType = type;
    hub->set<WorkbenchField::taskRun>(task);
    auto pack = test::makeContextPack(task.id, 12);
    const auto policy = hub->state().projectPolicy.policyHash;
    const auto sandbox = SandboxProfileResolver().resolve(task.taskType, hub->state().selectedProjectPath, policy);
    pack.retrievalStatus = RAGRetrievalStatus::complete;
    pack.manifest = ContextManifest::forCollectedEvidence(
        task.id, ContextBudgetPlan{}, pack.evidence, PromptPrivacy::fingerprint(benchPrompt), *pack.indexFingerprint,
        policy, ExecutionToolCatalog::codexV1Fingerprint(), sandbox.fingerprint(), hub->now());
    hub->set<WorkbenchField::contextPack>(pack);
    hub->pipeline().refreshKnowledgeSnapshot();
    const auto root = fs::path(hub->state().selectedProjectPath);
    hub->set<WorkbenchField::taskCapabilityPreflight>(TaskCapabilityPreflight(
        Uuid::random(), TaskCapabilityPreflight::resolvedProjectPath(root),
        TaskCapabilityPreflight::fingerprint(benchPrompt, root), {}, LocalCapabilityScanStatus::complete, 10, 24'000,
        CapabilityPreflightOnlineStatus::succeeded, "All reachable.", RedactionStatus::clean, hub->now()));
    hub->pipeline().approveTaskCapabilityPreflight();
    drain(*hub);
    return hub;
}

/// Runs the event loop until no run holds the hub busy.
void awaitIdle(WorkbenchViewModel& hub) {
    while (hub.state().isBusy) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void RunControlSnapshotUnchanged(benchmark::State& state) {
    fillLargeStore();
    auto hub = readyHub(world().large);
    for (auto _ : state) benchmark::DoNotOptimize(hub->pipeline().runControlSnapshot());
}
BENCHMARK(RunControlSnapshotUnchanged)->Unit(benchmark::kMicrosecond);

/// Each read after a change of a field the snapshot reads: the builder's whole cost.
void RunControlSnapshotAfterAChange(benchmark::State& state) {
    fillLargeStore();
    auto hub = readyHub(world().large);
    std::int64_t turn = 0;
    for (auto _ : state) {
        hub->set<WorkbenchField::docsIssues>(
            {DocsGovernanceIssue{"docs/" + std::to_string(++turn) + ".md", "missing"}});
        benchmark::DoNotOptimize(hub->pipeline().runControlSnapshot());
    }
}
BENCHMARK(RunControlSnapshotAfterAChange)->Unit(benchmark::kMicrosecond);

void CapabilityBoardUnchanged(benchmark::State& state) {
    fillLargeStore();
    auto hub = readyHub(world().large);
    hub->pipeline().refreshAdvancedCapabilities();
    for (auto _ : state) hub->pipeline().refreshAdvancedCapabilities();
}
BENCHMARK(CapabilityBoardUnchanged)->Unit(benchmark::kMicrosecond);

/// Each refresh after a change of a field the board reads (the task's trace).
void CapabilityBoardAfterAChange(benchmark::State& state) {
    fillLargeStore();
    auto hub = readyHub(world().large);
    for (auto _ : state) {
        hub->set<WorkbenchField::evalTrace>(test::storedTrace(hub->state().taskRun.id));
        hub->pipeline().refreshAdvancedCapabilities();
    }
}
BENCHMARK(CapabilityBoardAfterAChange)->Unit(benchmark::kMicrosecond);

/// A small project whose governance script passes at once, committed.
fs::path verifiedProject() {
    const auto project = world().first;
    if (!fs::exists(project / "scripts/check-docs-governance.mjs")) {
        fs::create_directories(project / "scripts");
        std::ofstream(project / "scripts/check-docs-governance.mjs") << "process.exit(0);\n";
        git(project, {"add", "-A"});
        git(project, {"-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", "scripts"});
    }
    return project;
}

/// A verification from the click to its end: the governance script and `git status` of the engine, the
/// diff review's three git commands, the docs check, the trace, the events and the save.
void LocalVerificationOnTheHub(benchmark::State& state) {
    auto hub = readyHub(verifiedProject());
    double guiThread = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        hub->pipeline().runLocalVerification();
        guiThread += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        awaitIdle(*hub);
        state.PauseTiming();
        if (hub->state().verificationReport.commands.empty()) state.SkipWithError(hub->state().statusMessage.c_str());
        drain(*hub);
        state.ResumeTiming();
    }
    state.counters["startOnGuiThreadMs"] = benchmark::Counter(guiThread * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(LocalVerificationOnTheHub)->Unit(benchmark::kMillisecond);

/// The same five commands one after another by a shell: what the run itself costs beyond them.
void SameCommandsByAShell(benchmark::State& state) {
    const auto project = verifiedProject();
    const std::string script = "cd '" + project.string() +
                               "' && node scripts/check-docs-governance.mjs && git status --short --branch >/dev/null"
                               " && git diff HEAD --stat >/dev/null && git diff HEAD --name-only >/dev/null"
                               " && git status --porcelain --untracked-files=all >/dev/null";
    ProcessRunOptions options;
    options.timeoutSeconds = 60;
    for (auto _ : state) {
        const auto result = ProcessRunner().run("/bin/sh", {"-c", script}, std::nullopt, options);
        if (result.exitCode != 0) state.SkipWithError("the shell's commands failed");
    }
}
BENCHMARK(SameCommandsByAShell)->Unit(benchmark::kMillisecond);

/// An active revision of 24 implementation tasks, 6 waves of 4 (each depending on its lane's task of the
/// wave before), each owning a path of its own, bound to the hub's context and knowledge.
PlanRevision wavesRevision(WorkbenchViewModel& hub) {
    const auto& state = hub.state();
    const auto goal = test::planGoal(state.taskRun.id);
    std::vector<PlannedTask> tasks;
    for (int wave = 0; wave < 6; ++wave) {
        for (int lane = 0; lane < 4; ++lane) {
            std::vector<Uuid> dependencies;
            if (wave > 0) dependencies.push_back(tasks[static_cast<std::size_t>((wave - 1) * 4 + lane)].id);
            const auto name = std::to_string(wave) + "-" + std::to_string(lane);
            tasks.push_back(test::plannedTask("Slice " + name, PlannedTaskKind::implementation, goal.id,
                                              std::move(dependencies), {"src/slice" + name + ".ts"},
                                              AgentRole::implementer));
        }
    }
    // Each task pinned to the implementer's Codex target, which the fake program serves, with the requirement
    // the planner gives an implementation slice: writing the repository in the task's sandbox.
    const auto target = hub.pipeline().resolvedModelBinding(AgentRole::implementer).target;
    const auto sandbox = SandboxProfileResolver().resolve(state.taskRun.taskType, state.selectedProjectPath,
                                                          state.projectPolicy.policyHash);
    for (auto& task : tasks) {
        task.modelTargetID = target ? std::optional(target->id) : std::nullopt;
        task.modelRequirement = ModelRequirement::make({.role = AgentRole::implementer,
                                                        .minimumReasoning = ReasoningEffort::high,
                                                        .requiredToolPolicy = ModelToolPolicy::repoWrite,
                                                        .requiredSandboxMode = sandbox.mode,
                                                        .minimumContextTokens = 4000,
                                                        .maximumCostTier = ModelCostTier::high,
                                                        .maximumLatencyTier = ModelLatencyTier::slow,
                                                        .networkAllowed = false,
                                                        .risk = ModelRiskTier::critical});
    }
    auto revision = test::revisionWith(state.taskRun.id, {goal}, std::move(tasks), PlanRevisionState::active);
    const auto& manifest = *state.contextPack.manifest;
    revision.promptFingerprint = PromptPrivacy::fingerprint(state.taskPrompt);
    revision.contextFingerprint = manifest.contextFingerprint();
    revision.knowledgeFingerprint = state.knowledgeSnapshot->fingerprint();
    revision.policyHash = manifest.policyHash;
    revision.toolCatalogFingerprint = manifest.toolCatalogFingerprint;
    revision.sandboxFingerprint = manifest.sandboxFingerprint;
    return revision;
}

/// The 24 slices from the click to the end of the waves on the hub: gate, checks, bindings, dispatch, the
/// executor's run, the outcomes, checkpoints, trace, events, plan checks and the save.
void SliceWavesOnTheHub(benchmark::State& state) {
    // An implementation task: its sandbox lets the implementer's Codex write the slices' paths.
    auto hub = readyHub(world().second, TaskType::implementation);
    const auto revision = wavesRevision(*hub);
    for (auto _ : state) {
        state.PauseTiming();
        hub->set<WorkbenchField::goalPlanRevision>(revision);
        hub->set<WorkbenchField::goalPlanHistory>({revision});
        hub->pipeline().selectModels(revision);
        hub->pipeline().planMultiAgentCodingSurfaces();
        hub->set<WorkbenchField::taskCheckpoints>({});
        hub->set<WorkbenchField::taskCheckResults>({});
        drain(*hub);
        state.ResumeTiming();
        hub->pipeline().runMultiAgentSlices();
        if (!hub->state().isBusy) {
            state.SkipWithError(hub->state().statusMessage.c_str());
            break;
        }
        awaitIdle(*hub);
        state.PauseTiming();
        if (hub->state().sliceExecutionReport->results.size() != 24) state.SkipWithError("not 24 results");
        if (!hub->state().sliceExecutionReport->succeeded()) state.SkipWithError(hub->state().statusMessage.c_str());
        drain(*hub);
        state.ResumeTiming();
    }
}
BENCHMARK(SliceWavesOnTheHub)->Unit(benchmark::kMillisecond);

/// The slice executor alone on the same plan, bindings and program, as the hub's worker calls it.
void SliceExecutorAlone(benchmark::State& state) {
    // An implementation task: its sandbox lets the implementer's Codex write the slices' paths.
    auto hub = readyHub(world().second, TaskType::implementation);
    const auto revision = wavesRevision(*hub);
    hub->set<WorkbenchField::goalPlanRevision>(revision);
    hub->pipeline().selectModels(revision);
    hub->pipeline().planMultiAgentCodingSurfaces();
    const auto plan = *hub->state().multiAgentPlan;
    std::map<Uuid, PlannedTask> tasks;
    std::map<Uuid, ResolvedModelBinding> bindings;
    for (const auto& task : revision.tasks) {
        tasks.emplace(task.id, task);
        bindings.emplace(task.id, hub->pipeline().resolvedModelBinding(task.owner));
    }
    const SliceExecutionOptions options{true, true, 180};
    const auto& workflow = hub->services().workflow;
    for (auto _ : state) {
        const auto report = workflow.runSliceExecution(plan, hub->state().modelRoutes, hub->state().selectedProjectPath,
                                                       tasks, bindings, options);
        if (!report || report->results.size() != 24) state.SkipWithError("not 24 results");
    }
}
BENCHMARK(SliceExecutorAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runHubBenchmarks(argc, argv);
}
