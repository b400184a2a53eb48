/*
 * Checks how a decision ledger is built from a chief's brief and up to four optional inputs: plan,
 * slice report, verification report and diff review, each passed as a pointer that may be null.
 * Three decisions are present whatever is passed, and the third follows the plan and slice
 * results. Verification and review add theirs after these, at indexes 3 and 4 when both are given.
 * Approval gates depend on the request text carried in the brief, and residual risks are gathered
 * from the reports.
 */
#include "oversight/ChiefDecisionLedgerBuilder.hpp"
#include "oversight/ProjectChiefAgent.hpp"

#include "OversightFixtures.hpp"

#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;
namespace fx = tolvarine::oversight_fixtures;

namespace {

struct LedgerBuilderTest : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so tests do not share this task.
    // Briefs, plans and reports take its id.
    TaskRun task = fx::task();

    ProjectChiefBrief briefFor(const std::string& prompt, std::size_t evidenceItems = 3) const {
        return ProjectChiefAgent{}.brief(task, prompt, fx::contextPack(task.id, evidenceItems), {}, {},
                                         fx::fixedDate());
    }
    // Lists the states in ledger order: the remote gate, the live model gate, then a third gate
    // that is blocked in each case tested here.
    static std::vector<ChiefApprovalGateState> gateStates(const ChiefDecisionLedger& ledger) {
        std::vector<ChiefApprovalGateState> states;
        for (const auto& gate : ledger.approvalGates) states.push_back(gate.state);
        return states;
    }
};

TEST_F(LedgerBuilderTest, BriefAloneGivesBaselineDecisionsAndClosedGates) {
    const auto brief = briefFor("Tidy the parser", 9);
    const auto ledger = ChiefDecisionLedgerBuilder{}.build(brief, nullptr, nullptr, nullptr, nullptr, fx::fixedDate());
    EXPECT_EQ(ledger.taskID, task.id);
    EXPECT_EQ(ledger.briefID, brief.id);
    EXPECT_FALSE(ledger.planID);
    ASSERT_EQ(ledger.decisions.size(), 3U);
    const auto& boundary = ledger.decisions[0];
    EXPECT_EQ(boundary.title, "MVP boundary");
    EXPECT_EQ(boundary.decision, join(brief.mvp, " "));
    EXPECT_EQ(boundary.state, ChiefDecisionState::accepted);
    // Nine evidence items went into the context pack, but the decision carries six titles.
    EXPECT_EQ(boundary.evidenceTitles.size(), 6U);
    EXPECT_EQ(boundary.revisitWhen, brief.roadmap);
    EXPECT_EQ(ledger.decisions[1].rationale, join(brief.systemDecoupling, " "));
    EXPECT_EQ(ledger.decisions[1].consequences, brief.systemArchitecture);
    const auto& execution = ledger.decisions[2];
    EXPECT_EQ(execution.title, "Role-owned execution");
    EXPECT_EQ(execution.owner, AgentRole::planner);
    EXPECT_EQ(execution.state, ChiefDecisionState::proposed);
    EXPECT_EQ(execution.decision, "Create a contract-first coding plan before implementation begins.");
    EXPECT_EQ(execution.revisitWhen, (std::vector<std::string>{"A MultiAgentCodingPlan is generated."}));
    EXPECT_EQ(gateStates(ledger), (std::vector<ChiefApprovalGateState>{ChiefApprovalGateState::notRequired,
                                                                       ChiefApprovalGateState::notRequired,
                                                                       ChiefApprovalGateState::blocked}));
    EXPECT_EQ(ledger.approvalGates[1].requiredEvidence,
              (std::vector<std::string>{"Chief Agent DeepSeek", "deepseek-reasoner",
                                        "Credential reference available without plaintext persistence"}));
    EXPECT_TRUE(ledger.residualRisks.empty());
    // Blocked is not pending: the third gate is blocked, yet this count is zero. In the same way,
    // a decision that is merely proposed does not need attention.
    EXPECT_EQ(ledger.pendingApprovalCount(), 0U);
    EXPECT_EQ(ledger.needsAttentionCount(), 0U);
    EXPECT_EQ(json::decode<ChiefDecisionLedger>(json::encode(ledger)), ledger);
}

TEST_F(LedgerBuilderTest, ExecutionDecisionFollowsPlanAndSliceResults) {
    const auto brief = briefFor("x");
    auto plan = fx::plan(task.id, {fx::slice("A", AgentRole::implementer), fx::slice("B", AgentRole::reviewer)});
    plan.requiresWorktreeIsolation = true;
    const ChiefDecisionLedgerBuilder builder;
    auto ledger = builder.build(brief, &plan, nullptr, nullptr, nullptr);
    EXPECT_EQ(ledger.planID, plan.id);
    EXPECT_EQ(ledger.decisions[2].decision,
              "Use 2 owned slice(s) with maximum parallelism 2 and recommended worktree isolation.");
    // A plan alone leaves the decision proposed; it takes slice results as well to move it on.
    EXPECT_EQ(ledger.decisions[2].state, ChiefDecisionState::proposed);
    EXPECT_EQ(ledger.decisions[2].revisitWhen, plan.warnings);
    EXPECT_EQ(ledger.decisions[2].consequences, plan.integrationChecklist);

    plan.requiresWorktreeIsolation = false;
    // The plan has slices A and B but the report holds a result for A alone, and the decision is
    // accepted: its state follows the results given, not how many slices have one.
    auto report = fx::sliceReport(task.id, plan.id, {fx::result(AgentWorkState::succeeded, "A")});
    ledger = builder.build(brief, &plan, &report, nullptr, nullptr);
    EXPECT_NE(ledger.decisions[2].decision.find("optional worktree isolation."), std::string::npos);
    EXPECT_EQ(ledger.decisions[2].state, ChiefDecisionState::accepted);

    report.results.push_back(fx::result(AgentWorkState::failed, "B"));
    // Without a slice title the role name stands in, so revisitWhen becomes B and implementer, and
    // the succeeded A is not listed. The two failures add one to needsAttentionCount, which counts
    // decisions.
    report.results.push_back(fx::result(AgentWorkState::failed, std::nullopt, AgentRole::implementer));
    ledger = builder.build(brief, &plan, &report, nullptr, nullptr);
    EXPECT_EQ(ledger.decisions[2].state, ChiefDecisionState::needsAttention);
    EXPECT_EQ(ledger.decisions[2].revisitWhen, (std::vector<std::string>{"B", "implementer"}));
    EXPECT_EQ(ledger.needsAttentionCount(), 1U);

    // A report without a plan keeps the no-plan decision but still brings its risks.
    report.results[0].residualRisks = {"Flaky test"};
    // Skipped checks of a slice report join the ledger's risks after the slice's own. Two failed
    // results are still in this report, but with no plan the decision stays proposed.
    report.skippedChecks = {"npm test skipped"};
    ledger = builder.build(brief, nullptr, &report, nullptr, nullptr);
    EXPECT_EQ(ledger.decisions[2].state, ChiefDecisionState::proposed);
    EXPECT_EQ(ledger.residualRisks, (std::vector<std::string>{"Flaky test", "npm test skipped"}));
}

TEST_F(LedgerBuilderTest, VerificationAndReviewDispositions) {
    const auto brief = briefFor("x");
    // A command without an exit code counts as failed, so git status is the one failure among two
    // results and the one entry in revisitWhen.
    auto verification =
        fx::verification(task.id, {fx::command("npm test", 0), fx::command("git status", std::nullopt)});
    // Skipped verification checks become the decision's consequences and do not reach
    // residualRisks, unlike those of a slice report.
    verification.skippedChecks = {"smoke skipped"};
    verification.residualRisks = {"Shared file", "", "Docs lag"};
    const auto review = fx::review(task.id, {fx::finding("low", "src/a.cpp", "Odd name")});
    auto plan = fx::plan(task.id, {fx::slice("A", AgentRole::implementer)});
    auto slices = fx::sliceReport(task.id, plan.id, {fx::result(AgentWorkState::succeeded, "A")});
    // These repeat the verification risks in the other order. Verification risks are added first,
    // so both texts are already listed and Shared file stays ahead of Docs lag.
    slices.results[0].residualRisks = {"Docs lag", "Shared file"};
    const auto ledger = ChiefDecisionLedgerBuilder{}.build(brief, &plan, &slices, &verification, &review);
    ASSERT_EQ(ledger.decisions.size(), 5U);
    const auto& verified = ledger.decisions[3];
    EXPECT_EQ(verified.decision, "Hold closeout until failing verification commands are resolved.");
    EXPECT_EQ(verified.rationale, "Verification has 2 command result(s), 1 failure(s), and 1 skipped check(s).");
    EXPECT_EQ(verified.state, ChiefDecisionState::needsAttention);
    EXPECT_EQ(verified.owner, AgentRole::reviewer);
    EXPECT_EQ(verified.consequences, verification.skippedChecks);
    EXPECT_EQ(verified.revisitWhen, (std::vector<std::string>{"git status"}));
    const auto& reviewed = ledger.decisions[4];
    EXPECT_EQ(reviewed.scope, ChiefDecisionScope::release);
    EXPECT_EQ(reviewed.decision, "Keep release closeout open until diff findings are resolved.");
    EXPECT_EQ(reviewed.rationale, "Diff review inspected 2 changed file(s) and recorded 1 finding(s).");
    EXPECT_EQ(reviewed.state, ChiefDecisionState::needsAttention);
    EXPECT_EQ(reviewed.evidenceTitles, review.changedFiles);
    EXPECT_EQ(reviewed.consequences, (std::vector<std::string>{"low: src/a.cpp - Odd name"}));
    EXPECT_EQ(reviewed.revisitWhen, (std::vector<std::string>{"src/a.cpp"}));
    // Plan warnings, verification risks, finding lines, slice risks: each once, at its first place, no empty one.
    EXPECT_EQ(ledger.residualRisks, (std::vector<std::string>{"Shared file", "Docs lag", "low: src/a.cpp - Odd name"}));
    // The two are verification and review; the execution decision is accepted because its one
    // slice result succeeded.
    EXPECT_EQ(ledger.needsAttentionCount(), 2U);

    // With neither plan nor slice report the three baseline decisions are still there, so
    // verification and review keep indexes 3 and 4.
    const auto clean = fx::verification(task.id, {fx::command("npm test", 0)});
    const auto cleanReview = fx::review(task.id);
    const auto accepted = ChiefDecisionLedgerBuilder{}.build(brief, nullptr, nullptr, &clean, &cleanReview);
    EXPECT_EQ(accepted.decisions[3].decision, "Accept the current local verification evidence.");
    EXPECT_EQ(accepted.decisions[3].state, ChiefDecisionState::accepted);
    EXPECT_EQ(accepted.decisions[4].decision, "The inspected diff has no recorded blocking finding.");
    EXPECT_EQ(accepted.decisions[4].state, ChiefDecisionState::accepted);
}

TEST_F(LedgerBuilderTest, GatesOpenOnWordsOfTheRequestLine) {
    struct Row {
        std::string prompt;
        ChiefApprovalGateState remote;
        ChiefApprovalGateState live;
    };
    using G = ChiefApprovalGateState;
    // Letter case does not matter, one request can open both gates, and a word too far into a long
    // request is not seen. After 200 letters, deploy ends at character 207 and opens the remote
    // gate; after 219 it starts at character 221 and does not.
    const std::vector<Row> rows = {
        {"Please PUSH the release notes", G::pending, G::notRequired},
        {"Reinstall the hooks", G::pending, G::notRequired},
        {"Call the DeepSeek live model for a summary", G::notRequired, G::pending},
        {"Deploy, then make an API request", G::pending, G::pending},
        {"Rename a variable", G::notRequired, G::notRequired},
        {std::string(220, 'a') + " deploy", G::notRequired, G::notRequired},
        {std::string(219, 'a') + " deploy", G::notRequired, G::notRequired},
        {std::string(200, 'a') + " deploy", G::pending, G::notRequired},
    };
    for (const auto& row : rows) {
        const auto ledger =
            ChiefDecisionLedgerBuilder{}.build(briefFor(row.prompt), nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(gateStates(ledger), (std::vector<G>{row.remote, row.live, G::blocked})) << row.prompt;
    }
    auto brief = briefFor("deploy now");
    // The gates read the request from the brief's background: with the third entry gone, deploy
    // now opens nothing. The erase needs a brief with at least three background entries.
    brief.background.erase(brief.background.begin() + 2);
    EXPECT_EQ(gateStates(ChiefDecisionLedgerBuilder{}.build(brief, nullptr, nullptr, nullptr, nullptr)),
              (std::vector<G>{G::notRequired, G::notRequired, G::blocked}));
}

}  // namespace
