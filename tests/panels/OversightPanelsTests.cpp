// The panels that only show: the role board, the chief brief, the decision ledger and the coding plan, each
// against the real hub with its hint while there is nothing to show; then every panel of this group with
// free-form content in Chinese, shown exactly as written.
#include "PanelProbe.hpp"
#include "PanelWorld.hpp"
#include "PlanFixtures.hpp"
#include "StoreFixtures.hpp"

#include "interface/SectionPanel.hpp"
#include "interface/StatusRow.hpp"
#include "interface/WorkbenchDialogs.hpp"
#include "interface/WorkbenchLabel.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "panels/AdvancedCapabilitiesView.hpp"
#include "panels/ChiefAgentBriefView.hpp"
#include "panels/ChiefBriefSection.hpp"
#include "panels/ChiefDecisionLedgerView.hpp"
#include "panels/KnowledgeAndPlanView.hpp"
#include "panels/KnowledgeSection.hpp"
#include "panels/ModelRoutingView.hpp"
#include "panels/MultiAgentCodingPlanView.hpp"
#include "panels/PanelCard.hpp"
#include "panels/PlanRevisionSection.hpp"
#include "panels/RoleBoardView.hpp"
#include "panels/SymbolLabel.hpp"
#include "panels/SymbolLabelList.hpp"
#include "panels/TaskChecksSection.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "workflow/SliceExecutionReport.hpp"

#include <QLocale>

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

using test::childShown;
using test::childText;

// Feeds finished values into hub fields and reads what each display panel makes of them: rows,
// counts, capped lists, and hints or headings that come and go. A test makes its panel in the
// shared window, then sends its data through change(), which also checks that one batch of changes
// causes one refresh and that the panel writes nothing back. The tests often alter the same local
// value and set it again, so later checks build on earlier state. The last test fills many panels
// at once and therefore sets the fields directly.
class OversightPanelsTest : public testing::Test {
protected:
    OversightPanelsTest() { world.window.show(); }
    WorkbenchViewModel& hub() { return *world.viewModel; }
    // The window is already on screen, and Qt keeps a child added to a visible parent hidden until
    // show() is called. Pumping events then lets the panel settle before the test looks at it. The
    // caller gets a plain pointer and does not delete it.
    template <typename View>
    View* make() {
        auto* view = new View(hub(), &world.window);
        view->show();
        test::processPendingEvents();
        return view;
    }
    // All changes of one call must fall into a single refresh, so changes that belong together go
    // into one function. A later hub change would mean that the panel wrote to the hub while
    // showing it.
    void change(const PanelView& view, const std::function<void()>& changes) {
        const auto outcome = test::refreshesAfter(hub(), view, changes);
        EXPECT_EQ(outcome.refreshes, 1);
        EXPECT_EQ(outcome.laterHubChanges, 0);
    }

    test::PanelWorld world;
};

// Below 1,000 ms, zero and negative numbers included, the label gives whole milliseconds. From
// 1,000 on it gives seconds with one decimal, so 1549 reads "1.5 s", and 61234 stays in seconds
// with no minutes.
TEST(MultiAgentCodingPlanViewDurationTest, DurationsReadTheSameInEveryLocale) {
    const std::pair<std::int64_t, const char*> cases[] = {{999, "999 ms"},   {1000, "1.0 s"}, {1549, "1.5 s"},
                                                          {61234, "61.2 s"}, {0, "0 ms"},     {-5, "-5 ms"}};
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        // German writes a decimal comma, which would turn "1.5 s" into "1,5 s". The C locale and
        // Qt's default are separate settings, so both are changed. setlocale returns null and
        // changes nothing when the system lacks the locale; the Qt part still applies then.
        std::setlocale(LC_ALL, locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        for (const auto& [milliseconds, text] : cases) {
            EXPECT_EQ(MultiAgentCodingPlanView::durationLabel(milliseconds), text) << locale;
        }
    }
    // Both settings hold for the whole process, so they are put back for the tests that run later.
    // The loop uses EXPECT, so a mismatch does not skip this.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
}

TEST_F(OversightPanelsTest, TheRoleBoardShowsTheTasksRolesInOrderWithTheirSymbols) {
    auto* board = make<RoleBoardView>();
    EXPECT_EQ(board->frame()->titleLabel()->source(), "Role Board");
    auto task = hub().state().taskRun;
    // Neither alphabetical order nor the usual route order gives this sequence, so a board that
    // sorted its roles would fail.
    task.roles = {AgentRole::reviewer, AgentRole::chief, AgentRole::releaseChecker};
    change(*board, [&] { hub().set<WorkbenchField::taskRun>(task); });
    std::vector<std::pair<std::string, std::string>> chips;
    // Each chip is reduced to its role name and symbol name, so a single comparison covers order,
    // text and symbol.
    for (const auto* chip : board->chips()) {
        const auto* label = chip->findChild<WorkbenchLabel*>();
        chips.emplace_back(label->source(), label->systemImage());
    }
    EXPECT_EQ(chips, (std::vector<std::pair<std::string, std::string>>{{"reviewer", "magnifyingglass"},
                                                                       {"chief", "person.crop.circle.badge.checkmark"},
                                                                       {"releaseChecker", "shippingbox"}}));
    task.roles.clear();
    // Chips from the earlier roles must go, not just stay unchanged when the new list is empty.
    change(*board, [&] { hub().set<WorkbenchField::taskRun>(task); });
    EXPECT_TRUE(board->chips().empty());
}

TEST_F(OversightPanelsTest, TheChiefBriefShowsItsRowsAndFourteenSectionsOfAtMostFourItems) {
    auto* view = make<ChiefAgentBriefView>();
    EXPECT_TRUE(test::shownIn(view->hint(), world.window));
    EXPECT_FALSE(test::shownIn(view->content(), world.window));

    // Background is left empty and five goals are given below, one more than a section shows, so
    // this one brief covers both an empty and an overfull section.
    ProjectChiefBrief brief;
    brief.route.displayName = "Chief planner";
    brief.route.modelID = "gpt-5";
    brief.evidenceTitles = {"README.md", "docs/plan.md"};
    brief.modelInvocation.provider = ModelProvider::openAI;
    brief.modelInvocation.secretReference = SecretReference::keychain("com.tolvarine.models", "openai");
    brief.goals = {"one", "two", "three", "four", "five"};
    change(*view, [&] { hub().set<WorkbenchField::chiefBrief>(brief); });
    EXPECT_FALSE(test::shownIn(view->hint(), world.window));
    EXPECT_EQ(view->row("Route")->value()->text(), "Chief planner / gpt-5");
    // The row gives the number of evidence titles, two here, and not the titles.
    EXPECT_EQ(view->row("Evidence")->value()->text(), "2");
    EXPECT_EQ(view->row("Model")->value()->text(), "openAI");
    // The row tells where the key is kept, as service and account joined by a slash.
    EXPECT_EQ(view->row("Secret")->value()->text(), "com.tolvarine.models/openai");
    std::vector<std::string> titles;
    for (const auto* section : view->sections()) titles.push_back(section->title()->source());
    EXPECT_EQ(titles.front(), "Background");
    // The index counts from zero, so PDCA is the twelfth title.
    EXPECT_EQ(titles[11], "PDCA");
    EXPECT_EQ(titles.back(), "Rovero");
    EXPECT_EQ(view->sections()[1]->items()->shownLabels().size(), 4u) << "the first four goals";
    EXPECT_FALSE(test::shownIn(view->sections()[0]->items(), world.window)) << "no background: its title alone";

    // Only the reference changes from here on. An empty one reads "not required", and an
    // environment one gives the bare variable name without a prefix.
    brief.modelInvocation.secretReference = SecretReference{};
    change(*view, [&] { hub().set<WorkbenchField::chiefBrief>(brief); });
    EXPECT_EQ(view->row("Secret")->value()->text(), "not required");
    brief.modelInvocation.secretReference = SecretReference::environment("OPENAI_API_KEY");
    change(*view, [&] { hub().set<WorkbenchField::chiefBrief>(brief); });
    EXPECT_EQ(view->row("Secret")->value()->text(), "OPENAI_API_KEY");
}

TEST_F(OversightPanelsTest, TheLedgerCountsPendingGatesAndDecisionsThatNeedAttention) {
    auto* view = make<ChiefDecisionLedgerView>();
    EXPECT_TRUE(test::shownIn(view->hint(), world.window));

    // A ledger that exists but is empty: its counts must read "0" and the risks heading stays
    // hidden.
    ChiefDecisionLedger ledger;
    change(*view, [&] { hub().set<WorkbenchField::chiefDecisionLedger>(ledger); });
    for (const char* label : {"Decisions", "Pending approvals", "Needs attention"}) {
        EXPECT_EQ(view->count(label)->value()->text(), "0") << label;
    }
    EXPECT_TRUE(view->gateRows().empty());
    EXPECT_FALSE(test::shownIn(view->risksHeading(), world.window));

    // Has five evidence entries, of which the card shows the first three, and the state that both
    // raises the attention count and turns the state label red.
    ChiefDecision attention{Uuid::random(),
                            ChiefDecisionScope::architecture,
                            "Split the uploader",
                            "Two modules",
                            "Retries differ",
                            AgentRole::planner,
                            ChiefDecisionState::needsAttention,
                            {"a", "b", "c", "d", "e"},
                            {},
                            {}};
    // Accepted and without evidence, so it adds to the number of decisions alone and its card
    // hides the evidence row.
    ChiefDecision plain{Uuid::random(),
                        ChiefDecisionScope::release,
                        "Ship",
                        "Tag it",
                        "Ready",
                        AgentRole::releaseChecker,
                        ChiefDecisionState::accepted,
                        {},
                        {},
                        {}};
    ledger.decisions = {attention, plain};
    // Two pending gates, then a blocked one at index 2 and an approved one. The symbol loop below
    // relies on this order.
    for (const auto state : {ChiefApprovalGateState::pending, ChiefApprovalGateState::pending,
                             ChiefApprovalGateState::blocked, ChiefApprovalGateState::approved}) {
        ledger.approvalGates.push_back({Uuid::random(), "Gate", state, "Because", {}, {}});
    }
    ledger.residualRisks = {"r1", "r2", "r3", "r4", "r5", "r6", "r7"};
    change(*view, [&] { hub().set<WorkbenchField::chiefDecisionLedger>(ledger); });
    EXPECT_EQ(view->count("Decisions")->value()->text(), "2");
    EXPECT_EQ(view->count("Pending approvals")->value()->text(), "2") << "a blocked gate counts towards neither";
    EXPECT_EQ(view->count("Needs attention")->value()->text(), "1");
    // The cards follow the ledger's order, so index 0 is the decision that needs attention and
    // index 1 the plain one.
    const auto cards = view->decisionCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(childText(*cards[0], "scope"), "architecture / planner");
    EXPECT_EQ(cards[0]->findChild<StatusRow*>(QStringLiteral("evidence"))->value()->text(), "a, b, c");
    EXPECT_FALSE(childShown(*cards[1], "evidence", world.window));
    // The expected red is worked out from the view's own palette, so the check holds under a light
    // or a dark theme.
    EXPECT_EQ(cards[0]->findChild<QLabel*>(QStringLiteral("state"))->palette().color(QPalette::WindowText),
              WorkbenchStyle::tint(view->palette(), Tint::red));
    const auto gates = view->gateRows();
    ASSERT_EQ(gates.size(), 4u);
    for (std::size_t index = 0; index < gates.size(); ++index) {
        const auto* symbol = gates[index]->findChild<SymbolLabel*>(QStringLiteral("gateSymbol"));
        // Only the blocked gate differs, with a raised hand in red. Pending and approved gates
        // share the lock symbol and the secondary tint.
        EXPECT_EQ(symbol->systemImage(), index == 2 ? "hand.raised.fill" : "lock.shield") << index;
        EXPECT_EQ(symbol->tint(), index == 2 ? Tint::red : Tint::secondary) << index;
    }
    EXPECT_TRUE(test::shownIn(view->risksHeading(), world.window));
    // Seven risks were given, and the list stops at the view's own limit, taken from its constant
    // so that the two cannot drift apart.
    EXPECT_EQ(view->risks()->shownLabels().size(), ChiefDecisionLedgerView::shownRisks);
}

TEST_F(OversightPanelsTest, TheCodingPlanShowsSlicesResultsWavesAndTheRunSummary) {
    auto* view = make<MultiAgentCodingPlanView>();
    // This result completes three seconds before it starts. Its card must read "0 ms" below.
    // durationLabel itself would print a negative number as it stands, so the span is raised to
    // zero before it is formatted.
    AgentWorkResult early;
    early.id = Uuid::random();
    early.sliceTitle = "API contract";
    early.state = AgentWorkState::failed;
    early.startedAt = test::fixtureTime;
    early.completedAt = test::fixtureTime - std::chrono::seconds(3);
    change(*view, [&] { hub().set<WorkbenchField::agentWorkResults>({early}); });
    EXPECT_TRUE(test::shownIn(view->hint(), world.window)) << "results without a plan show nothing";

    MultiAgentCodingPlan plan;
    plan.strategy = "Contract first";
    plan.maxParallelism = 3;
    plan.requiresWorktreeIsolation = true;
    // The six paths are two more than the card shows, and there are no dependencies, so the
    // "after" line stays hidden.
    CodingAgentSlice contract{Uuid::random(),
                              "API contract",
                              AgentRole::planner,
                              CodingSliceKind::contract,
                              "",
                              {"a", "b", "c", "d", "e", "f"},
                              {},
                              {},
                              {},
                              {}};
    // The reverse of the first slice: no paths, so that line is hidden, and two dependencies that
    // are joined into one "After:" line.
    CodingAgentSlice tests{
        Uuid::random(),           "Tests", AgentRole::reviewer, CodingSliceKind::tests, "", {}, {}, {},
        {"API contract", "Docs"}, {}};
    plan.slices = {contract, tests};
    plan.integrationChecklist = {"Run the suite"};
    change(*view, [&] { hub().set<WorkbenchField::multiAgentPlan>(plan); });
    EXPECT_EQ(view->row("Worktrees")->value()->text(), "recommended");
    // No execution report has been set yet, so the run's summary row is hidden.
    EXPECT_FALSE(test::shownIn(view->executionRow(), world.window));
    const auto slices = view->sliceCards();
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(childText(*slices[0], "paths"), "a, b, c, d");
    EXPECT_FALSE(childShown(*slices[0], "after", world.window));
    EXPECT_FALSE(childShown(*slices[1], "paths", world.window));
    EXPECT_EQ(childText(*slices[1], "after"), "After: API contract, Docs");
    // The result was set before the plan existed, and the plan's arrival alone is enough to make
    // its card appear.
    ASSERT_EQ(view->resultCards().size(), 1u);
    // Without a report no wave can be named, so the timing starts with "Replay result".
    EXPECT_EQ(childText(*view->resultCards()[0], "timing"), "Replay result    0 ms");

    // This report has a dependency issue but no waves yet, so the run's figures must be right with
    // nothing to count.
    SliceExecutionReport report;
    report.dependencyIssues = {"Tests waits on a failed slice"};
    // A copy of the first result with its own id, no slice title and a success, used to check what
    // the card falls back to as its title.
    AgentWorkResult unplaced = early;
    unplaced.id = Uuid::random();
    unplaced.sliceTitle.reset();
    unplaced.state = AgentWorkState::succeeded;
    change(*view, [&] {
        hub().set<WorkbenchField::sliceExecutionReport>(report);
        hub().set<WorkbenchField::agentWorkResults>({early, unplaced});
    });
    // With no waves, both the elapsed time and the peak are zero, not blank.
    EXPECT_EQ(view->row("Elapsed")->value()->text(), "0 ms");
    EXPECT_EQ(view->row("Actual peak")->value()->text(), "0");
    EXPECT_EQ(view->row("Status")->value()->text(), "needs attention");
    EXPECT_EQ(view->dependencyIssues()->shownLabels().size(), 1u);
    // The same result reads differently now: there is a report, but none of its waves names the
    // slice.
    EXPECT_EQ(childText(*view->resultCards()[0], "timing"), "Dependency blocked    0 ms");
    // The test sets no role on the result, so the title is the default role of AgentWorkResult.
    EXPECT_EQ(childText(*view->resultCards()[1], "title"), "implementer") << "no slice title: the role";
    // The wave names "API contract", which links it to the first result by slice title, so that
    // card changes to "Wave 1". Its span is 1,000 ms, the smallest that is written in seconds.
    report.waves.push_back(
        {Uuid::random(), 1, {"API contract"}, test::fixtureTime, test::fixtureTime + std::chrono::milliseconds(1000)});
    change(*view, [&] { hub().set<WorkbenchField::sliceExecutionReport>(report); });
    EXPECT_EQ(childText(*view->resultCards()[0], "timing"), "Wave 1    0 ms");
    EXPECT_EQ(view->row("Elapsed")->value()->text(), "1.0 s");
}

// Free-form content in every panel of this group, written so that the translation's pattern rules would
// rewrite it ("... requires ...", "Wave ..."), shown exactly as written under Chinese.
TEST_F(OversightPanelsTest, FreeFormContentIsShownVerbatimInChinese) {
    // The language is set before the panels are made, so their fixed words are Chinese from the
    // first refresh on.
    world.setLocale("zh-Hans");
    const std::string text = "Wave 2 requires review · 上传重试";
    WorkbenchDialogs dialogs;
    auto* plan = make<KnowledgeAndPlanView>();
    auto* coding = make<MultiAgentCodingPlanView>();
    auto* brief = make<ChiefAgentBriefView>();
    auto* ledger = make<ChiefDecisionLedgerView>();
    // Built directly because its constructor also takes the dialogs, which make() does not pass.
    // Its texts are read without asking whether they are shown.
    auto* capabilities = new AdvancedCapabilitiesView(hub(), dialogs, &world.window);
    auto* routing = make<ModelRoutingView>();

    const auto taskID = hub().state().taskRun.id;
    auto pack = test::makeContextPack(taskID, 1, text);
    // The evidence title is overwritten, so what the row shows is sure to be the sample text.
    pack.evidence[0].title = text;
    KnowledgeCard card;
    card.id = Uuid::random();
    card.title = text;
    // The goal comes first because the planned task refers to it by id.
    const auto goal = test::planGoal(taskID, text);
    auto revision = test::revisionWith(taskID, {goal}, {test::plannedTask(text, PlannedTaskKind::test, goal.id)});
    revision.strategy.rationale = text;
    // The proposal is made from the finished revision, after the rationale is set, so that it
    // refers to the same plan the hub receives.
    auto proposal = test::proposalAgainst(revision);
    proposal.reasonCodes = {text};
    MultiAgentCodingPlan codingPlan;
    codingPlan.strategy = text;
    codingPlan.warnings = {text};
    AgentWorkResult result;
    result.id = Uuid::random();
    result.summary = text;
    ProjectChiefBrief chief;
    chief.background = {text};
    ChiefDecisionLedger decisions;
    decisions.decisions.push_back({Uuid::random(),
                                   ChiefDecisionScope::scope,
                                   text,
                                   text,
                                   text,
                                   AgentRole::chief,
                                   ChiefDecisionState::proposed,
                                   {},
                                   {},
                                   {}});
    decisions.residualRisks = {text};
    PolicyDecision policy;
    policy.effect = PolicyEffect::allow;
    policy.explanation = text;
    // Kept so that the number of route cards can be compared at the end.
    auto route = hub().state().modelRoutes;
    // The fields are set together before events run. change() is not used because it watches one
    // panel, while these values are spread over several.
    hub().set<WorkbenchField::contextPack>(pack);
    hub().set<WorkbenchField::knowledgeCards>({card});
    hub().set<WorkbenchField::goalPlanRevision>(revision);
    hub().set<WorkbenchField::taskUpdateProposals>({proposal});
    hub().set<WorkbenchField::multiAgentPlan>(codingPlan);
    hub().set<WorkbenchField::agentWorkResults>({result});
    hub().set<WorkbenchField::chiefBrief>(chief);
    hub().set<WorkbenchField::chiefDecisionLedger>(decisions);
    hub().set<WorkbenchField::lastPolicyDecision>(policy);
    hub().set<WorkbenchField::advancedCapabilities>({{"Codex App Server", "ready", text}});
    test::processPendingEvents();
    // Cards can still be in the making after the first refresh. The table below takes element 0 of
    // many lists, so they must be filled by then.
    test::waitForPanelCards();

    const QString verbatim = QString::fromStdString(text);
    // Each entry pairs a text read from a panel with a label that names the place, so a failure
    // tells which panel altered it. Where a label may be cut to fit, its full text is read, so the
    // window's width does not matter.
    const struct {
        const char* panel;
        QString shown;
    } rows[] = {
        {"knowledge: evidence",
         plan->knowledge()->evidenceRows()[0]->findChild<ElidingLabel*>(QStringLiteral("title"))->fullText()},
        {"knowledge: card",
         plan->knowledge()->cardCells()[0]->findChild<ElidingLabel*>(QStringLiteral("title"))->fullText()},
        {"plan: task", QString::fromStdString(childText(*plan->plan()->taskCards()[0], "title"))},
        {"plan: goal",
         plan->plan()->goalBlocks()[0]->findChild<ElidingLabel*>(QStringLiteral("statement"))->fullText()},
        {"checks: proposal",
         plan->checks()->proposalCards()[0]->findChild<ElidingLabel*>(QStringLiteral("reasons"))->fullText()},
        {"coding: strategy", coding->row("Strategy")->value()->text()},
        {"coding: warning", coding->warnings()->shownLabels()[0]->label()->fullText()},
        {"coding: result", coding->resultCards()[0]->findChild<ElidingLabel*>(QStringLiteral("summary"))->fullText()},
        {"brief: section", brief->sections()[0]->items()->shownLabels()[0]->label()->fullText()},
        {"ledger: decision",
         ledger->decisionCards()[0]->findChild<ElidingLabel*>(QStringLiteral("decision"))->fullText()},
        {"ledger: risk", ledger->risks()->shownLabels()[0]->label()->fullText()},
        {"capabilities: detail",
         capabilities->capabilityCards()[0]->findChild<ElidingLabel*>(QStringLiteral("detail"))->fullText()},
    };
    for (const auto& row : rows) EXPECT_EQ(row.shown, verbatim) << row.panel;
    // The fixed words around them are Chinese.
    EXPECT_EQ(capabilities->decisionLine()->fullText(), QStringLiteral("允许: ") + verbatim);
    // The start is enough here, since the coding plan's strategy row in the table covers the free
    // text of a strategy.
    EXPECT_TRUE(plan->plan()->strategyLine()->fullText().startsWith(QStringLiteral("策略：")));
    // The routing panel gets no sample text in this test, so only its card count is checked, one
    // for each route.
    EXPECT_EQ(routing->routeCards().size(), route.size());
}

}  // namespace
}  // namespace tolvarine
