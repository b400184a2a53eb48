// The run control panel against the real hub: the phase, the milestones and their bar, the attention queue
// bounded to 8 rows with its full counts, the six lens cards, "Do Next" following the recommended action and
// the busy flag, and an agent's text shown as written under Chinese.
#include "TaskFlowRecords.hpp"

#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchText.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/RunControlView.hpp"
#include "panels/SymbolLabel.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "workflow/AgentWorkResult.hpp"

#include <QProgressBar>

#include <map>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::PanelWorld;

/// `count` failed slice results, each with five commands' worth of evidence in its summary.
std::vector<AgentWorkResult> failedSlices(int count, const std::string& summary) {
    std::vector<AgentWorkResult> results;
    for (int index = 1; index <= count; ++index) {
        AgentWorkResult result;
        result.id = Uuid::random();
        result.itemID = Uuid::random();
        result.state = AgentWorkState::failed;
        result.summary = summary;
        result.sliceTitle = "Slice " + std::to_string(index);
        results.push_back(std::move(result));
    }
    return results;
}

class RunControlViewTest : public testing::Test {
protected:
    RunControlViewTest() : panel(new RunControlView(hub(), &world.window)) {
        world.window.resize(900, 1600);
        world.window.show();
        test::processPendingEvents();
    }
    WorkbenchViewModel& hub() { return *world.viewModel; }

    PanelWorld world;
    RunControlView* panel;
};

TEST_F(RunControlViewTest, ShowsTheSnapshotAndTheEvaluationAsTheHubDerivesThem) {
    const auto snapshot = hub().pipeline().runControlSnapshot();
    const auto report = hub().pipeline().deliveryEvaluationReport();
    EXPECT_EQ(panel->phase()->source(), enumName(snapshot.status));
    EXPECT_EQ(panel->milestones()->source(), std::to_string(snapshot.completedMilestones) + " of " +
                                                 std::to_string(snapshot.totalMilestones) +
                                                 " evidence milestones complete");
    EXPECT_EQ(panel->actionTitle()->source(), snapshot.recommendedAction.title);
    EXPECT_EQ(panel->doNextButton()->isEnabled(), snapshot.recommendedAction.isExecutable);
    ASSERT_EQ(panel->lensCards().size(), report.items.size());
    EXPECT_EQ(test::shownValue(*panel->readyRow()),
              std::to_string(report.readyCount()) + "/" + std::to_string(report.items.size()));
    for (std::size_t index = 0; index < report.items.size(); ++index) {
        const auto& item = report.items[index];
        const auto* card = panel->lensCards()[index];
        SCOPED_TRACE(enumName(item.dimension));
        EXPECT_EQ(card->objectName().toStdString(), enumName(item.dimension));
        // A lens that is not ready shows its next action, even an empty one.
        EXPECT_EQ(card->nextAction()->isVisibleTo(card), item.state != DeliveryEvaluationState::ready);
        EXPECT_EQ(card->evidence()->isVisibleTo(card), !item.evidence.empty());
    }
    // No attention items: the label in place of the queue, and zeros.
    ASSERT_TRUE(snapshot.attentionItems.empty());
    EXPECT_TRUE(panel->noBlockers()->isVisibleTo(panel));
    EXPECT_FALSE(panel->attentionTitle()->isVisibleTo(panel));
    EXPECT_EQ(test::shownValue(*panel->attentionRow()), "0");
    EXPECT_EQ(test::shownValue(*panel->criticalRow()), "0");
}

TEST_F(RunControlViewTest, APanelBuiltInTurnsAndClosedBeforeItsLaterPartsLeavesNothingBehind) {
    // The window closed during the start: its Run Control had none, or only some, of its later parts. What those
    // parts would have taken in goes with the panel (the sanitizer build's leak check at exit finds what stays).
    for (const int partsBuilt : {0, 1, 2}) {
        SCOPED_TRACE(partsBuilt);
        auto* early = new RunControlView(hub(), &world.window, PanelView::Build::inTurns);
        for (int part = 0; part < partsBuilt; ++part) early->buildNextPart();
        EXPECT_TRUE(early->partsWaiting());
        delete early;
    }
}

// The window is drawn once a refresh has ended: drawn from inside it, the panel would show half changed (its
// progress new, its queue old), and every dirty part of the window would be drawn twice.
TEST_F(RunControlViewTest, TheWindowIsDrawnAfterTheRefreshNotInIt) {
    struct Drawings : QObject {
        const RunControlView* panel = nullptr;
        std::vector<bool> queueShown;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::UpdateRequest) queueShown.push_back(!panel->noBlockers()->isVisibleTo(panel));
            return false;
        }
    } drawings;
    drawings.panel = panel;
    world.window.installEventFilter(&drawings);
    const int progress = panel->progressBar()->value();
    ASSERT_TRUE(panel->noBlockers()->isVisibleTo(panel));
    hub().set<WorkbenchField::agentWorkResults>(failedSlices(1, "tests failed"));
    test::processPendingEvents();
    ASSERT_NE(panel->progressBar()->value(), progress) << "a milestone more";
    ASSERT_FALSE(panel->noBlockers()->isVisibleTo(panel)) << "the failed slice in the queue";
    ASSERT_FALSE(drawings.queueShown.empty());
    for (const bool shown : drawings.queueShown) EXPECT_TRUE(shown);
}

TEST_F(RunControlViewTest, TheQueueListsTheFirst8ItemsWhileTheCountsShowThemAll) {
    hub().set<WorkbenchField::agentWorkResults>(failedSlices(10, "tests failed"));
    test::processPendingEvents();
    const auto snapshot = hub().pipeline().runControlSnapshot();
    ASSERT_GE(snapshot.attentionItems.size(), 10u);
    EXPECT_EQ(test::shownValue(*panel->attentionRow()), std::to_string(snapshot.attentionItems.size()));
    EXPECT_EQ(test::shownValue(*panel->criticalRow()), std::to_string(snapshot.criticalAttentionCount()));
    const auto rows = panel->attentionRows();
    ASSERT_EQ(rows.size(), 8u);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index]->title()->fullText().toStdString(), snapshot.attentionItems[index].title);
    }
    EXPECT_FALSE(panel->noBlockers()->isVisibleTo(panel));
    EXPECT_TRUE(panel->attentionTitle()->isVisibleTo(panel));
    // Rows are kept while their items stay.
    hub().set<WorkbenchField::statusMessage>("Something else");
    test::processPendingEvents();
    EXPECT_EQ(panel->attentionRows(), rows);
}

TEST_F(RunControlViewTest, DoNextIsDisabledWhileBusyAndPerformsTheRecommendedAction) {
    hub().set<WorkbenchField::taskPrompt>("Fix the retry loop");
    test::processPendingEvents();
    const auto action = hub().pipeline().runControlSnapshot().recommendedAction;
    ASSERT_TRUE(action.isExecutable) << action.title;
    EXPECT_TRUE(panel->doNextButton()->isEnabled());
    hub().set<WorkbenchField::isBusy>(true);
    test::processPendingEvents();
    EXPECT_FALSE(panel->doNextButton()->isEnabled());
    hub().set<WorkbenchField::isBusy>(false);
    test::processPendingEvents();
    // Without a matching research, collecting context starts the research first.
    panel->doNextButton()->click();
    EXPECT_TRUE(hub().state().isTaskCapabilityPreflightRunning);
    EXPECT_TRUE(test::processEventsUntil([&] { return !hub().state().isTaskCapabilityPreflightRunning; }));
}

TEST_F(RunControlViewTest, UnderChineseAnAgentsSummaryIsShownAsWritten) {
    world.setLocale("zh-Hans");
    const std::string summary = "Retry requires backoff; Nothing changed: clean.";
    hub().set<WorkbenchField::agentWorkResults>(failedSlices(1, summary));
    test::processPendingEvents();
    const auto rows = panel->attentionRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->detail()->text().toStdString(), summary);
    EXPECT_EQ(rows[0]->title()->text().toStdString(), "Slice 1");
    EXPECT_NE(rows[0]->word()->text(), QStringLiteral("critical"));
    EXPECT_NE(panel->doNextButton()->text(), QStringLiteral("Do Next"));
}

// The queue's own words around an agent's name, a request and slice titles read in Chinese; the names, and
// what the agent wrote, stay as written.
TEST_F(RunControlViewTest, UnderChineseTheQueuesWordsAroundNamesReadInChinese) {
    world.setLocale("zh-Hans");
    ExternalAgentSession failed;
    failed.id = Uuid::random();
    failed.taskID = hub().state().taskRun.id;
    failed.name = "Wave 2 runner";
    failed.transcript.status = CodexAppServerTranscriptStatus::failed;
    failed.transcript.errorMessage = "Retry requires backoff.";
    ExternalAgentSession waiting = failed;
    waiting.id = Uuid::random();
    waiting.name = "planner \u00b7 upload-service";
    waiting.transcript.status = CodexAppServerTranscriptStatus::needsInput;
    waiting.transcript.pendingRequestMethod = "item/tool/requestUserInput";
    hub().set<WorkbenchField::externalAgentSessions>({failed, waiting});
    auto skipped = failedSlices(1, "Skipped because required slice evidence failed: Wire the API.");
    skipped[0].state = AgentWorkState::skipped;
    hub().set<WorkbenchField::agentWorkResults>(skipped);
    test::processPendingEvents();

    std::map<std::string, std::string> shown;
    for (const auto* row : panel->attentionRows()) {
        shown[row->title()->text().toStdString()] = row->detail()->text().toStdString();
    }
    const std::map<std::string, std::string> expected{
        {"Wave 2 runner 失败", "Retry requires backoff."},
        {"planner \u00b7 upload-service 需要输入",
         "请审查 item/tool/requestUserInput，并在持久会话中发送显式跟进。不会推断任何审批。"},
        {"Slice 1", "已跳过，因为所需切片的证据未通过：Wire the API。"}};
    EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace tolvarine
