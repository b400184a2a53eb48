// Run control on a real hub: the recommended action carried out (research first when the research no longer
// matches, guidance only while busy), what the snapshot and the delivery evaluation are given, and the board
// and both values rebuilt only when a field they read changed.
#include "HubTest.hpp"
#include "PipelineRecords.hpp"
#include "StateRecords.hpp"

#include <gtest/gtest.h>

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
