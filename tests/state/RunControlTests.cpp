// Run control on a real hub: the recommended action carried out at each step of a task (research first when
// the research no longer matches, the guidance kinds only speaking, nothing but guidance while busy), what the
// snapshot and the delivery evaluation are given, and the board and both values rebuilt only when a field they
// read changed.
#include "HubTest.hpp"
#include "PipelineRecords.hpp"
#include "StateRecords.hpp"

#include "oversight/ProjectChiefBrief.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "workflow/SliceExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvarine {
namespace {

using test::HubWorld;

class RunControlTests : public test::HubTest {};

TEST_F(RunControlTests, TheRecommendedActionRunsItsOperationOrOnlySaysWhatToDo) {
    // No chief brief yet: collect context, but research first, since no research matches this prompt.
    hub->set<WorkbenchField::taskPrompt>("Explain the upload retry");
    ASSERT_EQ(pipeline().runControlSnapshot().recommendedAction.kind, RunRecommendedActionKind::collectContext);
    pipeline().performRecommendedAction();
    EXPECT_TRUE(hub->state().isTaskCapabilityPreflightRunning);
    EXPECT_EQ(hub->state().statusMessage, "Researching relevant plugins and Skills before execution...");

    // While anything runs, only the status line speaks.
    ASSERT_TRUE(hub->state().isBusy);
    const auto before = hub->state();
    ASSERT_EQ(pipeline().runControlSnapshot().recommendedAction.kind, RunRecommendedActionKind::monitor);
    pipeline().performRecommendedAction();
    EXPECT_EQ(hub->state().statusMessage, "An operation is already running");
    EXPECT_EQ(hub->state().taskRun, before.taskRun);
    ASSERT_TRUE(HubWorld::settle(*hub));

    // The task at each further step: a guidance kind only speaks, an executable one runs its operation, whose
    // own first refusal is its text here (no research was approved).
    const auto& taskID = hub->state().taskRun.id;
    const auto revision = [&](PlanRevisionState state) {
        hub->set<WorkbenchField::goalPlanRevision>(test::storedRevision(taskID, 1, state));
    };
    const auto briefed = [&] { hub->set<WorkbenchField::chiefBrief>(test::recordOf<ProjectChiefBrief>(taskID)); };
    const auto planned = [&] {
        briefed();
        revision(PlanRevisionState::active);
        auto plan = MultiAgentCodingPlan{};
        plan.id = Uuid::random();
        plan.taskID = taskID;
        hub->set<WorkbenchField::multiAgentPlan>(plan);
    };
    const auto sliced = [&] {
        planned();
        hub->set<WorkbenchField::sliceExecutionReport>(test::recordOf<SliceExecutionReport>(taskID));
    };
    using enum RunRecommendedActionKind;
    struct Row {
        const char* what;
        std::function<void()> arrange;
        RunRecommendedActionKind kind;
        std::string status;
        /// Guidance changes nothing but the status line.
        bool guidance = true;
    };
    const std::vector<Row> rows = {
        {"an agent waits for input",
         [&] {
             hub->set<WorkbenchField::externalAgentSessions>(
                 {test::storedSession(taskID, project, CodexAppServerTranscriptStatus::needsInput)});
         },
         respondToAgent, "Review the persistent session request and enter an explicit follow-up"},
        {"a proposed plan", [&] { revision(PlanRevisionState::proposed); }, reviewApproval,
         "Review the pending approval gates before continuing"},
        {"a stale plan", [&] { revision(PlanRevisionState::stale); }, resolveAttention,
         "Resolve the highest-priority Run Control evidence before continuing"},
        // Split runs: without a context manifest it proposes nothing.
        {"a brief without a plan", briefed, createPlan, "Coding plan could not be created", false},
        {"a plan without slices run",
         [&] {
             planned();
             hub->set<WorkbenchField::taskPrompt>(" ");
         },
         runSlices, "Task prompt is empty", false},
        {"slices run without a verification",
         [&] {
             sliced();
             hub->set<WorkbenchField::taskCapabilityPreflight>(std::nullopt);
         },
         verify, "Research current task plugins and Skills before execution", false},
        {"a passing verification",
         [&] {
             sliced();
             auto report = test::recordOf<VerificationReport>(taskID);
             report.commands.resize(1);
             report.commands[0].exitCode = 0;
             hub->set<WorkbenchField::verificationReport>(report);
         },
         closeout, "Run evidence is ready for closeout review"},
    };
    const auto baseline = hub->state();
    const auto agentsStarted = world.agentLog();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        hub->publish(baseline, WorkbenchFieldSet::all());
        row.arrange();
        ASSERT_EQ(pipeline().runControlSnapshot().recommendedAction.kind, row.kind);
        hub->set<WorkbenchField::statusMessage>("before the action");
        const auto arranged = hub->state();
        pipeline().performRecommendedAction();
        EXPECT_EQ(hub->state().statusMessage, row.status);
        EXPECT_FALSE(hub->state().isBusy);
        if (row.guidance) {
            auto after = hub->state();
            after.statusMessage = arranged.statusMessage;
            EXPECT_EQ(after, arranged);
        }
        ASSERT_TRUE(HubWorld::settle(*hub));
    }
    EXPECT_EQ(world.agentLog(), agentsStarted) << "no agent program was started";
}

TEST_F(RunControlTests, TheEvaluationSeesOnlyThisTasksCommentsAndARealVerification) {
    const auto& task = hub->state().taskRun;
    ASSERT_TRUE(hub->state().verificationReport.commands.empty());
    const auto without = pipeline().deliveryEvaluationReport();
    hub->set<WorkbenchField::diffReviewComments>({test::recordOf<DiffReviewComment>(Uuid::random())});
    const auto report = pipeline().deliveryEvaluationReport();
    EXPECT_EQ(report, without) << "another task's comment is not this task's evaluation";
    EXPECT_EQ(report.taskID, task.id);

    // The same inputs give the same values without building them again; a changed field rebuilds them.
    EXPECT_EQ(pipeline().deliveryEvaluationReport(), report);
    const auto snapshot = pipeline().runControlSnapshot();
    EXPECT_EQ(pipeline().runControlSnapshot(), snapshot);
    hub->tasks().claim("test");
    EXPECT_EQ(pipeline().runControlSnapshot().recommendedAction.kind, RunRecommendedActionKind::monitor);
    hub->tasks().release("test");
    EXPECT_EQ(pipeline().runControlSnapshot(), snapshot);
}

TEST_F(RunControlTests, TheBoardIsRebuiltOnlyWhenWhatItShowsChanged) {
    pipeline().refreshAdvancedCapabilities();
    const auto boardStamp = hub->fieldStamp(WorkbenchField::advancedCapabilities);
    const auto itemsStamp = hub->fieldStamp(WorkbenchField::agentWorkItems);
    ASSERT_EQ(hub->state().advancedCapabilities.size(), 24u);
    pipeline().refreshAdvancedCapabilities();
    EXPECT_EQ(hub->fieldStamp(WorkbenchField::advancedCapabilities), boardStamp);
    EXPECT_EQ(hub->fieldStamp(WorkbenchField::agentWorkItems), itemsStamp) << "the work items are not made anew";

    // A trace of the task changes the board; an emptied board (a reset) is built again.
    const auto before = hub->state().advancedCapabilities;
    hub->set<WorkbenchField::evalTrace>(test::storedTrace(hub->state().taskRun.id));
    pipeline().refreshAdvancedCapabilities();
    EXPECT_NE(hub->state().advancedCapabilities, before);
    hub->set<WorkbenchField::advancedCapabilities>({});
    pipeline().refreshAdvancedCapabilities();
    EXPECT_EQ(hub->state().advancedCapabilities.size(), 24u);
}

}  // namespace
}  // namespace tolvarine
