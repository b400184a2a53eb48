// The knowledge and plan panel against the real hub: the summary and the bounded evidence and card lists, the
// plan revision with its diff line, goals, task cards and model pickers, and the checks and update inbox; its
// buttons and pickers reach the hub's operations, and a refresh calls none of them.
#include "EventCount.hpp"
#include "PanelProbe.hpp"
#include "PanelWorld.hpp"
#include "PlanFixtures.hpp"
#include "StoreFixtures.hpp"

#include "evidence/KnowledgeCard.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchButton.hpp"
#include "interface/WorkbenchPicker.hpp"
#include "panels/ElidingLabel.hpp"
#include "panels/KnowledgeAndPlanView.hpp"
#include "panels/KnowledgeSection.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PlanRevisionSection.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/TaskChecksSection.hpp"
#include "planning/PlanReconciliation.hpp"
#include "state/TaskPipelineController.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::childShown;
using test::childText;

KnowledgeCard cardIn(KnowledgeCardState state, std::string title, int sources = 1) {
    KnowledgeCard card;
    card.id = Uuid::random();
    card.title = std::move(title);
    card.kind = KnowledgeCardKind::constraint;
    card.state = state;
    for (int index = 0; index < sources; ++index) card.sourceReferenceIDs.push_back(Uuid::random());
    return card;
}

class KnowledgeAndPlanViewTest : public testing::Test {
protected:
    KnowledgeAndPlanViewTest() : view(new KnowledgeAndPlanView(hub(), &world.window)) {
        world.window.show();
        test::processPendingEvents();
    }
    WorkbenchViewModel& hub() { return *world.viewModel; }
    std::string summary(const char* label) const { return view->summary(label)->value()->text().toStdString(); }
    void change(const std::function<void()>& changes) { outcome = test::refreshesAfter(hub(), *view, changes); }

    test::PanelWorld world;
    KnowledgeAndPlanView* view;
    test::RefreshOutcome outcome;
};

TEST_F(KnowledgeAndPlanViewTest, TheSummaryAndTheKnowledgeListsShowWhatTheHubHoldsWithinTheirBounds) {
    change([&] {
        hub().set<WorkbenchField::knowledgeSnapshot>(std::nullopt);
        hub().set<WorkbenchField::knowledgeCards>({});
        hub().set<WorkbenchField::goalPlanRevision>(std::nullopt);
        hub().set<WorkbenchField::contextPack>(ContextPack{});
    });
    EXPECT_EQ(summary("Cards"), "0");
    EXPECT_EQ(summary("Conflicts"), "0") << "no snapshot";
    EXPECT_EQ(summary("Plan"), "not proposed");
    EXPECT_TRUE(view->knowledge()->evidenceRows().empty());
    EXPECT_TRUE(view->knowledge()->cardCells().empty());

    auto pack = test::makeContextPack(hub().state().taskRun.id, 0);
    const auto evidence = [&](std::string title, std::string excerpt, RedactionStatus redaction) {
        auto item = test::makeEvidence(std::move(excerpt), test::fixtureTime);
        item.title = std::move(title);
        item.redactionStatus = redaction;
        pack.evidence.push_back(item);
    };
    evidence("blocked", "secret", RedactionStatus::blocked);
    evidence("blank", " \n\t ", RedactionStatus::clean);
    for (const char* title : {"first", "second", "third", "fourth"})
        evidence(title, "let retries = 3", RedactionStatus::redacted);
    std::vector<KnowledgeCard> cards;
    cards.push_back(cardIn(KnowledgeCardState::needsReview, "Review me", 2));
    cards.push_back(cardIn(KnowledgeCardState::revoked, "Revoked"));
    cards.push_back(cardIn(KnowledgeCardState::superseded, "Superseded"));
    for (int index = 0; index < 7; ++index)
        cards.push_back(cardIn(KnowledgeCardState::approved, "Card " + std::to_string(index)));
    auto invalid = KnowledgeSourceReference::make({.id = Uuid::random(), .isValid = false});
    change([&] {
        hub().set<WorkbenchField::contextPack>(pack);
        hub().set<WorkbenchField::knowledgeCards>(cards);
        hub().set<WorkbenchField::knowledgeSources>(
            {invalid, invalid, KnowledgeSourceReference::make({.isValid = true})});
    });
    EXPECT_EQ(outcome.refreshes, 1);
    EXPECT_EQ(outcome.laterHubChanges, 0);
    EXPECT_EQ(summary("Sources"), "3");
    EXPECT_EQ(summary("Cards"), "10") << "every card, whatever its state";
    EXPECT_EQ(summary("Stale"), "3") << "two invalid sources and one card that needs review";

    // Blocked and blank evidence takes no row and no place among the three.
    std::vector<std::string> rows;
    for (const auto* row : view->knowledge()->evidenceRows()) rows.push_back(childText(*row, "title"));
    EXPECT_EQ(rows, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(childText(*view->knowledge()->evidenceRows()[0], "detail"), "currentFileFact · 180 tokens");

    const auto cells = view->knowledge()->cardCells();
    ASSERT_EQ(cells.size(), KnowledgeSection::shownCards);
    EXPECT_EQ(childText(*cells[0], "detail"), "constraint · needsReview · 2 source(s)");
    // Only an approved card or one that needs review can be revoked.
    const std::vector<bool> revocable{true, false, false, true, true, true, true, true};
    for (std::size_t index = 0; index < cells.size(); ++index) {
        EXPECT_EQ(childShown(*cells[index], "revoke", world.window), revocable[index]) << index;
    }

    // Revoke acts on its own card, at once.
    cells[3]->findChild<QToolButton*>(QStringLiteral("revoke"))->click();
    EXPECT_EQ(hub().state().knowledgeCards[3].state, KnowledgeCardState::revoked);
    test::processPendingEvents();
    EXPECT_FALSE(childShown(*view->knowledge()->cardCells()[3], "revoke", world.window));
}

TEST_F(KnowledgeAndPlanViewTest, PromoteTurnsItsEvidenceIntoACard) {
    auto pack = test::makeContextPack(hub().state().taskRun.id, 2, "Uploads retry three times before failing.");
    change([&] { hub().set<WorkbenchField::contextPack>(pack); });
    ASSERT_EQ(view->knowledge()->evidenceRows().size(), 2u);
    view->knowledge()->evidenceRows()[1]->findChild<WorkbenchButton*>(QStringLiteral("promote"))->click();
    test::HubWorld::settle(hub());
    ASSERT_EQ(hub().state().knowledgeCards.size(), 1u) << hub().state().statusMessage;
    EXPECT_EQ(summary("Cards"), "1");
    EXPECT_EQ(view->knowledge()->cardCells().size(), 1u);
    EXPECT_EQ(view->knowledge()->evidenceRows().size(), 2u) << "the promoted item stays in the list";
}

TEST(PlanRevisionSectionTest, TheDiffLabelAndTheDependencySummary) {
    const auto task = Uuid::random();
    auto parent = test::chainRevision(task, 3, PlanRevisionState::active);
    auto same = parent;
    same.id = Uuid::random();
    same.parentRevisionID = parent.id;
    const auto fingerprint = parent.taskGraphFingerprint();
    EXPECT_EQ(PlanRevisionSection::planDiffLabel(same, {parent}), "Diff +0 / -0 · contract unchanged");
    EXPECT_EQ(PlanRevisionSection::planDiffLabel(parent, {parent}),
              "Initial revision · graph " + fingerprint.substr(0, 12));
    EXPECT_EQ(PlanRevisionSection::planDiffLabel(same, {}), "Initial revision · graph " + fingerprint.substr(0, 12))
        << "a parent missing from the history";
    auto grown = same;
    grown.tasks.erase(grown.tasks.begin());
    grown.tasks.push_back(test::plannedTask("New", PlannedTaskKind::test, grown.goals[0].id));
    grown.tasks.push_back(test::plannedTask("Newer", PlannedTaskKind::test, grown.goals[0].id));
    EXPECT_EQ(PlanRevisionSection::planDiffLabel(grown, {parent}), "Diff +2 / -1 · contract changed");

    // The dependencies' order, not the revision's; a missing one leaves no gap; one listed twice is named
    // twice; of two tasks with one id the first is named.
    auto dependent = parent.tasks[2];
    const struct {
        std::vector<Uuid> dependencies;
        const char* summary;
    } cases[] = {
        {{parent.tasks[0].id, Uuid::random(), parent.tasks[1].id}, "Step 1 · Step 2"},
        {{parent.tasks[1].id, parent.tasks[0].id}, "Step 2 · Step 1"},
        {{parent.tasks[0].id, parent.tasks[0].id}, "Step 1 · Step 1"},
        {{Uuid::random()}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        dependent.dependencyIDs = c.dependencies;
        EXPECT_EQ(KnowledgeAndPlanView::dependencySummary(dependent, parent), c.summary) << c.summary;
    }
    auto twice = parent;
    twice.tasks[1].id = twice.tasks[0].id;
    dependent.dependencyIDs = {twice.tasks[0].id};
    EXPECT_EQ(KnowledgeAndPlanView::dependencySummary(dependent, twice), "Step 1");
    EXPECT_EQ(PlanRevisionSection::taskModelSelection(dependent), "__auto__");
    dependent.modelTargetID = "route:chief";
    EXPECT_EQ(PlanRevisionSection::taskModelSelection(dependent), "route:chief");
}

TEST_F(KnowledgeAndPlanViewTest, ThePlanSectionShowsTheRevisionAndItsButtonsAndPickersOnlyWhileProposed) {
    PlanRevisionSection* plan = view->plan();
    EXPECT_FALSE(test::shownIn(plan->rejectButton(), world.window));
    EXPECT_FALSE(test::shownIn(plan->activateButton(), world.window));
    EXPECT_TRUE(test::shownIn(plan->emptyText(), world.window));

    const auto taskID = hub().state().taskRun.id;
    const auto goal = test::planGoal(taskID);
    auto first = test::plannedTask("Contract", PlannedTaskKind::contract, goal.id, {}, {}, AgentRole::implementer);
    auto failed = test::plannedTask("Fix", PlannedTaskKind::repair, goal.id, {first.id, Uuid::random()}, {},
                                    AgentRole::implementer);
    failed.state = PlannedTaskState::failed;
    auto docs = test::plannedTask("Docs", PlannedTaskKind::documentation, goal.id, {}, {}, AgentRole::docsChecker);
    auto revision = test::revisionWith(taskID, {goal}, {first, failed, docs});
    revision.goals[0].nonGoals.clear();
    ModelSelectionRecord record;
    record.taskID = first.id;
    record.assignment.state = ModelAssignmentState::needsInput;
    change([&] {
        hub().set<WorkbenchField::goalPlanRevision>(revision);
        hub().set<WorkbenchField::modelSelectionRecords>({record});
    });
    EXPECT_EQ(outcome.laterHubChanges, 0);
    EXPECT_EQ(summary("Plan"), "proposed");
    EXPECT_TRUE(test::shownIn(plan->rejectButton(), world.window));
    EXPECT_TRUE(test::shownIn(plan->activateButton(), world.window));
    EXPECT_FALSE(test::shownIn(plan->emptyText(), world.window));
    EXPECT_EQ(plan->revisionLine()->fullText().toStdString(), "Revision 1 · parent none · parallel cap 4");
    EXPECT_EQ(plan->diffLine()->fullText().toStdString(),
              PlanRevisionSection::planDiffLabel(revision, hub().state().goalPlanHistory));
    ASSERT_EQ(plan->goalBlocks().size(), 1u);
    EXPECT_EQ(childText(*plan->goalBlocks()[0], "success"),
              "Success: Requested behavior is implemented, reviewed, documented, and verified.");
    EXPECT_FALSE(childShown(*plan->goalBlocks()[0], "nonGoals", world.window));
    EXPECT_EQ(plan->strategyLine()->fullText().toStdString(), "Strategy: Small steps.");

    const auto cards = plan->taskCards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(childText(*cards[0], "detail"), "contract · implementer · after 0");
    EXPECT_FALSE(childShown(*cards[0], "after", world.window));
    EXPECT_EQ(childText(*cards[0], "model"), "Model: needs approval · needsInput");
    EXPECT_FALSE(childShown(*cards[1], "model", world.window)) << "no selection record";
    EXPECT_EQ(childText(*cards[1], "after"), "After: Contract") << "an unknown dependency is skipped";
    EXPECT_EQ(childText(*cards[1], "detail"), "repair · implementer · after 2");
    EXPECT_EQ(WorkbenchStyle::tint(cards[1]->palette(), Tint::red),
              cards[1]->findChild<QLabel*>(QStringLiteral("state"))->palette().color(QPalette::WindowText));
    // A deterministic role is locked; the others pick a model, starting on Auto.
    EXPECT_TRUE(childShown(*cards[2], "locked", world.window));
    EXPECT_FALSE(childShown(*cards[2], "taskModel", world.window));
    auto* picker = cards[0]->findChild<WorkbenchPicker*>(QStringLiteral("taskModel"));
    ASSERT_TRUE(test::shownIn(picker, world.window));
    EXPECT_EQ(picker->currentValue().toString(), "__auto__");
    EXPECT_EQ(picker->options().front().title, "Auto / role default");
    ASSERT_GE(picker->options().size(), 2u) << "the implementer has compatible targets";

    // The user's pick pins the task; Auto clears the pin.
    const QVariant target = picker->options()[1].value;
    const int index = picker->comboBox()->findData(target);
    picker->comboBox()->setCurrentIndex(index);
    emit picker->comboBox()->activated(index);
    test::processPendingEvents();
    EXPECT_EQ(hub().state().goalPlanRevision->tasks[0].modelTargetID, target.toString().toStdString());
    EXPECT_EQ(picker->currentValue(), target);
    picker->comboBox()->setCurrentIndex(0);
    emit picker->comboBox()->activated(0);
    EXPECT_EQ(hub().state().goalPlanRevision->tasks[0].modelTargetID, std::nullopt);

    // Once active: no buttons and no pickers, only the lock.
    revision = *hub().state().goalPlanRevision;
    revision.state = PlanRevisionState::active;
    change([&] { hub().set<WorkbenchField::goalPlanRevision>(revision); });
    EXPECT_FALSE(test::shownIn(plan->rejectButton(), world.window));
    EXPECT_FALSE(test::shownIn(plan->activateButton(), world.window));
    for (auto* card : plan->taskCards()) EXPECT_FALSE(childShown(*card, "taskModel", world.window));
    EXPECT_TRUE(childShown(*plan->taskCards()[2], "locked", world.window));
}

// Activate is disabled while the activation would be refused, as Approve Revision is, and the refusal it would give
// stands under it, in the window's language: the checks run on the proposal under the present knowledge, or without
// knowledge the checks shown. A change of those alone (not of the plan) refreshes it.
TEST_F(KnowledgeAndPlanViewTest, ActivateIsDisabledWithTheRefusalWhileTheActivationWouldBeRefused) {
    PlanRevisionSection* plan = view->plan();
    auto proposal = test::chainRevision(hub().state().taskRun.id, 2);
    proposal.knowledgeFingerprint = "made under other knowledge";
    const auto checksWith = [&](TaskCheckCategory failing) {
        PlanReconciliation reconciliation;
        for (const auto category : {TaskCheckCategory::goalCoverage, failing}) {
            TaskCheckResult check;
            check.id = Uuid::random();
            check.planRevisionID = proposal.id;
            check.definition.category = category;
            check.definition.required = true;
            check.status = category == failing ? RunAssertionStatus::failed : RunAssertionStatus::passed;
            reconciliation.checks.push_back(check);
        }
        return reconciliation;
    };
    const auto refusal = [&] {
        return test::shownIn(plan->activationRefusalLine(), world.window)
                   ? plan->activationRefusalLine()->fullText().toStdString()
                   : std::string();
    };
    change([&] {
        hub().set<WorkbenchField::knowledgeSnapshot>(KnowledgeSnapshot{});
        hub().set<WorkbenchField::goalPlanRevision>(proposal);
    });
    ASSERT_TRUE(test::shownIn(plan->activateButton(), world.window));
    EXPECT_FALSE(plan->activateButton()->isEnabled());
    EXPECT_EQ(refusal(), "Plan activation blocked by required task checks: Knowledge freshness");
    EXPECT_EQ(hub().pipeline().activationRefusal(), refusal());
    const auto before = hub().state();
    plan->activateButton()->click();
    test::processPendingEvents();
    EXPECT_EQ(hub().state(), before) << "a disabled button calls nothing";

    world.setLocale("zh-Hans");
    test::processPendingEvents();
    EXPECT_EQ(refusal(), "计划激活受阻于必需任务检查：知识新鲜度");
    world.setLocale("en");
    test::processPendingEvents();

    // Without knowledge the checks shown decide: passing, Activate is enabled; failing, it is not.
    PlanReconciliation passing = checksWith(TaskCheckCategory::modelCapability);
    passing.checks.pop_back();
    change([&] {
        hub().set<WorkbenchField::knowledgeSnapshot>(std::nullopt);
        hub().set<WorkbenchField::planReconciliation>(passing);
    });
    EXPECT_EQ(outcome.laterHubChanges, 0);
    EXPECT_TRUE(plan->activateButton()->isEnabled());
    EXPECT_EQ(refusal(), "");
    change([&] { hub().set<WorkbenchField::planReconciliation>(checksWith(TaskCheckCategory::modelCapability)); });
    EXPECT_FALSE(plan->activateButton()->isEnabled());
    EXPECT_EQ(refusal(), "Plan activation blocked by required task checks: Model capability");
}

// Many new tasks at once (a new plan, a switch to a large project): the refresh builds none of their cards and each
// later turn a few, so that no turn holds the window long; they end in the plan's order. A card the user is at stays
// as it is meanwhile: its open model list stays open and nothing is picked.
TEST_F(KnowledgeAndPlanViewTest, ManyNewTaskCardsComeAFewATurnInThePlansOrderAndLeaveAnOpenPickerAlone) {
    PlanRevisionSection* plan = view->plan();
    const auto taskID = hub().state().taskRun.id;
    const auto three = test::chainRevision(taskID, 3);
    change([&] { hub().set<WorkbenchField::goalPlanRevision>(three); });
    ASSERT_EQ(plan->taskCards().size(), 3u);
    auto* picker = plan->taskCards()[0]->findChild<WorkbenchPicker*>(QStringLiteral("taskModel"));
    ASSERT_NE(picker, nullptr);
    QSignalSpy picks(picker, &WorkbenchPicker::selected);
    picker->comboBox()->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->comboBox()->view()->isVisible(); }, 2000));

    // The same three tasks first, then 47 new ones.
    auto fifty = test::chainRevision(taskID, 50);
    fifty.id = three.id;
    std::copy(three.tasks.begin(), three.tasks.end(), fifty.tasks.begin());
    // The cards the refresh itself made, counted as soon as it ends: the view heard the hub's change before this.
    std::optional<std::size_t> afterRefresh;
    const auto counted = QObject::connect(&hub(), &WorkbenchViewModel::changed, [&] {
        if (!afterRefresh) afterRefresh = plan->taskCards().size();
    });
    hub().set<WorkbenchField::goalPlanRevision>(fifty);
    ASSERT_TRUE(QTest::qWaitFor([&] { return afterRefresh.has_value(); }, 20000));
    QObject::disconnect(counted);
    EXPECT_EQ(*afterRefresh, 3u) << "the refresh makes none of the new cards";
    std::size_t shown = plan->taskCards().size();
    ASSERT_LT(shown, 50u);
    // Each turn is a timer's event, and one wait for events may handle several (on a busy machine, turns fall due
    // while the last one is drawn): the cards are counted before every timer event of the application.
    int turns = 0;
    std::size_t mostInATurn = 0;
    test::EventCount timers(QEvent::Timer);
    timers.before = [&] {
        const std::size_t now = plan->taskCards().size();
        mostInATurn = std::max(mostInATurn, now - shown);
        turns += now > shown ? 1 : 0;
        shown = now;
    };
    QCoreApplication::instance()->installEventFilter(&timers);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (TurnBudget::panels()->pending() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        EXPECT_TRUE(picker->comboBox()->view()->isVisible()) << "the open list stays open";
    }
    QCoreApplication::instance()->removeEventFilter(&timers);
    timers.before();
    ASSERT_FALSE(TurnBudget::panels()->pending());
    EXPECT_LE(mostInATurn, RowPace::panelCards().mostRows) << "one turn's slice";
    // How many turns depends on what a card costs on this machine: only that the new cards were not all one turn's.
    EXPECT_GT(turns, 1);
    const auto cards = plan->taskCards();
    ASSERT_EQ(cards.size(), 50u);
    EXPECT_EQ(cards[0]->findChild<WorkbenchPicker*>(QStringLiteral("taskModel")), picker) << "the card is kept";
    for (std::size_t index = 0; index < cards.size(); ++index) {
        EXPECT_EQ(childText(*cards[index], "title"), fifty.tasks[index].title) << index;
        EXPECT_TRUE(test::shownIn(cards[index], world.window)) << index;
    }
    EXPECT_EQ(picks.count(), 0);
    EXPECT_EQ(hub().state().goalPlanRevision->tasks[0].modelTargetID, std::nullopt);
    picker->comboBox()->hidePopup();
}

// A task without a ready model says why and what would satisfy it, a task no runner serves says what to
// pin, in the window's language; an update whose revision would fail the same check again says what to change
// instead, and cannot be approved.
TEST_F(KnowledgeAndPlanViewTest, TaskCardsSayWhatKeepsThemFromAModelOrARunnerAndARepeatedUpdateCannotBeApproved) {
    const auto taskID = hub().state().taskRun.id;
    const auto goal = test::planGoal(taskID);
    const auto discovery = test::plannedTask("Ground", PlannedTaskKind::discovery, goal.id);
    const auto step = test::plannedTask("Step", PlannedTaskKind::implementation, goal.id, {discovery.id},
                                        {"src/step.ts"}, AgentRole::implementer);
    const auto revision = test::revisionWith(taskID, {goal}, {discovery, step}, PlanRevisionState::active);
    // The chief's task on the local baseline, which no runner serves; the step pinned to a model of too
    // little reasoning.
    ModelSelectionRecord baseline;
    baseline.taskID = discovery.id;
    baseline.assignment.state = ModelAssignmentState::ready;
    baseline.assignment.primaryProfileID = "local-rules:goal-plan:chief";
    baseline.assignment.selectedTargetID = "builtin:deterministicLocal:tolvarine-goal-plan-v1:chief";
    ModelSelectionRecord pinned;
    pinned.taskID = step.id;
    pinned.assignment.state = ModelAssignmentState::needsInput;
    pinned.rejectedCandidates = {{"anthropicClaude:claude-local:chief:A", "role-mismatch"},
                                 {"anthropicClaude:claude-local:implementer:A", "reasoning-below-requirement"},
                                 {"delegatedCodex:installed-codex-runtime:implementer", "strict-target-mismatch"}};
    pinned.reasonCodes = {"strict-model-unavailable", "cross-provider-fallback-requires-approval"};
    auto proposal = test::proposalAgainst(revision);
    proposal.reasonCodes = {"model-capability"};
    change([&] {
        hub().set<WorkbenchField::knowledgeSnapshot>(KnowledgeSnapshot{});
        hub().set<WorkbenchField::goalPlanRevision>(revision);
        hub().set<WorkbenchField::modelSelectionRecords>({baseline, pinned});
        hub().set<WorkbenchField::taskUpdateProposals>({proposal});
    });
    EXPECT_EQ(outcome.laterHubChanges, 0);
    const auto cards = view->plan()->taskCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_FALSE(childShown(*cards[0], "modelReason", world.window));
    EXPECT_EQ(childText(*cards[0], "runner"),
              "No runner serves this task's model; pin the task to a registered Codex or Claude Code endpoint, or "
              "register one");
    EXPECT_EQ(childText(*cards[1], "modelReason"),
              "Reasoning below the task's requirement; register or pin a model with reasoning medium");
    EXPECT_FALSE(childShown(*cards[1], "runner", world.window)) << "the implementer's route has a runner";

    // Approving would select the same models for the next revision: the step's requirement is met by none.
    const auto remedy = hub().pipeline().updateProposalRemedy(proposal.id);
    ASSERT_TRUE(remedy.has_value());
    auto* card = view->checks()->proposalCards().at(0);
    EXPECT_EQ(childText(*card, "remedy"), *remedy);
    EXPECT_FALSE(card->findChild<WorkbenchButton*>(QStringLiteral("approveProposal"))->isEnabled());

    world.setLocale("zh-Hans");
    test::processPendingEvents();
    EXPECT_EQ(childText(*cards[1], "modelReason"), "推理强度低于该任务的要求；请注册或固定推理强度为“中”的模型");
    EXPECT_EQ(childText(*cards[0], "runner"),
              "没有 Runner 能运行该任务的模型；请把该任务固定到已注册的 Codex 或 Claude Code 端点，或先注册一个");

    // Nor can an update whose revision, with the check passing, would leave the active plan as it is.
    proposal.reasonCodes = {"evaluation-not-run"};
    change([&] { hub().set<WorkbenchField::taskUpdateProposals>({proposal}); });
    card = view->checks()->proposalCards().at(0);
    EXPECT_EQ(childText(*card, "remedy"), "此更新不会改变计划中的任何内容；请拒绝它");
    EXPECT_FALSE(card->findChild<WorkbenchButton*>(QStringLiteral("approveProposal"))->isEnabled());

    // Nothing stands in the way of an update that changes the plan and whose check the next revision passes.
    auto tasks = revision.tasks;
    tasks.back().objective = "Do the work again.";
    auto changing = test::proposalAgainst(revision, {}, tasks);
    changing.reasonCodes = {"evaluation-not-run"};
    change([&] { hub().set<WorkbenchField::taskUpdateProposals>({changing}); });
    card = view->checks()->proposalCards().at(0);
    EXPECT_FALSE(childShown(*card, "remedy", world.window));
    EXPECT_TRUE(card->findChild<WorkbenchButton*>(QStringLiteral("approveProposal"))->isEnabled());
}

// Each check is named as a person reads it; a required one that failed says why, naming the planned tasks it is
// about, and what settles it. Each update names the revision it is for, two of one kind told apart so, and says
// why its checks failed.
TEST_F(KnowledgeAndPlanViewTest, TheInboxNamesChecksForPeopleAndSaysWhyOneFailedAndWhichRevisionAnUpdateIsFor) {
    const auto taskID = hub().state().taskRun.id;
    auto older = test::chainRevision(taskID, 2, PlanRevisionState::superseded);
    auto current = test::chainRevision(taskID, 2, PlanRevisionState::active);
    current.version = 2;
    current.tasks.front().state = PlannedTaskState::succeeded;
    PlanReconciliation reconciliation;
    const auto check = [&](TaskCheckCategory category, RunAssertionStatus status, bool required, std::string code) {
        TaskCheckResult result;
        result.id = Uuid::random();
        result.taskID = taskID;
        result.planRevisionID = current.id;
        result.definition = {category, TaskCheckTrigger::beforeCloseout, required};
        result.status = status;
        result.reasonCode = std::move(code);
        reconciliation.checks.push_back(result);
    };
    check(TaskCheckCategory::goalCoverage, RunAssertionStatus::passed, true, "goal-coverage");
    check(TaskCheckCategory::acceptanceEvidence, RunAssertionStatus::failed, true, "acceptance-contract");
    check(TaskCheckCategory::evaluationCompleteness, RunAssertionStatus::notRun, false, "evaluation");
    auto forOlder = test::proposalAgainst(older);
    forOlder.reasonCodes = {"acceptance-contract"};
    auto forCurrent = test::proposalAgainst(current);
    forCurrent.reasonCodes = {"acceptance-contract"};
    auto forUnknown = test::proposalAgainst(test::chainRevision(taskID, 1, PlanRevisionState::superseded));
    change([&] {
        hub().set<WorkbenchField::goalPlanHistory>({older, current});
        hub().set<WorkbenchField::goalPlanRevision>(current);
        hub().set<WorkbenchField::planReconciliation>(reconciliation);
        hub().set<WorkbenchField::taskUpdateProposals>({forOlder, forCurrent, forUnknown});
    });
    EXPECT_EQ(outcome.laterHubChanges, 0);

    const auto rows = view->checks()->checkRows();
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::string> names{"Goal coverage", "Acceptance evidence", "Evaluation completeness"};
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index]->findChild<SymbolLabel*>()->label()->fullText().toStdString(), names[index]);
    }
    // Only the required check that failed says why: the tasks of the revision not settled now.
    EXPECT_FALSE(childShown(*rows[0], "reason", world.window));
    EXPECT_EQ(childText(*rows[1], "reason"), "Planned tasks not settled yet: Step 2\nRun Slices settles them");
    EXPECT_FALSE(childShown(*rows[2], "reason", world.window)) << "not required here";

    auto cards = view->checks()->proposalCards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(childText(*cards[0], "reasons"), childText(*cards[1], "reasons"));
    EXPECT_EQ(childText(*cards[0], "revision"), "For revision 1");
    EXPECT_EQ(childText(*cards[1], "revision"), "For revision 2");
    EXPECT_EQ(childText(*cards[2], "revision"), "For a revision no longer shown");
    EXPECT_EQ(childText(*cards[0], "why"), "Planned tasks not settled yet: Step 1, Step 2\nRun Slices settles them");
    EXPECT_EQ(childText(*cards[1], "why"), childText(*rows[1], "reason"));
    EXPECT_FALSE(childShown(*cards[2], "why", world.window)) << "its revision is not known";

    // The task settles: the check and its update say so.
    change([&] {
        hub().update<WorkbenchField::goalPlanRevision>(
            [](std::optional<PlanRevision>& revision) { revision->tasks.back().state = PlannedTaskState::skipped; });
    });
    EXPECT_EQ(childText(*rows[1], "reason"),
              "The planned tasks have settled since this check\nVerify checks them again");
    EXPECT_EQ(childText(*view->checks()->proposalCards().at(1), "why"), childText(*rows[1], "reason"));

    world.setLocale("zh-Hans");
    test::processPendingEvents();
    EXPECT_EQ(rows[1]->findChild<SymbolLabel*>()->label()->fullText().toStdString(), "验收证据");
    EXPECT_EQ(childText(*rows[1], "reason"), "此次检查后，计划任务均已有结果\n“验证”会再次检查它们");
    cards = view->checks()->proposalCards();
    EXPECT_EQ(childText(*cards[0], "revision"), "用于修订 1");
    EXPECT_EQ(childText(*cards[0], "why"), "尚无结果的计划任务：Step 1, Step 2\n“运行切片”会得出它们的结果");
}

TEST_F(KnowledgeAndPlanViewTest, TheInboxCountsEveryPendingProposalAndShowsFiveWithTheirButtons) {
    TaskChecksSection* checks = view->checks();
    EXPECT_FALSE(test::shownIn(checks->checkGrid(), world.window)) << "no reconciliation";
    EXPECT_EQ(checks->pendingRow()->value()->text(), "0");

    const auto base = test::chainRevision(hub().state().taskRun.id, 2, PlanRevisionState::active);
    std::vector<TaskUpdateProposal> proposals;
    for (const auto state :
         {TaskUpdateProposalState::approved, TaskUpdateProposalState::rejected, TaskUpdateProposalState::stale}) {
        proposals.push_back(test::proposalAgainst(base));
        proposals.back().state = state;
    }
    for (int index = 0; index < 7; ++index) proposals.push_back(test::proposalAgainst(base));
    proposals[3].reasonCodes = {};
    proposals[3].requiredVerification = {};
    PlanReconciliation reconciliation;
    for (const auto status : {RunAssertionStatus::passed, RunAssertionStatus::failed, RunAssertionStatus::notRun}) {
        TaskCheckResult check;
        check.id = Uuid::random();
        check.status = status;
        check.definition.category = TaskCheckCategory::dependencyHealth;
        reconciliation.checks.push_back(check);
    }
    change([&] {
        hub().set<WorkbenchField::goalPlanRevision>(base);
        hub().set<WorkbenchField::taskUpdateProposals>(proposals);
        hub().set<WorkbenchField::planReconciliation>(reconciliation);
    });
    EXPECT_EQ(checks->pendingRow()->value()->text(), "7");
    auto cards = checks->proposalCards();
    ASSERT_EQ(cards.size(), TaskChecksSection::shownProposals);
    EXPECT_EQ(childText(*cards[0], "reasons"), "");
    EXPECT_EQ(childText(*cards[0], "counts"), "0 change(s) · 0 added verification gate(s)");
    EXPECT_EQ(childText(*cards[1], "reasons"), "policy-sandbox-binding");
    const auto rows = checks->checkRows();
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> symbols{
        {"checkmark.circle", "passed"}, {"exclamationmark.triangle", "failed"}, {"exclamationmark.triangle", "notRun"}};
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(rows[index]->findChild<SymbolLabel*>()->systemImage(), symbols[index].first);
        EXPECT_EQ(childText(*rows[index], "status"), symbols[index].second);
    }

    // Reject takes the proposal out at once; the next pending one moves up into the five.
    cards[0]->findChild<WorkbenchButton*>(QStringLiteral("rejectProposal"))->click();
    test::processPendingEvents();
    EXPECT_EQ(hub().state().taskUpdateProposals[3].state, TaskUpdateProposalState::rejected);
    EXPECT_EQ(checks->pendingRow()->value()->text(), "6");
    cards = checks->proposalCards();
    ASSERT_EQ(cards.size(), 5u);
    EXPECT_EQ(childText(*cards[4], "reasons"), "policy-sandbox-binding");
}

}  // namespace
}  // namespace tolvarine
