// The main and Settings windows on the offscreen platform, against the real hub: the panel column's order
// and anchors, the timeline's marks and scrolling, the sidebar's filter and rows, the header's actions and
// folder dialog, the menus, the sample project, the accessibility names and the Chinese of every fixed text.
#include "PlanFixtures.hpp"
#include "WindowWorld.hpp"

#include "evidence/GitRepositoryProblem.hpp"
#include "foundation/Paths.hpp"
#include "foundation/ProcessRunner.hpp"
#include "interface/AccountPreferencesToolbar.hpp"
#include "interface/SectionPanel.hpp"
#include "interface/SoftwareUpdateController.hpp"
#include "interface/UserInterfaceSettingsView.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchGroupBox.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "interface/WorkbenchLocalization.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "interface/WorkbenchStyle.hpp"
#include "interface/WorkbenchText.hpp"
#include "interface/WorkbenchTextField.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/RunControlView.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/TaskControlView.hpp"
#include "review/GitHubPullRequestAdapter.hpp"
#include "review/GitHubPullRequestError.hpp"
#include "state/WorkbenchRelaunchRecovery.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalStateStoreLocator.hpp"
#include "window/CombinedReviewSection.hpp"
#include "window/CrossProjectSection.hpp"
#include "window/DiffPatchSection.hpp"
#include "window/DiffReviewWorkspaceView.hpp"
#include "window/ExternalAgentSection.hpp"
#include "window/HeaderBar.hpp"
#include "window/PanelColumn.hpp"
#include "window/ProjectListModel.hpp"
#include "window/PullRequestSection.hpp"
#include "window/ReviewCommentEditor.hpp"
#include "window/ReviewCommentList.hpp"
#include "window/ReviewFeedbackDispatch.hpp"
#include "window/SampleProject.hpp"
#include "window/SettingsWindow.hpp"
#include "window/SidebarView.hpp"
#include "window/TaskFlowStage.hpp"
#include "window/TaskTimelineRow.hpp"
#include "window/TaskTimelineView.hpp"
#include "window/WorkbenchView.hpp"
#include "window/WorkbenchWindow.hpp"
#include "window/WorkspaceOrchestrationView.hpp"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tolvarine {
namespace {

using test::HubWorld;
using test::WindowWorld;
namespace fs = std::filesystem;

class WindowTest : public test::WindowFixture {};

/// Calls `seen` before every event of `type` that `watched` receives.
class EventWatch : public QObject {
public:
    EventWatch(QObject& watched, QEvent::Type type, std::function<void()> seen)
        : m_type(type), m_seen(std::move(seen)) {
        watched.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == m_type) m_seen();
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

// ---- the panel column -----------------------------------------------------------------------------------

TEST(PanelColumnTest, TwentyViewsAndTheSyncPanelInTheirOrderWithTheTenAnchors) {
    std::vector<std::string_view> names;
    std::map<TaskRunState, std::pair<std::string_view, std::string_view>> anchored;
    for (const auto& entry : PanelColumn::entries()) {
        names.push_back(entry.view);
        for (const auto& anchor : entry.anchors) {
            EXPECT_TRUE(anchored.emplace(anchor.stage, std::pair{entry.view, anchor.part}).second) << entry.view;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string_view>{"TaskControlView",
                                                    "TaskCapabilityPreflightView",
                                                    "RunControlView",
                                                    "DiffReviewWorkspaceView",
                                                    "LiveCodexSessionView",
                                                    "LiveClaudeCodeSessionView",
                                                    "WorkspaceOrchestrationView",
                                                    "RoleBoardView",
                                                    "ChiefAgentBriefView",
                                                    "ChiefDecisionLedgerView",
                                                    "KnowledgeAndPlanView",
                                                    "ModelRoutingView",
                                                    "AdvancedCapabilitiesView",
                                                    "MultiAgentCodingPlanView",
                                                    "ContextEvidenceView",
                                                    "PromptAssemblyView",
                                                    "VerificationPanelView",
                                                    "HarnessPanelView",
                                                    "DocsChecklistView",
                                                    "CapabilityMatrixView",
                                                    "SyncStatusView"}));
    // Each stage lands where its step is taken: the plan on the revision's section with Activate, the execution on
    // Run Live, the release on the pull request.
    using Landing = std::pair<std::string_view, std::string_view>;
    EXPECT_EQ(anchored, (std::map<TaskRunState, Landing>{
                            {TaskRunState::intake, {"TaskControlView", ""}},
                            {TaskRunState::context, {"ContextEvidenceView", ""}},
                            {TaskRunState::plan, {"KnowledgeAndPlanView", "planRevision"}},
                            {TaskRunState::approval, {"RunControlView", ""}},
                            {TaskRunState::execution, {"LiveCodexSessionView", ""}},
                            {TaskRunState::review, {"DiffReviewWorkspaceView", ""}},
                            {TaskRunState::docsCheck, {"DocsChecklistView", ""}},
                            {TaskRunState::verification, {"VerificationPanelView", ""}},
                            {TaskRunState::releaseSync, {"DiffReviewWorkspaceView", "pullRequestClosure"}},
                            {TaskRunState::closeout, {"PromptAssemblyView", ""}},
                        }));
    EXPECT_EQ(TaskFlowStage::anchor(TaskRunState::docsCheck), "task-flow-docsCheck");
    EXPECT_EQ(TaskFlowStage::tooltipSource(TaskRunState::intake), "Show Intake");
    std::vector<std::string_view> titles;
    for (const auto& stage : TaskFlowStage::all()) titles.push_back(stage.shortTitle);
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Intake", "Context", "Plan", "Approval", "Execution", "Review",
                                                     "Docs", "Verify", "Sync", "Closeout"}));
}

TEST_F(WindowTest, TheColumnHoldsEveryViewUnderTheHeaderWithItsFrames) {
    start();
    const auto* column = view().column();
    ASSERT_EQ(column->views().size(), PanelColumn::entries().size());
    int previousBottom = column->headerBar()->geometry().bottom();
    for (std::size_t index = 0; index < column->views().size(); ++index) {
        const auto& entry = PanelColumn::entries()[index];
        const QWidget* shown = column->views()[index];
        EXPECT_EQ(shown->objectName().toStdString(), entry.view);
        EXPECT_GT(shown->geometry().top(), previousBottom) << entry.view;
        previousBottom = shown->geometry().bottom();
        const auto frames = shown->findChildren<SectionPanel*>();
        ASSERT_EQ(frames.size(), static_cast<qsizetype>(entry.frames.size())) << entry.view;
        for (std::size_t frame = 0; frame < entry.frames.size(); ++frame) {
            EXPECT_EQ(frames[static_cast<qsizetype>(frame)]->titleLabel()->source(), entry.frames[frame].first);
        }
    }
    EXPECT_EQ(column->anchoredView(TaskRunState::review)->property("anchor").toString(), "task-flow-review");
}

// The column draws nothing of its own: a panel out of sight below that grows or shrinks (its list built or cleared)
// leaves what is in sight as it was drawn. Drawn whole at every change of its height, the column had every panel in
// sight drawn again for each.
TEST_F(WindowTest, APanelBelowTheViewThatGrowsOrShrinksLeavesWhatIsInSightUndrawn) {
    start();
    const auto* column = view().column();
    QWidget* below = column->views().back();
    const QWidget* viewport = view().detail()->viewport();
    const auto inSight = [&] { return below->geometry().top() + column->y() < viewport->height(); };
    ASSERT_FALSE(inSight()) << "the last view stands below the view";
    int paints = 0;
    EventWatch watch(*column->headerBar(), QEvent::Paint, [&] { ++paints; });
    const int minimum = below->minimumHeight();
    for (const int height : {below->height() + 400, minimum}) {
        const int columnHeight = column->height();
        below->setMinimumHeight(height);
        EXPECT_TRUE(test::processEventsUntil([&] { return column->height() != columnHeight; }));
        test::processPendingEvents();
    }
    EXPECT_EQ(paints, 0) << "the header bar was drawn again";
}

// The first frame holds the header bar and every view's placeholder; after it the views are built one a turn, in
// display order (so the first screen's come first), each in its own place, with its anchor, and shown.
TEST_F(WindowTest, TheViewsAreBuiltAfterTheFirstFrameOneATurnInDisplayOrderInTheirPlaces) {
    auto& app = world.start();
    auto* column = view().column();
    const auto entries = PanelColumn::entries();
    const auto built = [&](std::size_t index) {
        return std::string_view(column->views()[index]->metaObject()->className()).ends_with(entries[index].view);
    };
    // How many views are built; they are always the first ones.
    const auto builtViews = [&] {
        std::size_t count = 0;
        while (count < entries.size() && built(count)) ++count;
        for (std::size_t index = count; index < entries.size(); ++index)
            EXPECT_FALSE(built(index)) << entries[index].view;
        return count;
    };
    ASSERT_EQ(column->views().size(), entries.size());
    ASSERT_NE(column->headerBar(), nullptr);
    EXPECT_FALSE(column->complete());
    EXPECT_EQ(builtViews(), 0U);
    std::optional<std::size_t> atFirstFrame;
    QObject::connect(&app, &TolvarineApp::firstExposed, column, [&] { atFirstFrame = builtViews(); });
    // Turn by turn (each turn of the column's building is a call queued to it): one view more at most.
    std::vector<std::size_t> seen;
    // The task panel's buttons are a part of their own: the panel comes with its prompt's place, the prompt after
    // a turn that loads its fonts, its buttons a turn later.
    bool taskPanelWithoutButtons = false;
    bool taskPromptHeld = false;
    bool runControlWithoutEvaluation = false;
    bool runControlWithSomeLenses = false;
    bool orchestrationWithoutAgents = false;
    EventWatch turns(*column, QEvent::MetaCall, [&] {
        const auto count = builtViews();
        if (seen.empty() || seen.back() != count) seen.push_back(count);
        if (auto* task = qobject_cast<TaskControlView*>(column->views()[0]);
            task != nullptr && task->grid() == nullptr) {
            taskPanelWithoutButtons = true;
            EXPECT_TRUE(task->partsWaiting());
            EXPECT_NE(task->promptEditor(), nullptr);
            EXPECT_EQ(count, 1U);
            // Hidden, nothing can be typed into it before it shows the hub's prompt.
            if (task->promptEditor()->isHidden()) {
                taskPromptHeld = true;
                EXPECT_TRUE(task->promptEditor()->sizePolicy().retainSizeWhenHidden());
            } else {
                EXPECT_EQ(task->promptEditor()->text().toStdString(), hub().state().taskPrompt);
            }
        }
        // So are Run Control's lenses and attention queue: its phase and next step come a turn before them, then the
        // lenses a few a turn, then the queue.
        for (QWidget* shown : column->views()) {
            if (auto* run = qobject_cast<RunControlView*>(shown); run != nullptr && run->readyRow() == nullptr) {
                runControlWithoutEvaluation = true;
                EXPECT_TRUE(run->partsWaiting());
                EXPECT_TRUE(run->lensCards().empty());
                EXPECT_NE(run->doNextButton(), nullptr);
            } else if (run != nullptr && run->noBlockers() == nullptr) {
                EXPECT_TRUE(run->partsWaiting());
                if (!run->lensCards().empty() && run->lensCards().size() < 6U) runControlWithSomeLenses = true;
            }
            // The orchestration view's panels come a turn each, in their frames.
            if (auto* orchestration = qobject_cast<WorkspaceOrchestrationView*>(shown);
                orchestration != nullptr && orchestration->externalAgents() == nullptr) {
                orchestrationWithoutAgents = true;
                EXPECT_TRUE(orchestration->partsWaiting());
                EXPECT_NE(orchestration->externalAgentSection(), nullptr);
            }
        }
    });
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    ASSERT_TRUE(test::processEventsUntil([&] { return column->complete(); }));
    seen.push_back(builtViews());
    EXPECT_EQ(atFirstFrame, std::optional<std::size_t>(0));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0U);
    for (std::size_t index = 1; index < seen.size(); ++index) EXPECT_EQ(seen[index], seen[index - 1] + 1);
    EXPECT_EQ(seen.back(), entries.size());
    EXPECT_TRUE(taskPanelWithoutButtons);
    EXPECT_TRUE(taskPromptHeld);
    EXPECT_TRUE(runControlWithSomeLenses);
    EXPECT_TRUE(orchestrationWithoutAgents);
    auto* task = qobject_cast<TaskControlView*>(column->views()[0]);
    ASSERT_NE(task, nullptr);
    ASSERT_NE(task->grid(), nullptr);
    EXPECT_TRUE(task->promptEditor()->isVisible());
    EXPECT_FALSE(task->promptEditor()->sizePolicy().retainSizeWhenHidden());
    EXPECT_EQ(task->promptEditor()->text().toStdString(), hub().state().taskPrompt);
    for (auto* button : task->buttons()) EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();
    EXPECT_TRUE(runControlWithoutEvaluation);
    auto* run = window().findChild<RunControlView*>(QStringLiteral("RunControlView"));
    ASSERT_NE(run, nullptr);
    ASSERT_NE(run->readyRow(), nullptr);
    EXPECT_TRUE(run->readyRow()->isVisible());
    EXPECT_EQ(run->lensCards().size(), 6U);
    for (auto* lens : run->lensCards()) EXPECT_TRUE(lens->isVisible()) << lens->objectName().toStdString();
    auto* orchestration = window().findChild<WorkspaceOrchestrationView*>(QStringLiteral("WorkspaceOrchestrationView"));
    ASSERT_NE(orchestration, nullptr);
    for (QWidget* section : std::initializer_list<QWidget*>{
             orchestration->externalAgents(), orchestration->crossProject(), orchestration->combinedReview()}) {
        ASSERT_NE(section, nullptr);
        EXPECT_TRUE(section->isVisible());
    }
    // The queue as the snapshot has it: its rows, or the line that says there are none.
    EXPECT_NE(run->noBlockers()->isVisible(), run->attentionTitle()->isVisible());
    ASSERT_EQ(column->views().size(), entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto& entry = entries[index];
        QWidget* shown = column->views()[index];
        EXPECT_TRUE(built(index)) << entry.view;
        EXPECT_EQ(shown->objectName().toStdString(), entry.view);
        EXPECT_TRUE(shown->isVisible()) << entry.view;
        // Below the header bar, in display order.
        EXPECT_EQ(column->layout()->indexOf(shown), static_cast<int>(index) + 1) << entry.view;
        for (const auto& anchor : entry.anchors) {
            QWidget* landing = column->anchoredView(anchor.stage);
            if (anchor.part.empty()) {
                EXPECT_EQ(landing, shown) << entry.view;
                EXPECT_EQ(shown->property("anchor").toString().toStdString(), TaskFlowStage::anchor(anchor.stage));
            } else {
                EXPECT_EQ(landing->objectName().toStdString(), anchor.part) << entry.view;
                EXPECT_TRUE(shown->isAncestorOf(landing)) << entry.view;
            }
        }
    }
    // No placeholder is left behind.
    EXPECT_EQ(column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
              static_cast<qsizetype>(entries.size()) + 1);
}

TEST_F(WindowTest, AViewBuiltAfterTheFirstFrameBuildsItsSectionsInTurnsOfTheirOwn) {
    auto& app = world.start();
    auto* column = view().column();
    const auto entries = PanelColumn::entries();
    const auto at = static_cast<std::size_t>(
        std::find_if(entries.begin(), entries.end(),
                     [](const PanelColumnEntry& entry) { return entry.view == "DiffReviewWorkspaceView"; }) -
        entries.begin());
    ASSERT_LT(at + 1, entries.size());
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    const auto sections = [](const DiffReviewWorkspaceView& diff) {
        return std::vector<QWidget*>{diff.patchContent(), diff.commentEditor(), diff.commentList(),
                                     diff.feedbackDispatch(), diff.pullRequestClosure()};
    };
    const auto builtCount = [&](const DiffReviewWorkspaceView& diff) {
        const auto all = sections(diff);
        return std::count_if(all.begin(), all.end(), [](QWidget* section) { return section != nullptr; });
    };
    // Turn by turn (each turn of the column's building is a call queued to it): the view comes without its sections,
    // each section in a turn of its own, in order, and the next view after the last of them.
    DiffReviewWorkspaceView* diff = nullptr;
    std::vector<long> seen;
    const auto look = [&] {
        if (diff == nullptr) diff = qobject_cast<DiffReviewWorkspaceView*>(column->views()[at]);
        if (diff == nullptr) return;
        const long built = builtCount(*diff);
        if (seen.empty() || seen.back() != built) seen.push_back(built);
        if (built < 5) {
            EXPECT_TRUE(diff->partsWaiting());
            EXPECT_EQ(column->views()[at + 1]->metaObject()->className(), std::string("QWidget")) << built;
        }
    };
    EventWatch turns(*column, QEvent::MetaCall, look);
    ASSERT_TRUE(test::processEventsUntil([&] { return column->complete(); }));
    look();
    ASSERT_TRUE(column->complete());
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(seen, (std::vector<long>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(diff->partsWaiting());
    // Below the header, in their order, shown.
    auto* content = diff->frame()->contentLayout();
    int last = 0;
    for (QWidget* section : sections(*diff)) {
        ASSERT_NE(section, nullptr);
        EXPECT_TRUE(section->isVisible());
        EXPECT_GT(content->indexOf(section), last);
        last = content->indexOf(section);
    }
}

// ---- the timeline -----------------------------------------------------------------------------------------

TEST_F(WindowTest, TheTasksStageCarriesBothMarksAndAPickMovesOnlyTheTint) {
    start();
    auto* timeline = view().timeline();
    const auto stage = hub().state().taskRun.state;
    EXPECT_EQ(view().selectedTaskFlowState(), stage);
    EXPECT_TRUE(timeline->row(stage)->isCurrentStage());
    EXPECT_TRUE(timeline->row(stage)->isSelectedStage());

    std::vector<TaskRunState> picked;
    QObject::connect(timeline, &TaskTimelineView::selected, [&](TaskRunState state) { picked.push_back(state); });
    QTest::mouseClick(timeline->row(TaskRunState::verification), Qt::LeftButton);
    QTest::mouseClick(timeline->row(TaskRunState::verification), Qt::LeftButton);
    EXPECT_EQ(picked, (std::vector<TaskRunState>{TaskRunState::verification, TaskRunState::verification}));
    EXPECT_EQ(view().selectedTaskFlowState(), TaskRunState::verification);
    for (const auto& row : TaskFlowStage::all()) {
        EXPECT_EQ(timeline->row(row.state)->isSelectedStage(), row.state == TaskRunState::verification);
        EXPECT_EQ(timeline->row(row.state)->isCurrentStage(), row.state == stage);
    }

    // To a screen reader: the title, the hint, and "Current task stage" only on the task's stage.
    for (const auto& row : TaskFlowStage::all()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(timeline->row(row.state));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), row.shortTitle);
        EXPECT_EQ(accessible->text(QAccessible::Description), "Show this stage in the workbench");
        EXPECT_EQ(accessible->text(QAccessible::Value), row.state == stage ? "Current task stage" : "");
        EXPECT_EQ(timeline->row(row.state)->toolTip().toStdString(), "Show " + std::string(row.shortTitle));
    }
}

TEST_F(WindowTest, ANewTaskStageMovesTheHighlightWithoutScrolling) {
    start();
    auto* bar = view().detail()->verticalScrollBar();
    bar->setValue(120);
    hub().update<WorkbenchField::taskRun>([](TaskRun& task) { task.state = TaskRunState::execution; });
    settle();
    EXPECT_EQ(view().selectedTaskFlowState(), TaskRunState::execution);
    EXPECT_TRUE(view().timeline()->row(TaskRunState::execution)->isCurrentStage());
    EXPECT_TRUE(view().timeline()->row(TaskRunState::execution)->isSelectedStage());
    EXPECT_EQ(bar->value(), 120);
    EXPECT_NE(view().scrollAnimation()->state(), QAbstractAnimation::Running);
}

TEST_F(WindowTest, PickingAStageScrollsItsViewToTheTopInAnEasedFifthOfASecond) {
    start();
    // The column's wrapped texts take their final heights a turn after the first show; a click comes later.
    settle();
    auto* bar = view().detail()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const auto top = [&](TaskRunState stage) {
        return view().column()->anchoredView(stage)->mapTo(view().column(), QPoint(0, 0)).y();
    };
    struct Case {
        TaskRunState stage;
        bool clamped;
    };
    for (const auto& c : {Case{TaskRunState::closeout, false}, Case{TaskRunState::review, false},
                          Case{TaskRunState::docsCheck, true}, Case{TaskRunState::intake, false}}) {
        QTest::mouseClick(view().timeline()->row(c.stage), Qt::LeftButton);
        auto* animation = view().scrollAnimation();
        EXPECT_EQ(animation->duration(), WorkbenchView::scrollDurationMilliseconds);
        EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::InOutQuad);
        const int target = animation->endValue().toInt();
        ASSERT_TRUE(QTest::qWaitFor([&] { return animation->state() == QAbstractAnimation::Stopped; }, 2000));
        EXPECT_EQ(target, std::min(top(c.stage), bar->maximum())) << enumName(c.stage);
        EXPECT_EQ(bar->value(), target) << enumName(c.stage);
        if (c.clamped) {
            EXPECT_GT(top(c.stage), bar->maximum()) << "the docs checklist, near the end, cannot reach the top";
        } else if (c.stage != TaskRunState::closeout) {
            EXPECT_EQ(bar->value(), top(c.stage)) << enumName(c.stage);
        }
    }
    // The review workspace stands fourth, above the live sessions.
    EXPECT_LT(top(TaskRunState::review), view().column()->views()[4]->geometry().top());
}

// A stage picked in the timeline brings the button of its step into view: the plan's Activate (a plan is
// proposed), the execution's Run Live, the release's Prepare Preview of the pull request.
TEST_F(WindowTest, EachStageBringsTheActionOfItsStepIntoView) {
    start();
    hub().set<WorkbenchField::goalPlanRevision>(test::chainRevision(hub().state().taskRun.id, 2));
    settle();
    QWidget* viewport = view().detail()->viewport();
    struct Case {
        TaskRunState stage;
        const char* action;
    };
    for (const auto& c : {Case{TaskRunState::plan, "activatePlan"}, Case{TaskRunState::execution, "runLive"},
                          Case{TaskRunState::releaseSync, "preparePullRequest"}}) {
        // From the far end of the column, so that no stage is in view already.
        view().detail()->verticalScrollBar()->setValue(c.stage == TaskRunState::plan ? 0 : 1 << 20);
        QTest::mouseClick(view().timeline()->row(c.stage), Qt::LeftButton);
        auto* animation = view().scrollAnimation();
        ASSERT_TRUE(QTest::qWaitFor([&] { return animation->state() == QAbstractAnimation::Stopped; }, 2000));
        const auto* button = view().column()->findChild<QWidget*>(QString::fromLatin1(c.action));
        ASSERT_NE(button, nullptr) << c.action;
        ASSERT_TRUE(button->isVisibleTo(view().column())) << c.action;
        // Top to bottom in sight (the column may be wider than the view: only its height counts here).
        const int top = button->mapTo(viewport, QPoint(0, 0)).y();
        EXPECT_TRUE(top >= 0 && top + button->height() <= viewport->height())
            << enumName(c.stage) << ": " << c.action << " at " << top << " of " << viewport->height();
    }
}

TEST_F(WindowTest, TheFirstShowChecksTheDocumentsOnceAndHighlightsTheTasksStage) {
    // The start-up's roster inspection waits, so that its report does not replace the display action's.
    world.hub.runner->hold(world.project);
    start(false);
    EXPECT_EQ(hub().state().statusMessage, "Docs checklist has 6 issue(s)");
    hub().set<WorkbenchField::statusMessage>("Meanwhile");
    window().hide();
    window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    QTest::qWait(20);
    EXPECT_EQ(hub().state().statusMessage, "Meanwhile");
    world.hub.runner->letGoAll();
    settle();
}

// ---- the sidebar ------------------------------------------------------------------------------------------

TEST(ProjectListModelTest, TheFilterIgnoresCaseAndBlanksAndMatchesNameThenPath) {
    const std::vector<ProjectCatalogEntry> catalog{
        {"alpha", "/work/projects/alpha", {ProjectCatalogSource::tolvarine}, true},
        {"Beta", "/work/clients/beta-site", {ProjectCatalogSource::codex, ProjectCatalogSource::claudeCode}, true},
        {"gamma", "/srv/ISTANBUL/gamma", {}, false},
    };
    const auto names = [&](const char* query, const char* locale = "en_US") {
        std::vector<std::string> kept;
        for (const auto& entry : ProjectListModel::filteredProjects(catalog, QString::fromUtf8(query), QLocale(locale)))
            kept.push_back(entry.displayName);
        return kept;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(""), (Names{"alpha", "Beta", "gamma"}));
    EXPECT_EQ(names("  \n\t "), (Names{"alpha", "Beta", "gamma"}));
    EXPECT_EQ(names("BETA"), (Names{"Beta"}));
    EXPECT_EQ(names(" clients/BETA-"), (Names{"Beta"})) << "found in the middle of the path";
    EXPECT_EQ(names("A"), (Names{"alpha", "Beta", "gamma"}));
    EXPECT_EQ(names("nothing like it"), Names{});
    EXPECT_EQ(names("istanbul"), (Names{"gamma"}));
    // Turkish lowers "I" to the dotless "ı": "ISTANBUL" is "ıstanbul" there, not "istanbul".
    EXPECT_EQ(names("ıstanbul", "tr_TR"), (Names{"gamma"}));

    EXPECT_EQ(ProjectListModel::sourceLabel({}), "");
    EXPECT_EQ(ProjectListModel::sourceLabel(
                  {ProjectCatalogSource::tolvarine, ProjectCatalogSource::codex, ProjectCatalogSource::claudeCode}),
              "Tolvarine + Codex + Claude Code");
}

TEST_F(WindowTest, MissingProjectsAreDisabledAndMarkedAndEveryRowWaitsWhileBusy) {
    const auto other = world.hub.makeRepository("other");
    const auto missing = (world.hub.directory.path() / "projects/gone").string();
    world.hub.directory.write("home/.claude.json", R"({"projects":{")" + other + R"(":{},")" + missing + R"(":{}}})");
    start();
    auto* sidebar = view().sidebar();
    auto* model = sidebar->projectModel();
    ASSERT_EQ(model->rowCount(), 3);
    const auto rowOf = [&](const std::string& path) {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row).data(ProjectListModel::PathRole).toString().toStdString() == path) return row;
        }
        return -1;
    };
    const QModelIndex gone = model->index(rowOf(missing));
    EXPECT_EQ(model->flags(gone), Qt::NoItemFlags);
    EXPECT_EQ(gone.data(Qt::AccessibleTextRole), "gone, unavailable");
    EXPECT_EQ(gone.data(Qt::ToolTipRole).toString().toStdString(), missing);
    EXPECT_TRUE(model->index(rowOf(world.project)).data(ProjectListModel::SelectedRole).toBool());
    EXPECT_TRUE(model->flags(model->index(rowOf(other))).testFlag(Qt::ItemIsEnabled));

    sidebar->activate(gone);
    EXPECT_EQ(hub().state().statusMessage, "The selected project directory is unavailable");
    EXPECT_EQ(hub().state().selectedProjectPath, world.project);

    hub().tasks().claim("test");
    settle();
    for (int row = 0; row < model->rowCount(); ++row) EXPECT_EQ(model->flags(model->index(row)), Qt::NoItemFlags);
    EXPECT_TRUE(sidebar->refreshButton()->isEnabled());
    sidebar->refreshButton()->click();
    settle();
    EXPECT_EQ(hub().state().statusMessage, "Project catalog refreshed with 2 available project(s)");
    hub().tasks().release("test");
    settle();

    // A click on an available row switches the workbench to it.
    const QRect rect = sidebar->projectList()->visualRect(model->index(rowOf(other)));
    QTest::mouseClick(sidebar->projectList()->viewport(), Qt::LeftButton, {}, rect.center());
    settle();
    EXPECT_EQ(hub().state().selectedProjectPath, other);
    EXPECT_TRUE(model->index(rowOf(other)).data(ProjectListModel::SelectedRole).toBool());
    EXPECT_EQ(sidebar->selectedPath()->fullText().toStdString(), other);

    // The filter keeps its text and filters the refreshed catalog.
    auto* filter = static_cast<QLineEdit*>(sidebar->filterField()->editor());
    QTest::keyClicks(filter, "OTHER");
    EXPECT_EQ(model->rowCount(), 1);
    hub().refreshProjectCatalog();
    settle();
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_EQ(filter->text(), "OTHER");
}

TEST_F(WindowTest, AStoreThatCannotOpenStaysInViewUnderTheStatusLine) {
    world.hub.directory.write("data/Tolvarine/projects/" + LocalStateStoreLocator::projectIdentifier(world.project),
                              "in the way");
    start();
    auto* error = view().sidebar()->stateStoreError();
    ASSERT_TRUE(hub().state().stateStoreErrorMessage.has_value());
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), *hub().state().stateStoreErrorMessage);
    EXPECT_TRUE(error->text().startsWith("local state unavailable: "));
    EXPECT_EQ(error->palette().color(QPalette::WindowText),
              WorkbenchStyle::tint(QApplication::palette(), Tint::orange));
    // The status line moves on; the failure stays.
    hub().set<WorkbenchField::statusMessage>("Ready");
    settle();
    EXPECT_EQ(view().sidebar()->statusLine()->text(), "Ready");
    EXPECT_TRUE(error->isVisible());
}

TEST_F(WindowTest, TheStoreErrorLineIsHiddenWithoutAnErrorAndFollowsItsOwnFieldNotTheStatusLine) {
    start();
    auto* error = view().sidebar()->stateStoreError();
    EXPECT_FALSE(error->isVisible());
    hub().set<WorkbenchField::statusMessage>("local state unavailable: said by the status line only");
    settle();
    EXPECT_FALSE(error->isVisible());
    hub().set<WorkbenchField::stateStoreErrorMessage>(std::string("local state unavailable: disk full"));
    settle();
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text().toStdString(), "local state unavailable: disk full");
    EXPECT_NE(view().sidebar()->statusLine()->text(), error->text());
    hub().set<WorkbenchField::stateStoreErrorMessage>(std::nullopt);
    settle();
    EXPECT_FALSE(error->isVisible());
}

// ---- the header bar ----------------------------------------------------------------------------------------

TEST_F(WindowTest, TheHeadersButtonsWaitWhileBusyAndTheFolderDialogOpensInTheProject) {
    start();
    auto* header = view().column()->headerBar();
    EXPECT_EQ(header->taskTitle()->fullText().toStdString(), "workbench local execution loop");
    EXPECT_EQ(header->projectPath()->fullText().toStdString(), world.project);
    const std::vector<WorkbenchButton*> buttons{header->chooseProjectButton(), header->refreshButton(),
                                                header->checkDocsButton()};
    hub().tasks().claim("test");
    settle();
    for (auto* button : buttons) EXPECT_FALSE(button->isEnabled()) << button->source();
    hub().tasks().release("test");
    settle();
    for (auto* button : buttons) EXPECT_TRUE(button->isEnabled()) << button->source();

    // Cancelled: nothing changes, the status line included.
    auto& dialogs = world.app->dialogs();
    hub().set<WorkbenchField::statusMessage>("Before");
    dialogs.setNextPath(std::nullopt);
    header->chooseProjectButton()->click();
    settle();
    ASSERT_EQ(dialogs.shownFileDialogs().size(), 1u);
    const auto& asked = dialogs.shownFileDialogs().back();
    EXPECT_EQ(asked.kind, WorkbenchFileDialog::Kind::chooseFolder);
    EXPECT_EQ(asked.title, "Choose a project for Tolvarine");
    EXPECT_EQ(asked.acceptLabel, "Choose Project");
    EXPECT_EQ(asked.startPath.toStdString(), world.project);
    EXPECT_EQ(hub().state().statusMessage, "Before");
    EXPECT_EQ(hub().state().selectedProjectPath, world.project);

    // Chosen: the hub switches, and the header shows the new task and folder.
    const auto next = world.hub.makeRepository("next");
    dialogs.setNextPath(QString::fromStdString(next));
    world.app->preferences().setLanguage(UserInterfaceLanguage::simplifiedChinese);
    world.hub.runner->hold(next);
    header->chooseProjectButton()->click();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return hub().state().selectedProjectPath == next && !hub().isLoadingProject(); }));
    test::processPendingEvents();
    EXPECT_EQ(dialogs.shownFileDialogs().back().title, "为 Tolvarine 选择项目");
    EXPECT_EQ(dialogs.shownFileDialogs().back().acceptLabel, "选择项目");
    EXPECT_EQ(hub().state().selectedProjectPath, next);
    EXPECT_EQ(header->projectPath()->fullText().toStdString(), next);
    EXPECT_EQ(header->taskTitle()->fullText(), "next 本地执行循环");
    EXPECT_EQ(hub().state().statusMessage, "Project selected: next");
    world.hub.runner->letGoAll();
    settle();

    // Check Docs reports the documents; Refresh starts the capability refresh.
    header->checkDocsButton()->click();
    EXPECT_EQ(hub().state().statusMessage, "Docs checklist has 6 issue(s)");
    header->refreshButton()->click();
    EXPECT_EQ(hub().state().statusMessage, "Collecting Codex and Claude Code capabilities...");
    ASSERT_TRUE(test::processEventsUntil([&] { return !hub().state().isBusy; }, std::chrono::seconds(60)));
    settle();
    EXPECT_EQ(hub().state().statusMessage, "Codex and Claude Code capabilities refreshed");
}

// The title a collection makes from the prompt is the user's text: under Chinese the pattern rules would turn
// its " local execution loop" into "本地执行循环". The title the workbench composed is translated.
TEST_F(WindowTest, TheHeaderShowsATitleMadeFromThePromptVerbatim) {
    start();
    world.app->preferences().setLanguage(UserInterfaceLanguage::simplifiedChinese);
    settle();
    auto* title = view().column()->headerBar()->taskTitle();
    EXPECT_EQ(title->fullText(), "workbench 本地执行循环");
    const auto project = hub().state().taskRun.projectPath;
    for (const std::string prompted : {"Speed up the local execution loop", "other local execution loop",
                                       "Untitled task", "Build requires network access"}) {
        hub().update<WorkbenchField::taskRun>([&](TaskRun& task) { task.title = prompted; });
        settle();
        EXPECT_EQ(title->fullText().toStdString(), prompted);
        EXPECT_EQ(title->mode(), TextMode::verbatim);
    }
    // Back to the composed one (a switch, a fresh task): translated again, and on a change of language.
    hub().update<WorkbenchField::taskRun>([&](TaskRun& task) { task.title = "workbench local execution loop"; });
    settle();
    EXPECT_EQ(title->fullText(), "workbench 本地执行循环");
    world.app->preferences().setLanguage(UserInterfaceLanguage::english);
    EXPECT_EQ(title->fullText(), "workbench local execution loop");
    EXPECT_EQ(project, hub().state().taskRun.projectPath);
}

// ---- menus, settings and the update alert -----------------------------------------------------------------

// This build has no update service: the check, from the Help menu (Ctrl+U) or the account menu, says so in the
// window's language at once, and asks no one.
TEST_F(WindowTest, WithoutAnUpdateServiceTheCheckSaysSoAndAsksNoOne) {
    world.withUpdateService = false;
    start();
    EXPECT_TRUE(world.app->softwareUpdateController().manifestURL().empty());
    const auto& alerts = world.app->dialogs().shownAlerts();
    const auto checkFrom = [&](QAction* check) {
        const auto shown = alerts.size();
        world.app->dialogs().setNextAnswer(0);
        check->trigger();
        EXPECT_TRUE(check->isEnabled()) << "nothing to wait for";
        EXPECT_TRUE(test::processEventsUntil([&] { return alerts.size() == shown + 1; }));
        EXPECT_TRUE(test::processEventsUntil([&] { return !world.app->softwareUpdateController().result(); }))
            << "dismissed: cleared";
    };
    for (QAction* check : {window().checkForUpdatesAction(), window().accountMenu()->updateAction()}) {
        checkFrom(check);
        ASSERT_FALSE(alerts.empty());
        EXPECT_EQ(alerts.back().title, "No Update Service");
        EXPECT_EQ(alerts.back().message,
                  "This build of Tolvarine has no update service, so it cannot check for updates.");
    }
    world.app->preferences().setLanguage(UserInterfaceLanguage::simplifiedChinese);
    checkFrom(window().checkForUpdatesAction());
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.back().title, "没有更新服务");
    EXPECT_EQ(alerts.back().message, "此版本的 Tolvarine 没有更新服务，因此无法检查更新。");
    EXPECT_TRUE(world.server.requests().empty());
}

TEST_F(WindowTest, TheMenusFollowTheLanguageAndTheUpdateCheck) {
    world.serverDelay = std::chrono::milliseconds(300);
    start();
    auto* update = window().checkForUpdatesAction();
    EXPECT_EQ(update->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_U));
    EXPECT_EQ(window().settingsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(update->text(), "&Check for Updates…");
    // Each menu and entry with its access key.
    EXPECT_EQ(window().fileMenu()->title(), "&File");
    EXPECT_EQ(window().helpMenu()->title(), "&Help");
    EXPECT_EQ(window().settingsAction()->text(), "&Settings…");
    EXPECT_EQ(window().quitAction()->text(), "&Quit");
    EXPECT_EQ(window().aboutAction()->text(), "&About Tolvarine");
    EXPECT_EQ(window().menuBarAction()->shortcut(), QKeySequence(Qt::Key_F10));
    // The update command comes right after About.
    const auto help = window().helpMenu()->actions();
    ASSERT_EQ(help.size(), 2);
    EXPECT_EQ(help[0], window().aboutAction());
    EXPECT_EQ(help[1], update);

    world.app->dialogs().setNextAnswer(1);
    update->trigger();
    EXPECT_EQ(update->text(), "&Checking for Updates…");
    EXPECT_FALSE(update->isEnabled());
    EXPECT_FALSE(window().accountMenu()->updateAction()->isEnabled()) << "the account menu shares the state";
    ASSERT_TRUE(test::processEventsUntil([&] { return !world.app->dialogs().shownAlerts().empty(); }));
    settle();
    EXPECT_TRUE(update->isEnabled());
    EXPECT_EQ(world.app->dialogs().shownAlerts().back().message,
              "Tolvarine v0.38.0 (81) is available. You are using v0.37.8 (80).");
    EXPECT_FALSE(world.app->softwareUpdateController().result()) << "dismissed: cleared";

    world.app->preferences().setLanguage(UserInterfaceLanguage::simplifiedChinese);
    // The access key in parentheses after the words, before a closing ellipsis.
    EXPECT_EQ(update->text(), "检查更新(&C)…");
    EXPECT_EQ(window().fileMenu()->title(), "文件(&F)");
    EXPECT_EQ(window().helpMenu()->title(), "帮助(&H)");
    EXPECT_EQ(window().settingsAction()->text(), "设置(&S)…");
    EXPECT_EQ(window().quitAction()->text(), "退出(&Q)");
    EXPECT_EQ(window().aboutAction()->text(), "关于 Tolvarine(&A)");

    world.app->dialogs().setNextAnswer(0);
    window().aboutAction()->trigger();
    ASSERT_TRUE(test::processEventsUntil([&] { return world.app->dialogs().shownAlerts().size() == 2; }));
    EXPECT_EQ(world.app->dialogs().shownAlerts().back().title, "关于 Tolvarine");
    EXPECT_EQ(world.app->dialogs().shownAlerts().back().message, "Tolvarine v0.37.8 (80)");
}

// The account menu takes no row of its own: it stands at the trailing end of the menu bar, and the workbench
// begins right under that one row, at every size.
TEST_F(WindowTest, TheAccountMenuSharesTheMenuBarsRow) {
    start();
    QMenuBar* bar = window().menuBar();
    auto* account = window().accountMenu();
    EXPECT_FALSE(bar->isNativeMenuBar());
    EXPECT_EQ(bar->cornerWidget(Qt::TopRightCorner), account);
    EXPECT_TRUE(window().findChildren<QToolBar*>().isEmpty());
    for (const QSize size : {window().minimumSize(), QSize(1600, 1000)}) {
        window().resize(size);
        QTest::qWait(20);
        EXPECT_TRUE(account->isVisible());
        const QRect button(account->mapTo(&window(), QPoint(0, 0)), account->size());
        EXPECT_TRUE(bar->geometry().contains(button)) << "inside the menu bar";
        EXPECT_GT(button.left(), bar->actionGeometry(window().helpMenu()->menuAction()).right()) << "after the menus";
        EXPECT_EQ(view().mapTo(&window(), QPoint(0, 0)).y(), bar->geometry().bottom() + 1);
        EXPECT_EQ(view().height(), window().height() - bar->height());
        EXPECT_LE(bar->height(), account->sizeHint().height() + 8) << "one row, as high as the button";
    }
}

TEST_F(WindowTest, TheSettingsWindowIsOneNonModalWindowOverTheSamePreferences) {
    start();
    EXPECT_EQ(world.app->settingsWindow(), nullptr);
    window().settingsAction()->trigger();
    SettingsWindow* settings = world.app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_EQ(settings->windowModality(), Qt::NonModal);
    EXPECT_TRUE(settings->isWindow());
    EXPECT_EQ(settings->parentWidget(), &window()) << "a window of the main window's";
    EXPECT_EQ(settings->windowTitle(), "Settings");
    window().settingsAction()->trigger();
    EXPECT_EQ(world.app->settingsWindow(), settings) << "opened again, not made again";

    // A choice in the form re-renders both windows at once.
    auto* language = settings->form()->languagePicker();
    language->comboBox()->setCurrentIndex(1);
    emit language->comboBox()->activated(1);
    EXPECT_EQ(world.app->preferences().language(), UserInterfaceLanguage::simplifiedChinese);
    EXPECT_EQ(settings->windowTitle(), "设置");
    EXPECT_EQ(view().timeline()->heading()->text(), "任务流程");
    EXPECT_EQ(window().accountMenu()->languageMenu()->title(), "语言(&L)");
}

TEST_F(WindowTest, TheWindowKeepsItsMinimumAndItsLayoutBetweenRuns) {
    // The minimum leaves room for the window manager's frame; the first start's size and place fit the
    // frame into the screen's available area, centred (1366 × 768, and the same at a scale of 1.5).
    struct Case {
        QRect available;
        QMargins frame;
        QSize minimum;
        QRect fitted;
    };
    const QMargins frame(1, 20, 1, 5);
    for (const auto& c : {
             Case{{0, 0, 1920, 1080}, {}, {1180, 760}, {240, 90, 1440, 900}},
             Case{{0, 0, 1920, 1080}, frame, {1180, 760}, {240, 97, 1440, 900}},
             Case{{0, 0, 1024, 700}, {}, {1024, 700}, {0, 0, 1024, 700}},
             Case{{0, 0, 1280, 720}, {}, {1180, 720}, {0, 0, 1280, 720}},
             Case{{0, 0, 1366, 768}, frame, {1180, 743}, {1, 20, 1364, 743}},
             Case{{0, 0, 911, 512}, frame, {909, 487}, {1, 20, 909, 487}},
             Case{{0, 27, 1366, 741}, frame, {1180, 716}, {1, 47, 1364, 716}},
         }) {
        EXPECT_EQ(WorkbenchWindow::minimumSizeFor(c.available, c.frame), c.minimum) << c.available.height();
        const QRect fitted = WorkbenchWindow::fittedGeometry(
            c.available, c.frame, QSize(WorkbenchWindow::preferredWindowWidth, WorkbenchWindow::preferredWindowHeight));
        EXPECT_EQ(fitted, c.fitted) << c.available.height();
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(c.frame)));
    }
    start();
    const QRect room = window().screen()->availableGeometry().marginsRemoved(window().frameMargins());
    EXPECT_GE(window().minimumSize().width(), std::min(1180, room.width()));
    view().splitter()->setSizes({300, 240, 860});
    const auto sizes = view().splitter()->sizes();
    window().close();
    settle();
    EXPECT_EQ(hub().tasks().workerCount(), 0u);
    EXPECT_TRUE(world.hub.settings().contains(WorkbenchWindow::geometryKey));
    world.stop();

    start();
    EXPECT_EQ(view().splitter()->sizes(), sizes);
}

// The start is over for the user at the first frame that shows the project's records with the header's buttons
// enabled and the first screen's views built, not at the first frame, which shows the views' titled frames only.
TEST_F(WindowTest, TheStartEndsAtTheFirstFrameReadyForUse) {
    auto& app = world.start();
    std::optional<bool> readyAtFirstFrame;
    QObject::connect(&app, &TolvarineApp::firstExposed, [&] { readyAtFirstFrame = view().isReadyForUse(); });
    struct AtReady {
        bool loading = true;
        bool header = false;
        bool builtWithinSight = false;
        /// The column draws again: its frames are held only while the views in sight are built.
        bool columnDraws = false;
    };
    std::optional<AtReady> atReady;
    QObject::connect(&app, &TolvarineApp::readyFrameDrawn, [&] {
        const auto* header = view().column()->headerBar();
        const QWidget* viewport = view().detail()->viewport();
        atReady = AtReady{hub().isLoadingProject(),
                          header->chooseProjectButton()->isEnabled() && header->refreshButton()->isEnabled() &&
                              header->checkDocsButton()->isEnabled(),
                          view().column()->builtWithin(QRect(QPoint(0, 0), viewport->size())),
                          view().column()->updatesEnabled()};
    });
    app.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return atReady.has_value(); }));
    EXPECT_EQ(readyAtFirstFrame, std::optional<bool>(false));
    EXPECT_FALSE(atReady->loading);
    EXPECT_TRUE(atReady->header);
    EXPECT_TRUE(atReady->builtWithinSight);
    EXPECT_TRUE(atReady->columnDraws);
    ASSERT_TRUE(app.timing().firstExpose && app.timing().ready);
    EXPECT_GT(*app.timing().ready, *app.timing().firstExpose);
}

// ---- the sample project ----------------------------------------------------------------------------------

TEST_F(WindowTest, TheSampleProjectOpensOnlyWhereThereIsNothingBetter) {
    auto& environment = world.hub.environment;
    auto& settings = world.hub.settings();
    const auto plain = world.hub.makeFolder("plain");
    struct Case {
        const char* name;
        std::optional<std::string> current;
        bool needed;
    };
    const Case cases[] = {
        {"a git work tree", world.project, false}, {"a folder inside one", world.project + "/", false},
        {"a plain folder", plain, true},           {"the home folder", environment.homeDirectory, true},
        {"the root", std::string("/"), true},      {"no current folder", std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto probe = environment;
        probe.currentDirectory = c.current;
        EXPECT_EQ(SampleProject::isNeeded(settings, probe), c.needed) << c.name;
    }
    // A remembered project that exists comes first.
    settings.setValue(QString::fromLatin1(WorkbenchViewModel::lastProjectPathKey.data()),
                      QString::fromStdString(world.project));
    auto home = environment;
    home.currentDirectory = environment.homeDirectory;
    EXPECT_FALSE(SampleProject::isNeeded(settings, home));
    settings.remove(QString::fromLatin1(WorkbenchViewModel::lastProjectPathKey.data()));

    // Written once, as a repository with one commit and the governed documents; what an interrupted
    // writing left beside it is thrown away, not merged.
    world.hub.directory.write("data/Tolvarine/sample-project.partial/STRAY.md", "left over\n");
    ProcessRunner runner;
    const auto sample = SampleProject::ensure(environment, runner);
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(*sample, (world.hub.dataPath() / "Tolvarine/sample-project").string());
    EXPECT_EQ(test::gitOutput(*sample, {"rev-list", "--count", "HEAD"}), "1\n");
    EXPECT_EQ(test::gitOutput(*sample, {"status", "--porcelain"}), "");
    EXPECT_TRUE(fs::is_regular_file(fs::path(*sample) / "docs/project-metadata.json"));
    EXPECT_FALSE(fs::exists(fs::path(*sample) / "STRAY.md"));
    EXPECT_FALSE(fs::exists(*sample + ".partial"));
    world.hub.directory.write("data/Tolvarine/sample-project/NOTES.md", "mine\n");
    EXPECT_EQ(SampleProject::ensure(environment, runner), sample);
    EXPECT_TRUE(fs::exists(fs::path(*sample) / "NOTES.md")) << "an existing sample is left as it is";

    // Started in the home folder, the workbench opens the sample, whose documents are all there.
    environment.currentDirectory = environment.homeDirectory;
    start();
    EXPECT_EQ(hub().state().selectedProjectPath, *sample);
    EXPECT_TRUE(hub().state().docsIssues.empty());
}

// Started in a bare repository, or a folder inside one, the workbench opens the sample as in any folder that is no
// work tree, and says why, with what to do; elsewhere it says nothing of the kind.
TEST_F(WindowTest, AStartInABareRepositoryOpensTheSampleAndSaysWhy) {
    auto& environment = world.hub.environment;
    const auto parent = world.hub.makeFolder("shared");
    const auto bare = fs::path(parent) / "widgets.git";
    test::gitOutput(parent, {"init", "-q", "--bare", bare.string()});
    const auto plain = world.hub.makeFolder("plain");
    const auto notice = [&](const std::optional<std::string>& current) {
        auto probe = environment;
        probe.currentDirectory = current;
        return SampleProject::start(world.hub.settings(), probe, nullptr).notice;
    };
    const std::string said(GitRepositoryProblem::startedInBareRepositoryMessage);
    EXPECT_EQ(notice(bare.string()), said);
    EXPECT_EQ(notice((bare / "refs" / "heads").string()), said);
    EXPECT_EQ(notice(plain), std::nullopt);
    EXPECT_EQ(notice(environment.homeDirectory), std::nullopt);
    EXPECT_EQ(notice(world.project), std::nullopt) << "a work tree opens as itself";
    EXPECT_EQ(notice((fs::path(world.project) / ".git").string()), std::nullopt) << "a work tree's own repository";

    // Said once the window is ready, in an alert the status line's next words cannot replace unread.
    environment.currentDirectory = (bare / "refs").string();
    start();
    EXPECT_EQ(hub().state().selectedProjectPath, *SampleProject::folder(environment));
    ASSERT_TRUE(test::processEventsUntil([&] { return world.app->timing().ready.has_value(); }));
    test::processPendingEvents();
    const auto& alerts = world.app->dialogs().shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title.toStdString(), TolvarineApp::startNoticeTitle);
    EXPECT_EQ(alerts[0].message.toStdString(), said);
    EXPECT_EQ(alerts[0].buttons.size(), 1u);
    world.stop();

    // Started in a plain folder, it opens the sample without an alert.
    environment.currentDirectory = plain;
    start();
    ASSERT_TRUE(test::processEventsUntil([&] { return world.app->timing().ready.has_value(); }));
    test::processPendingEvents();
    EXPECT_TRUE(world.app->dialogs().shownAlerts().empty());
}

// A first start shows its window before the sample is written (its git runs would hold the window for longer than a
// frame), writes it from the start on, while the window is built and drawn, and opens it once it is: its records, its
// documents, its version and its catalog entry as a start in a written sample reads them.
TEST_F(WindowTest, AFirstStartShowsTheWindowAndOpensTheSampleOnceItIsWritten) {
    auto& environment = world.hub.environment;
    environment.currentDirectory = environment.homeDirectory;
    const auto sample = SampleProject::folder(environment);
    ASSERT_TRUE(sample.has_value());
    const auto staging = *sample + ".partial";
    world.hub.runner->hold(staging);

    auto& app = world.start();
    // Its git runs on the start's worker without waiting for the window's first frame.
    ASSERT_TRUE(world.hub.runner->waitForCommandIn(staging));
    bool writtenAtFirstFrame = true;
    bool headerEnabledAtFirstFrame = true;
    QObject::connect(&app, &TolvarineApp::firstExposed, [&] {
        writtenAtFirstFrame = fs::exists(*sample);
        headerEnabledAtFirstFrame = view().column()->headerBar()->chooseProjectButton()->isEnabled();
    });
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    ASSERT_TRUE(test::processEventsUntil([&] { return app.timing().firstExpose.has_value(); }));
    EXPECT_FALSE(writtenAtFirstFrame);
    EXPECT_FALSE(headerEnabledAtFirstFrame);

    // Meanwhile the window is shown and the hub loads.
    test::processPendingEvents();
    EXPECT_EQ(hub().state().selectedProjectPath, *sample);
    EXPECT_TRUE(hub().isLoadingProject());
    EXPECT_FALSE(view().isReadyForUse());
    EXPECT_EQ(hub().state().statusMessage, "Loading project: sample-project");
    EXPECT_FALSE(fs::exists(*sample));

    world.hub.runner->letGoAll();
    ASSERT_TRUE(test::processEventsUntil([&] { return app.timing().ready.has_value(); }));
    EXPECT_TRUE(view().isReadyForUse());
    EXPECT_FALSE(hub().isLoadingProject());
    EXPECT_TRUE(hub().hasStore());
    EXPECT_EQ(test::gitOutput(*sample, {"rev-list", "--count", "HEAD"}), "1\n");
    EXPECT_TRUE(hub().state().docsIssues.empty());
    // The documents were checked once written (the roster's inspection may have said its line since).
    EXPECT_FALSE(hub().state().statusMessage.starts_with("Docs checklist")) << hub().state().statusMessage;
    EXPECT_EQ(hub().state().verificationReport.versionStatus, "0.1.0");
    const auto& catalog = hub().state().projectCatalog;
    EXPECT_TRUE(std::any_of(catalog.begin(), catalog.end(), [&](const ProjectCatalogEntry& entry) {
        return entry.path == *sample && entry.isAvailable;
    })) << "the sample is listed, available";
    // Opened, not chosen: a later start looks for a better project again.
    EXPECT_FALSE(world.hub.settings().contains(QString::fromLatin1(WorkbenchViewModel::lastProjectPathKey.data())));
}

// The window closed while the sample is written: its git is ended, nothing of the sample is left, and the next start
// writes it whole. A sample that cannot be written (its folder's place is taken by a file) gives way to the folder
// the workbench was started in, as before there was a sample.
TEST_F(WindowTest, AFirstStartClosedWhileTheSampleIsWrittenLeavesNoHalfSample) {
    auto& environment = world.hub.environment;
    environment.currentDirectory = environment.homeDirectory;
    const auto sample = *SampleProject::folder(environment);
    const auto staging = sample + ".partial";
    world.hub.runner->hold(staging);
    start(false);
    ASSERT_TRUE(world.hub.runner->waitForCommandIn(staging));
    // The held git ends when let go, from another thread: the close stops it and waits for the worker.
    std::jthread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        world.hub.runner->letGoAll();
    });
    window().close();
    release.join();
    EXPECT_EQ(hub().tasks().workerCount(), 0u);
    EXPECT_FALSE(fs::exists(sample));
    EXPECT_FALSE(fs::exists(staging));
    world.stop();

    start();
    EXPECT_EQ(hub().state().selectedProjectPath, sample);
    EXPECT_EQ(test::gitOutput(sample, {"rev-list", "--count", "HEAD"}), "1\n");
    EXPECT_TRUE(hub().state().docsIssues.empty());
    world.stop();

    const auto otherData = world.hub.directory.path() / "other-data";
    world.hub.directory.write("other-data/Tolvarine", "a file where the folder would be\n");
    environment.variables["XDG_DATA_HOME"] = otherData.string();
    start();
    EXPECT_EQ(hub().state().selectedProjectPath, resolvedPath(environment.homeDirectory));
    EXPECT_FALSE(hub().isLoadingProject());
    EXPECT_FALSE(world.hub.settings().contains(QString::fromLatin1(WorkbenchViewModel::lastProjectPathKey.data())));
}

// ---- closing ----------------------------------------------------------------------------------------------

TEST_F(WindowTest, ClosingTheWindowEndsTheHubsWorkAndKeepsNothingRunning) {
    world.hub.runner->hold(world.project);
    start(false);
    ASSERT_TRUE(world.hub.runner->waitForCommandIn(world.project));
    EXPECT_GT(hub().tasks().workerCount(), 0u);
    // The held command ends when let go, from another thread: the close waits for it and drops its result.
    std::jthread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        world.hub.runner->letGoAll();
    });
    window().close();
    EXPECT_EQ(hub().tasks().workerCount(), 0u);
    EXPECT_FALSE(window().isVisible());
}

// ---- accessibility and Chinese --------------------------------------------------------------------------

// Every control a person can operate, in both windows and every language: it has an accessible name.
TEST_F(WindowTest, EveryInteractiveControlHasAnAccessibleName) {
    const auto other = world.hub.makeRepository("other");
    world.hub.directory.write("home/.claude.json", R"({"projects":{")" + other + R"(":{},"/nowhere/at/all":{}}})");
    start();
    window().settingsAction()->trigger();
    for (const auto language : {UserInterfaceLanguage::english, UserInterfaceLanguage::simplifiedChinese}) {
        world.app->preferences().setLanguage(language);
        settle();
        for (QWidget* top : {static_cast<QWidget*>(&window()), static_cast<QWidget*>(world.app->settingsWindow())}) {
            for (QWidget* widget : top->findChildren<QWidget*>()) {
                const bool interactive = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                                         qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractItemView*>(widget);
                if (!interactive || !widget->isVisibleTo(top)) continue;
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
                ASSERT_NE(accessible, nullptr);
                EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
                    << widget->metaObject()->className() << " " << widget->objectName().toStdString();
            }
        }
        for (QMenu* menu : window().findChildren<QMenu*>()) {
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    EXPECT_FALSE(action->text().isEmpty()) << action->objectName().toStdString();
                }
            }
        }
        auto* model = view().sidebar()->projectModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            EXPECT_FALSE(model->index(row).data(Qt::AccessibleTextRole).toString().isEmpty());
        }
    }
}

// Every text field takes text from an input method (a Chinese one commits whole words at once).
TEST_F(WindowTest, EveryTextFieldTakesTextFromAnInputMethod) {
    start();
    window().settingsAction()->trigger();
    std::size_t fields = 0;
    for (QWidget* top : {static_cast<QWidget*>(&window()), static_cast<QWidget*>(world.app->settingsWindow())}) {
        for (auto* field : top->findChildren<QLineEdit*>()) {
            if (!field->isVisibleTo(top) || field->isReadOnly()) continue;
            ++fields;
            EXPECT_TRUE(field->testAttribute(Qt::WA_InputMethodEnabled)) << field->objectName().toStdString();
            // A field that holds a value already (a base branch) takes the word after it.
            const QString before = field->text();
            field->setFocus();
            QInputMethodEvent preedit(QStringLiteral("xiangmu"), {});
            QCoreApplication::sendEvent(field, &preedit);
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("项目"));
            QCoreApplication::sendEvent(field, &commit);
            EXPECT_EQ(field->text(), before + QStringLiteral("项目")) << field->objectName().toStdString();
        }
    }
    EXPECT_GE(fields, 1u);
    // The filter took it as typed text.
    EXPECT_EQ(view().sidebar()->projectModel()->rowCount(), 0);
}

bool hasChinese(std::string_view source) {
    const WorkbenchLocalization chinese(UserInterfaceLanguage::simplifiedChinese, "zh-Hans");
    const auto& table = WorkbenchLocalization::simplifiedChinese();
    return table.contains(source) || chinese.text(source) != source;
}

// The fixed texts of both windows (titles, buttons, labels, frames, menus, tooltips) all have Chinese.
TEST_F(WindowTest, EveryFixedTextOfBothWindowsHasChinese) {
    start();
    window().settingsAction()->trigger();
    std::set<std::string> missing;
    const auto check = [&](std::string_view source) {
        if (!source.empty() && !hasChinese(source)) missing.insert(std::string(source));
    };
    for (QWidget* top : {static_cast<QWidget*>(&window()), static_cast<QWidget*>(world.app->settingsWindow())}) {
        for (auto* text : top->findChildren<WorkbenchText*>()) {
            if (text->mode() == TextMode::translated) check(text->source());
        }
        for (auto* button : top->findChildren<WorkbenchButton*>()) check(button->source());
        for (auto* label : top->findChildren<WorkbenchLabel*>()) check(label->source());
        for (auto* box : top->findChildren<WorkbenchGroupBox*>()) check(box->source());
        for (auto* field : top->findChildren<WorkbenchTextField*>()) check(field->source());
    }
    for (const auto& stage : TaskFlowStage::all()) {
        check(stage.shortTitle);
        check(TaskFlowStage::tooltipSource(stage.state));
    }
    for (const char* source : {"File", "Help", "Settings…", "Settings", "Quit", "About Tolvarine", "Check for Updates…",
                               "Checking for Updates…", "Refresh Projects", "Current task stage",
                               "Show this stage in the workbench", "The selected project directory is unavailable",
                               "Choose a project for Tolvarine", "unavailable", "Project", "Projects"}) {
        check(source);
    }
    // Every menu's title and entries, as the menus show them (with their access keys).
    for (QMenu* menu : window().findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            check(WorkbenchLocalization::unmarkedMenuText(action->text().toStdString()));
        }
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);

    // And they are shown so: no menu title or action stays English in Chinese.
    world.app->preferences().setLanguage(UserInterfaceLanguage::simplifiedChinese);
    for (QMenu* menu : window().findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            // A language is named in itself: "English" stays English (with its access key).
            if (action->isSeparator() || action->text() == QLatin1String("English(&E)")) continue;
            const QString shown = action->text();
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                    [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }))
                << menu->objectName().toStdString() << ": " << action->text().toStdString();
        }
    }
}

// The status lines the pull request workflow shows, from its approval to GitHub's answer and refusals, and the
// lines a relaunch writes on the runs it interrupted: each reads in Chinese.
TEST(StatusLineLocalizationTest, PullRequestAndRelaunchStatusLinesHaveChinese) {
    using Controller = WorkspaceController;
    using Adapter = GitHubPullRequestAdapter;
    using Error = GitHubPullRequestError;
    const std::string lines[] = {
        std::string(Controller::auditStoreUnavailableMessage),
        std::string(Controller::pullRequestTitleRequiredMessage),
        std::string(Controller::preparingPreviewMessage),
        std::string(Controller::previewReadyMessage),
        std::string(Controller::previewRequiredMessage),
        std::string(Controller::approvalExpiredMessage),
        std::string(Controller::pushingMessage),
        std::string(Controller::commentSyncNeedsPullRequestMessage),
        std::string(Controller::commentSyncNotConsumedMessage),
        std::string(Controller::synchronizingMessage),
        std::string(Controller::commentsSynchronizedMessage),
        std::string(Controller::checksNeedPullRequestMessage),
        std::string(Controller::checksNotConsumedMessage),
        std::string(Controller::refreshingChecksMessage),
        std::string(Controller::checksRefreshedMessage),
        std::string(Controller::reviewCommentResolvedMessage),
        std::string(Controller::reviewCommentReopenedMessage),
        std::string(Controller::combinedReviewNeedsAttentionMessage),
        std::string(Controller::noUsableProjectMessage),
        std::string(Controller::projectLeftRosterRunMessage),
        std::string(Adapter::pushFailedMessage),
        std::string(Adapter::createFailedMessage),
        std::string(Adapter::readBackFailedMessage),
        std::string(Adapter::createdMessage),
        std::string(Adapter::commentRefreshFailedMessage),
        std::string(Adapter::publicationFailedMessage),
        std::string(Adapter::checksFailedMessage),
        std::string(Adapter::accountLookupFailedMessage),
        std::string(Adapter::pushCancelledMessage),
        std::string(Adapter::createCancelledMessage),
        std::string(Adapter::readBackCancelledMessage),
        Error::notGitRepository().what(),
        Error::unsupportedRemote().what(),
        Error::detachedHead().what(),
        Error::dirtyWorkingTree().what(),
        Error::approvalMismatch().what(),
        Error::pullRequestUnavailable().what(),
        Error::invalidBaseBranch().what(),
        Error::invalidHeadBranch().what(),
        Error::pushRemoteMismatch().what(),
        Error::cancelled().what(),
        Error::noOrigin().what(),
        std::string(GitRepositoryProblem::notRepositoryMessage),
        std::string(GitRepositoryProblem::bareRepositoryMessage),
        std::string(GitRepositoryProblem::notTrustedPrefix) + "/srv/shared repos/widgets",
        std::string(GitRepositoryProblem::noCommitsMessage),
        std::string(GitRepositoryProblem::unreadableMessage),
        std::string(GitRepositoryProblem::startedInBareRepositoryMessage),
        std::string(TolvarineApp::startNoticeTitle),
        std::string(WorkbenchRelaunchRecovery::projectRunInterruptedMessage),
        std::string(WorkbenchRelaunchRecovery::queuedProjectRunBlockedMessage),
    };
    for (const auto& line : lines) EXPECT_TRUE(hasChinese(line)) << line;
}

}  // namespace
}  // namespace tolvarine
