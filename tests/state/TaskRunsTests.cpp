// The runs of the task pipeline on a real hub: the delegated Codex run and the harness run, local
// verification with real scripts of chosen exit codes, Split's proposal, the slice waves on the fake Codex
// program, their refusals, the final text of their outcome, the outcomes that go to the dispatched revision,
// and the window's close that ends what they run.
#include "HubTest.hpp"
#include "PipelineRecords.hpp"
#include "PlanFixtures.hpp"
#include "ProcessWatch.hpp"

#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "planning/PlannedTaskKind.hpp"
#include "state/FailedCheckReason.hpp"
#include "state/WorkspaceController.hpp"

#include <gtest/gtest.h>

#include <functional>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

using test::HubWorld;
namespace fs = std::filesystem;

constexpr const char* runPrompt = "Fix the upload retry in src/retry.ts";

class TaskRunsTests : public test::HubTest {
protected:
    void SetUp() override {
        // The credentials of the two agent programs' providers only: the plan's models are then chosen among
        // targets that have a runner.
        for (const auto* variable : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY"}) {
            world.environment.variables[variable] = "test-key";
        }
        HubTest::SetUp();
        startTask(TaskType::implementation, runPrompt);
    }

    /// A new task of `type` for `prompt` with its research approved, a context collected in the project as
    /// it is now and a current run; an implementation or release task also gets an active plan.
    void startTask(TaskType type, const std::string& prompt) {
        hub->set<WorkbenchField::taskPrompt>(prompt);
        hub->set<WorkbenchField::taskCapabilityPreflight>(test::researchOf(prompt, project));
        pipeline().approveTaskCapabilityPreflight();
        ASSERT_TRUE(pipeline().taskExecutionApproved());
        auto task = test::makeTaskRun("Fix the upload retry", hub->now());
        task.projectPath = project;
        task.taskType = type;
        hub->set<WorkbenchField::taskRun>(task);
        hub->set<WorkbenchField::contextPack>(
            test::boundContextPack(task, project, prompt, hub->state().projectPolicy.policyHash));
        hub->set<WorkbenchField::executionRun>(
            ExecutionRun::make(test::makeEnvelope(Uuid::random(), task.id), TraceStatus::running, 0, 0, 0,
                               TokenUsage::unavailable(), CostObservation::unavailable(), hub->now()));
        hub->set<WorkbenchField::executionEvents>({});
        hub->set<WorkbenchField::runEvaluation>(std::nullopt);
        hub->set<WorkbenchField::goalPlanRevision>(std::nullopt);
        hub->set<WorkbenchField::goalPlanHistory>({});
        if (type != TaskType::implementation && type != TaskType::release) return;
        // No built-in target has a runner for the chief: its discovery task runs on a Codex endpoint of the
        // user's, the chief's default.
        hub->set<WorkbenchField::customModels>({chiefCodex});
        hub->set<WorkbenchField::roleModelBindings>(
            {RoleModelBinding::make(Uuid::random(), AgentRole::chief, chiefCodex.targetID(), hub->now())});
        pipeline().refreshModelRoutes();
        pipeline().proposeGoalDrivenPlan();
        pipeline().activateGoalPlan();
        drainStore();
        ASSERT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active) << hub->state().statusMessage;
    }

    /// The fake Codex program of the world, with these words of behaviour and its "exec" runs' process ids
    /// written to `pidsFile()`.
    void codexBehaviour(const std::string& words) {
        world.directory.writeExecutable(
            "bin/codex", "#!/bin/sh\nexport FAKE_CODEX_LOG='" + world.agentLogPath().string() +
                             "' FAKE_CODEX_BEHAVIOUR='" + words + "' FAKE_CODEX_PIDS='" + pidsFile().string() +
                             "'\nexec '" + test::supportDirectory() + "/fake-codex-cli' \"$@\"\n");
    }
    fs::path pidsFile() const { return world.directory.path() / "codex.pids"; }

    const UserModelEndpoint chiefCodex =
        UserModelEndpoint::make({.id = Uuid::random(),
                                 .provider = ModelProvider::delegatedCodex,
                                 .displayName = "Chief Codex",
                                 .modelID = "runtime-default",
                                 .executionBackend = ModelExecutionBackend::codexAppServer,
                                 .credentialReference = SecretReference::none()});

    /// A script of the project, committed, that node runs: `body` as its text.
    void writeScript(const std::string& name, const std::string& body) {
        world.directory.write("projects/project/scripts/" + name, body);
        test::gitOutput(project, {"add", "-A"});
        test::gitOutput(project, {"-c", "user.name=Hub Tester", "-c", "user.email=hub@example.invalid", "-c",
                                  "commit.gpgsign=false", "commit", "-q", "--no-verify", "-m", "scripts"});
    }

    /// Waits until every run the hub started has ended.
    void waitForRuns() {
        ASSERT_TRUE(test::processEventsUntil([&] { return !hub->state().isBusy; }, std::chrono::seconds(120)))
            << hub->state().statusMessage;
        drainStore();
    }

    /// The final text of the waves that ran last, as the report's outcome says it, or (with `succeeded` false)
    /// as a run that needs attention says it.
    std::string wavesEndText(bool succeeded) const {
        const auto& report = *hub->state().sliceExecutionReport;
        return std::string(succeeded ? "Coding slices completed: " : "Coding slices need attention: ") +
               std::to_string(report.waves.size()) + " wave(s), peak " + std::to_string(report.peakParallelism());
    }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& event : hub->state().executionEvents) {
            names.push_back(event.name + ":" + std::string(enumName(event.phase)));
        }
        return names;
    }
};

// Every refusal leaves the hub idle, starts no program and says why on the status line.
TEST_F(TaskRunsTests, RefusedRunsStartNothing) {
    using Operation = void (TaskPipelineController::*)();
    struct Row {
        const char* what;
        Operation run;
        std::function<void()> change;
        const char* status;
    };
    const auto noResearch = [&] { hub->set<WorkbenchField::taskCapabilityPreflight>(std::nullopt); };
    const auto blankPrompt = [&] { hub->set<WorkbenchField::taskPrompt>(" \n\t"); };
    const auto noContext = [&] {
        hub->update<WorkbenchField::contextPack>([](ContextPack& pack) { pack.manifest.reset(); });
    };
    const auto proposedPlan = [&] {
        hub->update<WorkbenchField::goalPlanRevision>(
            [](std::optional<PlanRevision>& revision) { revision->state = PlanRevisionState::proposed; });
    };
    // The implementer bound, ready, to a Claude Code endpoint of the user's.
    const auto claude = UserModelEndpoint::make({.id = Uuid::random(),
                                                 .provider = ModelProvider::anthropicClaude,
                                                 .displayName = "Claude here",
                                                 .modelID = "claude-local",
                                                 .executionBackend = ModelExecutionBackend::claudeCode,
                                                 .credentialReference = SecretReference::none()});
    // A question task has no plan whose model choices the new default would make drift.
    const auto claudeImplementer = [&] {
        startTask(TaskType::question, runPrompt);
        hub->set<WorkbenchField::customModels>({claude});
        hub->set<WorkbenchField::roleModelBindings>(
            {RoleModelBinding::make(Uuid::random(), AgentRole::implementer, claude.targetID(), hub->now())});
    };
    const std::string researchMissing = "Research current task plugins and Skills before execution";
    // A question task with the implementation task's active plan, changed by `change`, and no coding plan held.
    const auto activePlanOfAQuestion = [&](std::function<void(PlanRevision&)> change) {
        return [this, change] {
            auto plan = *hub->state().goalPlanRevision;
            startTask(TaskType::question, runPrompt);
            change(plan);
            hub->set<WorkbenchField::goalPlanRevision>(plan);
            hub->set<WorkbenchField::multiAgentPlan>(std::nullopt);
        };
    };
    const auto withoutKnowledge = [&](std::function<void()> arrange) {
        return [this, arrange] {
            arrange();
            hub->set<WorkbenchField::knowledgeSnapshot>(std::nullopt);
            hub->set<WorkbenchField::planReconciliation>(std::nullopt);
        };
    };
    const auto firstModelTask = [](PlanRevision& plan) -> PlannedTask& {
        return *std::find_if(plan.tasks.begin(), plan.tasks.end(),
                             [](const PlannedTask& task) { return isModelTaskKind(task.kind); });
    };
    const auto loopbackModel =
        UserModelEndpoint::make({.id = Uuid::random(),
                                 .provider = ModelProvider::openRouterCompatible,
                                 .displayName = "Loopback",
                                 .modelID = "local-model",
                                 .executionBackend = ModelExecutionBackend::openAICompatible,
                                 .chatCompletionsURL = std::string("http://127.0.0.1:9/v1/chat/completions"),
                                 .credentialReference = SecretReference::none()});
    const std::string providerDenyingPolicy =
        R"({"version":1,"rules":[{"id":"no-providers","effect":"deny","actions":["providerInvoke"],)"
        R"("explanation":"No model providers here."}]})";
    const std::vector<Row> rows{
        {"delegated, blank prompt", &TaskPipelineController::runDelegatedCodex, blankPrompt, "Task prompt is empty"},
        {"delegated, no research", &TaskPipelineController::runDelegatedCodex, noResearch, researchMissing.c_str()},
        {"delegated, a Claude Code implementer", &TaskPipelineController::runDelegatedCodex, claudeImplementer,
         "The locked implementer model is not a Codex runtime"},
        {"harness, blank prompt", &TaskPipelineController::runHarness, blankPrompt, "Task prompt is empty"},
        {"harness, no research", &TaskPipelineController::runHarness, noResearch, researchMissing.c_str()},
        {"verification, no research", &TaskPipelineController::runLocalVerification, noResearch,
         researchMissing.c_str()},
        // The gate already asks an implementation task for its active plan and its context, in the words of
        // the step it holds back: a verification runs no model.
        {"verification, a proposed plan", &TaskPipelineController::runLocalVerification, proposedPlan,
         "Activate a current goal-driven plan before verification"},
        {"verification, no context", &TaskPipelineController::runLocalVerification, noContext,
         "A fresh context manifest is required before verification"},
        {"delegated, no context", &TaskPipelineController::runDelegatedCodex, noContext,
         "A fresh context manifest is required before model execution"},
        {"harness, no context", &TaskPipelineController::runHarness, noContext,
         "A fresh context manifest is required before the harness run"},
        {"harness, a proposed plan", &TaskPipelineController::runHarness, proposedPlan,
         "Activate a current goal-driven plan before the harness run"},
        {"delegated, a proposed plan", &TaskPipelineController::runDelegatedCodex, proposedPlan,
         "Activate a current goal-driven plan before model execution"},
        {"waves, blank prompt", &TaskPipelineController::runMultiAgentSlices, blankPrompt, "Task prompt is empty"},
        {"waves, no research", &TaskPipelineController::runMultiAgentSlices, noResearch, researchMissing.c_str()},
        // A question task passes the gate without a plan; the waves still need an active one.
        {"waves, a proposed plan of a question task", &TaskPipelineController::runMultiAgentSlices,
         [&] {
             const auto plan = hub->state().goalPlanRevision;
             startTask(TaskType::question, runPrompt);
             auto proposed = *plan;
             proposed.state = PlanRevisionState::proposed;
             hub->set<WorkbenchField::goalPlanRevision>(proposed);
         },
         "Activate the proposed goal-driven plan before running tasks"},
        // The plan's own checks: its knowledge is not the knowledge the task holds.
        {"waves, a plan whose checks fail", &TaskPipelineController::runMultiAgentSlices,
         activePlanOfAQuestion([](PlanRevision& plan) { plan.knowledgeFingerprint = std::string(64, '0'); }),
         "Required plan checks failed; review the update proposal before dispatch"},
        // Without knowledge no check runs; a plan with a task that has no acceptance check projects no slices.
        {"waves, a plan that projects no slices", &TaskPipelineController::runMultiAgentSlices,
         withoutKnowledge(activePlanOfAQuestion([](PlanRevision& plan) { plan.tasks.at(0).acceptanceChecks.clear(); })),
         "Create a coding plan before running slices"},
        {"waves, a planned model that is not there", &TaskPipelineController::runMultiAgentSlices,
         withoutKnowledge(activePlanOfAQuestion(
             [&](PlanRevision& plan) { firstModelTask(plan).modelTargetID = "custom:no-such-model"; })),
         "At least one planned model task has an unavailable strict binding; no Runner or Provider call was started"},
        // Last: the project's policy file now denies model providers (the context is collected under it).
        {"waves, a provider the policy denies", &TaskPipelineController::runMultiAgentSlices,
         [&] {
             world.directory.write("projects/project/.tolvarine/policy.json", providerDenyingPolicy);
             hub->refreshProjectPolicy();
             hub->set<WorkbenchField::customModels>({loopbackModel});
             withoutKnowledge(activePlanOfAQuestion([&](PlanRevision& plan) {
                 for (auto& task : plan.tasks) {
                     if (!isModelTaskKind(task.kind)) continue;
                     task.owner = AgentRole::reviewer;
                     task.modelTargetID = loopbackModel.targetID();
                 }
             }))();
         },
         "No model providers here."},
    };
    const auto baseline = hub->state();
    const auto approval = hub->approvedCapabilityPreflightFingerprint();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        hub->publish(baseline, WorkbenchFieldSet::all());
        hub->approvedCapabilityPreflightFingerprint() = approval;
        row.change();
        const auto stage = hub->state().taskRun.state;
        (pipeline().*row.run)();
        EXPECT_EQ(hub->state().statusMessage, row.status);
        EXPECT_FALSE(hub->state().isBusy);
        EXPECT_EQ(hub->state().taskRun.state, stage);
        EXPECT_EQ(hub->tasks().workerCount(), 0u);
    }
    EXPECT_EQ(world.agentLog(), "");
    world.directory.write("projects/project/.tolvarine/policy.json", projectPolicy);
}

// Split proposes the next revision of the plan for activation, or says that none could be made.
TEST_F(TaskRunsTests, SplitProposesARevisionToActivateOrSaysItCouldNot) {
    const auto active = *hub->state().goalPlanRevision;
    struct Row {
        const char* what;
        std::function<void()> change;
        /// The version of the revision proposed; none when none is.
        std::optional<std::int64_t> version;
    };
    const Row rows[] = {
        {"a task with its context", [] {}, active.version + 1},
        {"a task without a context manifest",
         [&] {
             hub->set<WorkbenchField::goalPlanRevision>(std::nullopt);
             hub->update<WorkbenchField::contextPack>([](ContextPack& pack) { pack.manifest.reset(); });
         },
         std::nullopt},
    };
    const auto baseline = hub->state();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        hub->publish(baseline, WorkbenchFieldSet::all());
        row.change();
        pipeline().planMultiAgentCoding();
        const auto& revision = hub->state().goalPlanRevision;
        if (!row.version) {
            EXPECT_EQ(hub->state().statusMessage, "Coding plan could not be created");
            EXPECT_FALSE(revision.has_value());
            continue;
        }
        ASSERT_TRUE(revision.has_value());
        EXPECT_EQ(revision->version, *row.version);
        EXPECT_EQ(revision->state, PlanRevisionState::proposed);
        ASSERT_FALSE(revision->tasks.empty());
        EXPECT_EQ(hub->state().statusMessage, "Goal-driven plan revision " + std::to_string(*row.version) +
                                                  " awaits activation with " + std::to_string(revision->tasks.size()) +
                                                  " task(s)");
    }
    EXPECT_FALSE(hub->state().isBusy);
    EXPECT_EQ(world.agentLog(), "");
}

TEST_F(TaskRunsTests, ADelegatedRunMovesToReviewOnlyWhenEveryCommandSucceeded) {
    struct Case {
        const char* behaviour;
        TaskRunState stage;
        const char* status;
    };
    const Case cases[] = {
        {"exec-fail", TaskRunState::execution, "Delegated Codex needs attention"},
        {"", TaskRunState::review, "Delegated Codex completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        codexBehaviour(c.behaviour);
        pipeline().runDelegatedCodex();
        EXPECT_EQ(hub->state().statusMessage, "Running delegated Codex...");
        EXPECT_TRUE(hub->state().isBusy);
        EXPECT_EQ(hub->state().taskRun.state, TaskRunState::execution);
        ASSERT_TRUE(hub->state().promptAssembly.has_value());
        waitForRuns();
        EXPECT_EQ(hub->state().statusMessage, c.status);
        EXPECT_EQ(hub->state().taskRun.state, c.stage);
        ASSERT_EQ(hub->state().verificationReport.commands.size(), 1u);
        EXPECT_NE(hub->state().verificationReport.commands[0].command.find("[prompt redacted]"), std::string::npos);
    }
    EXPECT_NE(world.agentLog().find("exec"), std::string::npos);
    // Saved.
    const auto stored = reread().fetchVerificationReports();
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const VerificationReport& report) {
        return report.id == hub->state().verificationReport.id;
    }));
}

TEST_F(TaskRunsTests, AHarnessRunRecordsItsCommandsAndNeverMovesTheStage) {
    const auto stage = hub->state().taskRun.state;
    pipeline().runHarness();
    waitForRuns();
    EXPECT_EQ(hub->state().statusMessage, "No runnable harness scripts detected");
    ASSERT_TRUE(hub->state().harnessReport.has_value());
    EXPECT_TRUE(hub->state().harnessReport->commands.empty());

    writeScript("agent-verify.mjs", "console.log('verified'); process.exit(0);\n");
    writeScript("generate-agent-task-contract.mjs", "console.log('contract'); process.exit(2);\n");
    pipeline().runHarness();
    waitForRuns();
    EXPECT_EQ(hub->state().statusMessage, "Harness completed with 2 command(s)");
    EXPECT_EQ(hub->state().taskRun.state, stage);
    const auto stored = reread().fetchHarnessExecutionReports();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front().id, hub->state().harnessReport->id);
}

TEST_F(TaskRunsTests, VerificationMovesToCloseoutOnlyWithPassingCommandsAndRunEvidence) {
    // A question task needs no plan and no run evaluation: passing commands close it out.
    startTask(TaskType::question, "Which module uploads files?");
    hub->set<WorkbenchField::executionRun>(std::nullopt);
    pipeline().runLocalVerification();
    EXPECT_EQ(hub->state().statusMessage, "Running local verification...");
    EXPECT_EQ(hub->state().taskRun.state, TaskRunState::docsCheck);
    waitForRuns();
    EXPECT_EQ(hub->state().statusMessage, "Local verification and required run evidence passed");
    EXPECT_EQ(hub->state().taskRun.state, TaskRunState::closeout);
    EXPECT_TRUE(hub->state().executionEvents.empty()) << "no run, no audit events";
    ASSERT_TRUE(hub->state().evalTrace.has_value());
    EXPECT_EQ(hub->state().evalTrace->status, TraceStatus::succeeded);
    EXPECT_FALSE(hub->state().evalTrace->completedAt.has_value());
    EXPECT_EQ(hub->state().evalTrace->spans.at(0).name, "Local verification and diff review");
    ASSERT_TRUE(hub->state().diffReviewReport.has_value());

    // An implementation task whose governance script fails: issues, and the task stays to be verified again.
    startTask(TaskType::implementation, runPrompt);
    writeScript("check-docs-governance.mjs", "console.error('docs missing'); process.exit(4);\n");
    world.directory.write("projects/project/src/retry.ts", "export const retries = 3;\n");
    hub->set<WorkbenchField::selectedDiffFile>("gone.ts");
    hub->set<WorkbenchField::diffCommentLine>("7");
    pipeline().runLocalVerification();
    waitForRuns();
    // The plan's tasks have not run: the checks before closeout fail, but an update would leave the active plan
    // as it is, so none is proposed and none is named.
    EXPECT_EQ(hub->state().statusMessage, "Local verification found issues");
    EXPECT_TRUE(hub->state().planReconciliation->hasBlockingFailure());
    EXPECT_EQ(hub->state().taskRun.state, TaskRunState::verification);
    EXPECT_EQ(hub->state().evalTrace->status, TraceStatus::failed);
    EXPECT_EQ(hub->state().evalTrace->failure->code, "verification_failed");
    EXPECT_EQ(hub->state().selectedDiffFile, "src/retry.ts") << "the first changed file replaces a vanished one";
    EXPECT_EQ(hub->state().diffCommentLine, "");
    // The new selection's patch is loaded, as when the user picks the file.
    ASSERT_TRUE(test::processEventsUntil([&] { return hub->state().diffFilePatch.has_value(); }));
    EXPECT_FALSE(hub->state().isDiffPatchLoading);
    const auto& patch = *hub->state().diffFilePatch;
    EXPECT_EQ(patch.file, "src/retry.ts");
    EXPECT_TRUE(std::any_of(patch.lines.begin(), patch.lines.end(), [](const DiffPatchLine& line) {
        return line.text == "+export const retries = 3;";
    })) << patch.message;
    auto names = eventNames();
    std::erase_if(names, [](const std::string& name) {
        return !name.starts_with("local.verification") && !name.starts_with("run.offline-evaluation");
    });
    EXPECT_EQ(names, (std::vector<std::string>{"local.verification:started", "local.verification:failed",
                                               "run.offline-evaluation:completed"}));

    // Passing commands, but the run's evaluation cannot close out yet.
    writeScript("check-docs-governance.mjs", "process.exit(0);\n");
    pipeline().runLocalVerification();
    waitForRuns();
    EXPECT_NE(hub->state().taskRun.state, TaskRunState::closeout);
    EXPECT_TRUE(hub->state().statusMessage.starts_with(
        hub->state().runEvaluation && hub->state().runEvaluation->canCloseout()
            ? "Local verification and required run evidence passed"
            : "Local verification passed, but required run evidence is incomplete"))
        << hub->state().statusMessage;
}

// A verification of a change whose plan's tasks have not all settled: the checks before closeout fail. Where an
// update would change the plan (a task that succeeded is queued again), it is proposed, run control waits for its
// review (Do Next has nothing to do), and the status line says so, and where: by the reasons its card in the inbox
// shows. It names the update this verification proposed, never another pending one: an older one of this task, or
// one of an earlier task whose proposals the store keeps. An update that would leave the active plan as it is is
// not proposed, not even right after the same update was approved: run control then recommends what settles the
// check, and the failed check says why it failed and what that is.
TEST_F(TaskRunsTests, AVerificationThatLeavesAPlanUpdateToReviewSaysWhereItIs) {
    const auto pending = [&]() {
        std::vector<TaskUpdateProposal> found;
        for (const auto& proposal : hub->state().taskUpdateProposals) {
            if (proposal.state == TaskUpdateProposalState::pending) found.push_back(proposal);
        }
        return found;
    };
    const auto review = [](const TaskUpdateProposal& proposal) {
        return "; review the plan update (" + join(proposal.reasonCodes, ", ") +
               ") in the Checks & Update Inbox of Knowledge & Plan";
    };
    const std::string incomplete = "Local verification passed, but required run evidence is incomplete";
    const auto failedCheck = [&](TaskCheckCategory category) -> TaskCheckResult {
        for (const auto& check : hub->state().planReconciliation->checks) {
            if (check.definition.category == category) return check;
        }
        ADD_FAILURE() << "no check";
        return {};
    };
    const auto titles = [&] {
        std::vector<std::string> all;
        for (const auto& task : hub->state().goalPlanRevision->tasks) all.push_back(task.title);
        return all;
    };

    // Nothing of the plan has run: the update would change nothing, so none is proposed.
    pipeline().planChiefBrief();
    pipeline().runLocalVerification();
    waitForRuns();
    EXPECT_EQ(hub->state().statusMessage, incomplete);
    EXPECT_TRUE(pending().empty());
    auto action = pipeline().runControlSnapshot().recommendedAction;
    EXPECT_EQ(action.title, "Run planned slices");
    EXPECT_TRUE(action.isExecutable);
    const auto unsettled = pipeline().failedCheckReason(failedCheck(TaskCheckCategory::acceptanceEvidence));
    ASSERT_TRUE(unsettled.has_value());
    EXPECT_EQ(*unsettled, (FailedCheckReason{"Planned tasks not settled yet: ", titles(), "Run Slices settles them"}));
    const auto evaluation = pipeline().failedCheckReason(failedCheck(TaskCheckCategory::evaluationCompleteness));
    ASSERT_TRUE(evaluation.has_value());
    EXPECT_EQ(evaluation->why, "The run's evaluation did not pass");
    EXPECT_EQ(pipeline().failedCheckReason(failedCheck(TaskCheckCategory::goalCoverage)), std::nullopt) << "passed";

    // The first task succeeded; an older update of this task and one of an earlier task are pending, listed
    // first.
    hub->update<WorkbenchField::goalPlanRevision>(
        [](std::optional<PlanRevision>& revision) { revision->tasks.front().state = PlannedTaskState::succeeded; });
    auto older = test::proposalAgainst(*hub->state().goalPlanRevision);
    older.reasonCodes = {"model-capability"};
    auto earlierTasks = test::proposalAgainst(test::chainRevision(Uuid::random(), 1, PlanRevisionState::active));
    earlierTasks.reasonCodes = {"goal-coverage"};
    hub->update<WorkbenchField::taskUpdateProposals>([&](std::vector<TaskUpdateProposal>& proposals) {
        proposals.insert(proposals.begin(), {earlierTasks, older});
    });
    pipeline().runLocalVerification();
    waitForRuns();
    auto now = pending();
    ASSERT_EQ(now.size(), 3u) << hub->state().statusMessage;
    const auto first = now.back();
    EXPECT_EQ(first.reasonCodes, (std::vector<std::string>{"acceptance-contract", "evaluation"}));
    EXPECT_EQ(hub->state().statusMessage, incomplete + review(first));
    action = pipeline().runControlSnapshot().recommendedAction;
    EXPECT_EQ(action.title, "Review plan update");
    EXPECT_FALSE(action.isExecutable);
    // Its card says why, on the revision as it is now: the tasks not settled are those after the first.
    auto queued = titles();
    queued.erase(queued.begin());
    const auto reasons = pipeline().updateProposalReasons(first.id);
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons[0], (FailedCheckReason{"Planned tasks not settled yet: ", queued, "Run Slices settles them"}));
    EXPECT_EQ(reasons[1].why, "The run's evaluation did not pass");

    // Rejected, it is not named again: the next verification names the update it proposes anew.
    pipeline().rejectTaskUpdateProposal(first.id);
    pipeline().runLocalVerification();
    waitForRuns();
    now = pending();
    ASSERT_EQ(now.size(), 3u) << hub->state().statusMessage;
    const auto next = now.back();
    EXPECT_NE(next.id, first.id);
    EXPECT_EQ(hub->state().statusMessage, incomplete + review(next));

    // Approved, its revision holds every task queued; the same verification again proposes nothing, and
    // names nothing.
    pipeline().approveTaskUpdateProposal(next.id);
    drainStore();
    ASSERT_TRUE(hub->state().statusMessage.starts_with("Approved plan update and activated revision 2"))
        << hub->state().statusMessage;
    const auto proposals = hub->state().taskUpdateProposals.size();
    pipeline().runLocalVerification();
    waitForRuns();
    EXPECT_EQ(hub->state().statusMessage, incomplete);
    EXPECT_EQ(hub->state().taskUpdateProposals.size(), proposals);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(pipeline().runControlSnapshot().recommendedAction.title, "Run planned slices");

    // A question needs no plan: the change's plan, still shown, is not its own, and an update proposed for that
    // plan is not this verification's finding.
    hub->update<WorkbenchField::goalPlanRevision>(
        [](std::optional<PlanRevision>& revision) { revision->tasks.front().state = PlannedTaskState::succeeded; });
    const auto changePlan = *hub->state().goalPlanRevision;
    startTask(TaskType::question, "Which module uploads files?");
    hub->set<WorkbenchField::goalPlanRevision>(changePlan);
    pipeline().runLocalVerification();
    waitForRuns();
    now = pending();
    ASSERT_EQ(now.size(), 1u) << hub->state().statusMessage;
    EXPECT_EQ(now[0].taskID, changePlan.taskID);
    EXPECT_EQ(hub->state().statusMessage.find("review the plan update"), std::string::npos)
        << hub->state().statusMessage;
}

// Verification reads what changed again: the file kept under review has its patch read again with it, so
// a comment whose line went is not shown current; and once the change is committed on a branch, the review
// lists and shows the branch's committed change.
TEST_F(TaskRunsTests, VerificationReadsTheKeptFilesPatchAgainAndFollowsTheChangeIntoItsCommit) {
    startTask(TaskType::question, "Which module uploads files?");
    hub->set<WorkbenchField::executionRun>(std::nullopt);
    test::gitOutput(project, {"checkout", "-q", "-b", "feature"});
    const auto file = "projects/project/src/retry.ts";
    world.directory.write(file, "export const retries = 3;\n");
    const auto verify = [&] {
        pipeline().runLocalVerification();
        waitForRuns();
        ASSERT_TRUE(test::processEventsUntil([&] { return !hub->state().isDiffPatchLoading; }));
        ASSERT_EQ(hub->state().selectedDiffFile, "src/retry.ts") << hub->state().statusMessage;
    };
    const auto comment = [&](const std::string& message) {
        hub->set<WorkbenchField::diffCommentLine>("1");
        hub->set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::newSide);
        hub->set<WorkbenchField::diffCommentMessage>(message);
        hub->workspace().addDiffReviewComment();
        return hub->state().diffReviewComments.front().id;
    };
    const auto anchorState = [&](const Uuid& id) {
        for (const auto& item : hub->workspace().selectedFileReviewFeedbackItems()) {
            if (item.comment.id == id) return item.anchor.state;
        }
        ADD_FAILURE() << "no item";
        return DiffReviewAnchorState::unavailable;
    };
    verify();
    const auto three = comment("Why three?");
    ASSERT_EQ(anchorState(three), DiffReviewAnchorState::current) << hub->state().statusMessage;

    world.directory.write(file, "export const retries = 5;\n");
    verify();
    EXPECT_EQ(anchorState(three), DiffReviewAnchorState::stale);
    const auto five = comment("Why five?");
    EXPECT_EQ(hub->state().diffCommentLine, "1") << "the line entry stays through the reload";

    test::gitOutput(project, {"add", "-A"});
    test::gitOutput(project, {"-c", "user.name=Hub Tester", "-c", "user.email=hub@example.invalid", "-c",
                              "commit.gpgsign=false", "commit", "-q", "--no-verify", "-m", "retries"});
    ASSERT_EQ(test::gitOutput(project, {"status", "--porcelain"}), "");
    verify();
    const auto& report = *hub->state().diffReviewReport;
    EXPECT_NE(std::find(report.changedFiles.begin(), report.changedFiles.end(), "src/retry.ts"),
              report.changedFiles.end());
    const auto& source = hub->state().diffPatchSource;
    EXPECT_EQ(source.base, "main");
    EXPECT_EQ(source.mergeBase, trimmed(test::gitOutput(project, {"rev-parse", "main"})));
    EXPECT_EQ(anchorState(five), DiffReviewAnchorState::current);
    EXPECT_EQ(anchorState(three), DiffReviewAnchorState::stale);
}

TEST_F(TaskRunsTests, WaveOutcomesGoToTheDispatchedRevisionNotToALaterProposal) {
    const auto dispatched = *hub->state().goalPlanRevision;
    // The slices' agents wait until the test lets them go.
    world.runner->hold(project);
    pipeline().runMultiAgentSlices();
    EXPECT_EQ(hub->state().statusMessage, "Running dependency-aware coding waves...");
    EXPECT_TRUE(hub->state().isBusy);
    ASSERT_TRUE(world.runner->waitForCommandIn(project));

    // A new proposal is made and shown while the waves run.
    pipeline().proposeGoalDrivenPlan();
    const auto proposal = *hub->state().goalPlanRevision;
    ASSERT_NE(proposal.id, dispatched.id);
    ASSERT_EQ(proposal.state, PlanRevisionState::proposed);
    world.runner->letGo(project);
    waitForRuns();

    const auto& state = hub->state();
    ASSERT_TRUE(state.sliceExecutionReport.has_value());
    // The project has none of its governed documents: the documentation slice fails, and the run with it.
    EXPECT_EQ(state.statusMessage, wavesEndText(false));
    EXPECT_EQ(state.goalPlanRevision->id, proposal.id);
    EXPECT_EQ(state.goalPlanRevision->tasks, proposal.tasks) << "the proposal gets none of the outcomes";
    ASSERT_FALSE(state.taskCheckpoints.empty());
    for (const auto& checkpoint : state.taskCheckpoints) EXPECT_EQ(checkpoint.planRevisionID, dispatched.id);

    const auto kept = std::find_if(state.goalPlanHistory.begin(), state.goalPlanHistory.end(),
                                   [&](const PlanRevision& entry) { return entry.id == dispatched.id; });
    ASSERT_NE(kept, state.goalPlanHistory.end());
    EXPECT_NE(kept->tasks, dispatched.tasks) << "the dispatched revision holds the outcomes";
    bool proposalStored = false;
    bool outcomesStored = false;
    for (const auto& stored : reread().fetchPlanRevisions()) {
        proposalStored = proposalStored || stored.id == proposal.id;
        if (stored.id == dispatched.id) outcomesStored = stored.tasks == kept->tasks;
    }
    EXPECT_FALSE(proposalStored) << "a proposal stays in memory";
    EXPECT_TRUE(outcomesStored);
    EXPECT_EQ(reread().fetchTaskCheckpoints().size(), state.taskCheckpoints.size());

    // The trace and the two audit events of the waves.
    ASSERT_TRUE(state.evalTrace.has_value());
    EXPECT_EQ(state.evalTrace->spans.at(0).name, "Dependency-aware coding slices");
    EXPECT_EQ(state.evalTrace->spans.size(), state.sliceExecutionReport->results.size() + 1);
    const auto names = eventNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "multi-agent.waves:started"), names.end());
    const auto ended =
        std::find_if(state.executionEvents.begin(), state.executionEvents.end(), [](const ExecutionEvent& event) {
            return event.name == "multi-agent.waves" && event.phase != ExecutionEventPhase::started;
        });
    ASSERT_NE(ended, state.executionEvents.end());
    EXPECT_EQ(ended->attributes.at("orchestration.wave"), std::to_string(state.sliceExecutionReport->waves.size()));
}

// A wave run ends with the one text of its outcome: in a project without its governed documents the
// documentation slice fails and the run needs attention; with them every slice succeeds and the task moves on.
TEST_F(TaskRunsTests, AWaveRunEndsWithTheTextOfItsOutcome) {
    const struct {
        const char* what;
        bool documented;
    } rows[] = {{"without governed documents", false}, {"with them", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.documented) {
            for (const auto* document : {"product-requirements.md", "technical-solution.md", "user-manual.md",
                                         "CHANGELOG.md", "ui-design-guidelines.md"}) {
                world.directory.write(std::string("projects/project/docs/") + document, "# Governed\n");
            }
            world.directory.write("projects/project/docs/project-metadata.json", "{}\n");
        }
        startTask(TaskType::implementation, runPrompt);
        pipeline().runMultiAgentSlices();
        waitForRuns();
        const auto& state = hub->state();
        ASSERT_TRUE(state.sliceExecutionReport.has_value());
        EXPECT_EQ(state.sliceExecutionReport->succeeded(), row.documented);
        EXPECT_EQ(state.statusMessage, wavesEndText(row.documented));
        EXPECT_EQ(state.taskRun.state, row.documented ? TaskRunState::review : TaskRunState::execution);
    }
}

// With a provider's key in the environment the chief's discovery task is given a model no runner serves (the
// local baseline, or with a DeepSeek key that provider's route): the plan names the task and what to pin
// before it is activated, not only the run's refusal; pinned to a registered Codex endpoint, it runs.
TEST_F(TaskRunsTests, ATaskNoRunnerServesIsNamedOnThePlanBeforeTheRunRefusesIt) {
    const std::string noRunner =
        "No runner serves this task's model; pin the task to a registered Codex or Claude Code endpoint, or "
        "register one";
    for (const bool deepSeekKey : {false, true}) {
        SCOPED_TRACE(deepSeekKey ? "DeepSeek key" : "OpenAI and Anthropic keys");
        if (deepSeekKey) {
            world.environment.variables["DEEPSEEK_API_KEY"] = "test-key";
            start();
            startTask(TaskType::implementation, runPrompt);
        }
        // The chief on Auto, and no endpoint of the user's.
        hub->set<WorkbenchField::roleModelBindings>({});
        hub->set<WorkbenchField::customModels>({});
        pipeline().refreshModelRoutes();
        pipeline().proposeGoalDrivenPlan();
        const auto proposal = *hub->state().goalPlanRevision;
        ASSERT_EQ(proposal.state, PlanRevisionState::proposed);
        const auto discovery = std::find_if(proposal.tasks.begin(), proposal.tasks.end(), [](const PlannedTask& task) {
            return task.kind == PlannedTaskKind::discovery;
        });
        EXPECT_EQ(pipeline().plannedTaskRunnerGaps(proposal), (std::map<Uuid, std::string>{{discovery->id, noRunner}}));
        pipeline().activateGoalPlan();
        drainStore();
        ASSERT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active) << hub->state().statusMessage;
        pipeline().runMultiAgentSlices();
        EXPECT_EQ(hub->state().statusMessage,
                  "At least one planned model task has an unavailable strict binding; no Runner or Provider call "
                  "was started");
        EXPECT_FALSE(hub->state().isBusy);
    }

    // What the line names: an endpoint of the user's, pinned to the discovery task of the next proposal.
    hub->set<WorkbenchField::customModels>({chiefCodex});
    pipeline().refreshModelRoutes();
    pipeline().proposeGoalDrivenPlan();
    const auto discovery =
        std::find_if(hub->state().goalPlanRevision->tasks.begin(), hub->state().goalPlanRevision->tasks.end(),
                     [](const PlannedTask& task) { return task.kind == PlannedTaskKind::discovery; });
    pipeline().setTaskModelTarget(discovery->id, chiefCodex.targetID());
    EXPECT_TRUE(pipeline().plannedTaskRunnerGaps(*hub->state().goalPlanRevision).empty());
    pipeline().activateGoalPlan();
    drainStore();
    ASSERT_EQ(hub->state().goalPlanRevision->state, PlanRevisionState::active) << hub->state().statusMessage;
    pipeline().runMultiAgentSlices();
    EXPECT_EQ(hub->state().statusMessage, "Running dependency-aware coding waves...");
    waitForRuns();
}

// The window's close while a wave's agents or a verification's script run ends them: nothing is left.
TEST_F(TaskRunsTests, ClosingTheHubEndsTheWavesAndTheVerificationItStarted) {
    codexBehaviour("exec-hang");
    pipeline().runMultiAgentSlices();
    const auto agents = test::readPids(pidsFile(), 1);
    ASSERT_FALSE(agents.empty());
    hub->close();
    EXPECT_TRUE(test::waitUntilNoneRuns(agents));
    EXPECT_EQ(hub->tasks().workerCount(), 0u);

    start();
    startTask(TaskType::question, "Which module uploads files?");
    const auto scriptPids = world.directory.path() / "script.pids";
    writeScript("check-docs-governance.mjs", "import fs from 'fs';\nfs.appendFileSync('" + scriptPids.string() +
                                                 "', process.pid + '\\n');\nsetTimeout(() => {}, 600000);\n");
    pipeline().runLocalVerification();
    const auto scripts = test::readPids(scriptPids, 1);
    ASSERT_FALSE(scripts.empty());
    hub->close();
    EXPECT_TRUE(test::waitUntilNoneRuns(scripts));
    EXPECT_EQ(hub->tasks().workerCount(), 0u);
}

}  // namespace
}  // namespace tolvarine
