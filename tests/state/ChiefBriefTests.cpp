// The chief brief and its decision ledger on a real hub: the refresh, what the ledger takes of the reports
// (only the brief's task's, and a verification only with a command), and a stored brief that holds no
// secret the user typed.
#include "HubTest.hpp"
#include "PlanFixtures.hpp"
#include "StateRecords.hpp"

#include "foundation/Json.hpp"
#include "oversight/ChiefDecisionLedgerBuilder.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "planning/GoalPlanLegacyProjection.hpp"
#include "workflow/SliceExecutionReport.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

/// Shaped like an OpenAI key, which the redactor recognises.
constexpr const char* typedSecret = "sk-proj-Zq8vKx2LmN4pR7sT1uW3yB5dF6gH9jA0";

class ChiefBriefTests : public test::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        hub->set<WorkbenchField::taskPrompt>(std::string("Rotate the upload key ") + typedSecret +
                                             " and fix the upload retry");
    }

    /// A ledger without the identities each build draws afresh.
    static Json outline(const ChiefDecisionLedger& ledger) {
        Json value = ledger;
        value.erase("id");
        for (const auto* list : {"decisions", "approvalGates"}) {
            for (auto& item : value[list]) item.erase("id");
        }
        return value;
    }
    /// The outline of the ledger the builder makes of the hub's brief and these reports.
    Json expectedLedger(const MultiAgentCodingPlan* plan, const SliceExecutionReport* slices,
                        const VerificationReport* verification) const {
        return outline(ChiefDecisionLedgerBuilder().build(*hub->state().chiefBrief, plan, slices, verification, nullptr,
                                                          hub->now()));
    }
    Json shownLedger() const { return outline(*hub->state().chiefDecisionLedger); }
};

TEST_F(ChiefBriefTests, ARefreshBuildsTheBriefAndLedgerRebuildsTheBoardAndSavesWithoutTheTypedSecret) {
    hub->set<WorkbenchField::statusMessage>("before");
    pipeline().refreshChiefBrief();
    const auto& state = hub->state();
    EXPECT_EQ(state.statusMessage, "Chief brief ready");
    ASSERT_TRUE(state.chiefBrief.has_value());
    const auto brief = *state.chiefBrief;
    EXPECT_EQ(brief.taskID, state.taskRun.id);
    EXPECT_EQ(brief.title, "Chief control brief for " + state.taskRun.title);
    EXPECT_EQ(brief.createdAt, hub->now());
    ASSERT_TRUE(state.chiefDecisionLedger.has_value());
    EXPECT_EQ(state.chiefDecisionLedger->briefID, brief.id);
    const auto row = std::find_if(state.advancedCapabilities.begin(), state.advancedCapabilities.end(),
                                  [](const AdvancedCapabilityStatus& status) { return status.name == "Chief Agent"; });
    ASSERT_NE(row, state.advancedCapabilities.end());
    EXPECT_EQ(row->status, "briefed");

    // The brief holds the request redacted, in memory and as stored.
    EXPECT_EQ(json::dump(Json(brief)).find(typedSecret), std::string::npos);
    EXPECT_NE(brief.background[2].find("[REDACTED]"), std::string::npos);
    drainStore();
    const auto stored = reread().fetchProjectChiefBriefs();
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front(), brief);
    EXPECT_EQ(json::dump(Json(stored.front())).find(typedSecret), std::string::npos);

    // Every refresh is a new brief.
    pipeline().refreshChiefBrief();
    EXPECT_NE(hub->state().chiefBrief->id, brief.id);
}

TEST_F(ChiefBriefTests, TheLedgerTakesOnlyTheBriefsTasksReportsAndAVerificationWithACommand) {
    pipeline().planChiefBrief();
    const auto& task = hub->state().taskRun;

    // A pending verification of the task lists no command; a slice run and a plan of another task.
    auto otherPlan =
        GoalPlanLegacyProjection().codingPlan(test::chainRevision(Uuid::random(), 2, PlanRevisionState::active));
    ASSERT_TRUE(otherPlan.has_value());
    auto otherSlices = test::recordOf<SliceExecutionReport>(Uuid::random());
    hub->set<WorkbenchField::multiAgentPlan>(otherPlan);
    hub->set<WorkbenchField::sliceExecutionReport>(otherSlices);
    ASSERT_EQ(hub->state().verificationReport.taskID, task.id);
    ASSERT_TRUE(hub->state().verificationReport.commands.empty());
    pipeline().updateDecisionLedger();
    EXPECT_EQ(shownLedger(), expectedLedger(nullptr, nullptr, nullptr));

    // The task's own plan, slice run and a verification that ran a command are taken.
    auto plan = GoalPlanLegacyProjection().codingPlan(test::chainRevision(task.id, 2, PlanRevisionState::active));
    auto slices = test::recordOf<SliceExecutionReport>(task.id);
    hub->set<WorkbenchField::multiAgentPlan>(plan);
    hub->set<WorkbenchField::sliceExecutionReport>(slices);
    hub->update<WorkbenchField::verificationReport>([](VerificationReport& report) {
        report.commands.push_back(CommandEvidence{Uuid::random(), "git status --short", 0, "clean", test::fixtureTime});
    });
    pipeline().updateDecisionLedger();
    const auto verification = hub->state().verificationReport;
    EXPECT_EQ(shownLedger(), expectedLedger(&*plan, &slices, &verification));

    // Without a brief, no ledger.
    hub->set<WorkbenchField::chiefBrief>(std::nullopt);
    pipeline().updateDecisionLedger();
    EXPECT_FALSE(hub->state().chiefDecisionLedger.has_value());
}

}  // namespace
}  // namespace tolvarine
