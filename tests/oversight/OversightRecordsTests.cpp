/*
 * Checks the derived numbers and the JSON form of the run control snapshot and the chief's
 * decision ledger. Each test builds a record in memory, asks it for its counts, then encodes it,
 * decodes it back and compares the two. Damaged copies of the encoded form must be refused with
 * JsonDecodeError.
 */
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/RunControlSnapshot.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvarine;

namespace {

// totalMilestones is left at its default, which the progress test relies on: 3 completed and a
// progress of 0.6 mean a default of 5.
RunControlSnapshot sampleRunControl() {
    RunControlSnapshot snapshot;
    snapshot.taskID = Uuid::random();
    snapshot.status = RunControlStatus::needsAttention;
    snapshot.completedMilestones = 3;
    snapshot.attentionItems = {
        RunAttentionItem{"approval-1", RunAttentionKind::approval, RunAttentionPriority::critical, "t", "d", {"a=b"}},
        RunAttentionItem{"risk-1", RunAttentionKind::risk, RunAttentionPriority::high, "t", "d", {}},
    };
    snapshot.recommendedAction = RunRecommendedAction{RunRecommendedActionKind::verify, "Verify", "Run it.", true};
    return snapshot;
}

TEST(RunControlSnapshot, ProgressAndCriticalCount) {
    auto snapshot = sampleRunControl();
    EXPECT_DOUBLE_EQ(snapshot.progress(), 0.6);
    EXPECT_EQ(snapshot.criticalAttentionCount(), 1U);
    // A total of zero or less must give 0 and not a division by zero or a negative share.
    snapshot.totalMilestones = 0;
    EXPECT_EQ(snapshot.progress(), 0.0);
    snapshot.totalMilestones = -2;
    EXPECT_EQ(snapshot.progress(), 0.0);
}

TEST(RunControlSnapshot, PriorityIsWrittenAsItsNumberAndEveryKeyIsRequired) {
    const auto snapshot = sampleRunControl();
    const auto encoded = json::encode(snapshot);
    // Critical is written as the number 3, so renumbering the priorities would change stored data.
    EXPECT_EQ(encoded["attentionItems"][0]["priority"], 3);
    EXPECT_EQ(json::decode<RunControlSnapshot>(encoded), snapshot);

    // One above the range, one below it, and the name in place of the number. Each starts from a
    // fresh copy, so one bad value can't hide another.
    for (const Json& priority : {Json(4), Json(-1), Json("critical")}) {
        auto changed = encoded;
        changed["attentionItems"][0]["priority"] = priority;
        EXPECT_THROW(json::decode<RunControlSnapshot>(changed), JsonDecodeError) << priority.dump();
    }
    // A missing flag must fail the decode and not quietly become false.
    auto withoutFlag = encoded;
    withoutFlag["recommendedAction"].erase("isExecutable");
    EXPECT_THROW(json::decode<RunControlSnapshot>(withoutFlag), JsonDecodeError);
    EXPECT_LT(RunAttentionPriority::medium, RunAttentionPriority::high);
    EXPECT_EQ(allRunAttentionPriorities.back(), RunAttentionPriority::critical);
    EXPECT_EQ(runAttentionPriority(3), RunAttentionPriority::critical);
    // Numbers outside the range give an empty result here, whereas the JSON decoder throws for
    // them.
    EXPECT_FALSE(runAttentionPriority(4));
    EXPECT_FALSE(runAttentionPriority(-1));
}

TEST(ChiefDecisionLedger, CountsOnlyPendingGatesAndDecisionsThatNeedAttention) {
    ChiefDecisionLedger ledger;
    ledger.id = Uuid::random();
    ledger.createdAt = *parseIso8601("2026-12-12T10:00:00Z");
    // One gate per listed state, so a count of 1 shows that blocked, the state closest to pending,
    // is left out.
    for (auto state : {ChiefApprovalGateState::notRequired, ChiefApprovalGateState::blocked,
                       ChiefApprovalGateState::pending, ChiefApprovalGateState::approved}) {
        ledger.approvalGates.push_back(ChiefApprovalGate{Uuid::random(), "gate", state, "why", {}, {"push"}});
    }
    for (auto state : {ChiefDecisionState::proposed, ChiefDecisionState::needsAttention, ChiefDecisionState::superseded,
                       ChiefDecisionState::accepted}) {
        ChiefDecision decision;
        decision.id = Uuid::random();
        decision.state = state;
        ledger.decisions.push_back(decision);
    }
    EXPECT_EQ(ledger.pendingApprovalCount(), 1U);
    EXPECT_EQ(ledger.needsAttentionCount(), 1U);

    const auto encoded = json::encode(ledger);
    // An unset planID is left out of the JSON, yet an explicit null is also accepted below and
    // decodes to the same ledger.
    EXPECT_FALSE(encoded.contains("planID"));
    EXPECT_EQ(json::decode<ChiefDecisionLedger>(encoded), ledger);
    auto withNull = encoded;
    withNull["planID"] = nullptr;
    EXPECT_EQ(json::decode<ChiefDecisionLedger>(withNull), ledger);
    auto badScope = encoded;
    badScope["decisions"][0]["scope"] = "everything";
    EXPECT_THROW(json::decode<ChiefDecisionLedger>(badScope), JsonDecodeError);
}

}  // namespace
