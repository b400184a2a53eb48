// The project run of a cross-project plan: whether its gates passed, how an evaluation is recorded, and
// its stored form.
#include "orchestration/CrossProjectProjectRun.hpp"

#include "OrchestrationFixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using GateStatus = CrossProjectGateResultStatus;

// Covers a project run as a plain value: the fixtures build one, a test sets its optional fields
// directly, and the outcome of a call is compared with expected values or whole runs. The gate
// check weighs the run's current results against its configured gates, so recordAttempt can turn
// the verdict either way by replacing those results while it appends to the attempt history. The
// JSON tests then send the same state out and back. Unset lists matter throughout: the accessors
// read them as empty, and the stored form may lack them.
TEST(CrossProjectProjectRun, CompletionGatesPassedNeedsExactlyOnePassedResultPerGate) {
    const auto a = gateOf(CrossProjectCompletionGateKind::npmTest);
    const auto b = gateOf(CrossProjectCompletionGateKind::requiredArtifact, "dist");
    const auto other = gateOf(CrossProjectCompletionGateKind::swiftTest);
    struct Case {
        std::string_view name;
        std::vector<CrossProjectCompletionGate> gates;
        std::optional<std::vector<CrossProjectGateResult>> results;
        bool passed;
    };
    // Counting is not enough to decide a case. Gates {a, b} with two passed results for a have
    // matching totals, 2 and 2, and no failure, yet b has no evidence. Likewise a pass and a
    // failure for the same gate must be refused, so finding one pass cannot settle it. With no
    // gates there is nothing to prove, and even a failed result leaves the run passed.
    const std::vector<Case> cases{
        {"no gates, no results", {}, std::nullopt, true},
        {"no gates, a failed result", {}, {{resultOf(a, GateStatus::failed)}}, true},
        {"both passed in another order",
         {a, b},
         {{resultOf(b, GateStatus::passed), resultOf(a, GateStatus::passed)}},
         true},
        {"one result missing", {a, b}, {{resultOf(a, GateStatus::passed)}}, false},
        {"two results for one gate", {a}, {{resultOf(a, GateStatus::passed), resultOf(a, GateStatus::failed)}}, false},
        {"one gate twice", {a, b}, {{resultOf(a, GateStatus::passed), resultOf(a, GateStatus::passed)}}, false},
        {"a result for another gate", {a}, {{resultOf(other, GateStatus::passed)}}, false},
        {"failed", {a}, {{resultOf(a, GateStatus::failed)}}, false},
        {"no results", {a}, std::nullopt, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto run = runOf(Uuid::random(), CrossProjectProjectRunStatus::verifying, 1, {}, testCase.gates);
        // Assigned after construction because runOf gives the run an empty list, while some cases
        // need the list to be unset.
        run.gateResults = testCase.results;
        EXPECT_EQ(run.completionGatesPassed(), testCase.passed);
    }
}

TEST(CrossProjectProjectRun, RecordingAnAttemptKeepsTheHistoryAndFirstSavesResultsKeptWithoutOne) {
    const auto gate = gateOf(CrossProjectCompletionGateKind::npmTest);
    auto run = runOf(Uuid::random(), CrossProjectProjectRunStatus::verifying, 1, {}, {gate});
    // The later result is stored first, so a history entry dated by the first result would be an
    // hour off; the check on createdAt below expects the earlier time.
    const auto later = orchestrationTime + std::chrono::hours{1};
    run.gateResults =
        std::vector<CrossProjectGateResult>{resultOf(gate, GateStatus::failed, "old", later),
                                            resultOf(gate, GateStatus::failed, "older", orchestrationTime)};
    // Leaves a run that has results but no history. Recording an attempt replaces the results, so
    // without a saved copy these two would be lost.
    run.gateAttempts.reset();

    const CrossProjectGateAttempt recheck{Uuid::random(),
                                          CrossProjectGateAttemptTrigger::manualRecheck,
                                          {resultOf(gate, GateStatus::passed, "fixed", later)},
                                          later};
    run.recordAttempt(recheck);
    // One call yields two attempts: index 0 is made from the old results and index 1 is the
    // recheck itself. The assertion is fatal because the lines below index both.
    ASSERT_EQ(run.attempts().size(), 2u);
    EXPECT_EQ(run.attempts()[0].trigger, CrossProjectGateAttemptTrigger::initial);
    EXPECT_EQ(run.attempts()[0].results.size(), 2u);
    EXPECT_EQ(run.attempts()[0].createdAt, orchestrationTime);
    // The saved attempt gets an identity of its own, so the two history entries stay
    // distinguishable.
    EXPECT_NE(run.attempts()[0].id, recheck.id);
    EXPECT_EQ(run.attempts()[1], recheck);
    // The current results are those of the newest attempt, not a merge: the two old failures are
    // gone from here, which is why the gates now pass.
    EXPECT_EQ(run.results(), recheck.results);
    EXPECT_TRUE(run.completionGatesPassed());

    const CrossProjectGateAttempt third{Uuid::random(),
                                        CrossProjectGateAttemptTrigger::manualRecheck,
                                        {resultOf(gate, GateStatus::failed, "broke again", later)},
                                        later};
    // A history exists by now, so nothing is saved on the side and the count goes from 2 to 3. The
    // failure also shows that an earlier pass does not stick.
    run.recordAttempt(third);
    EXPECT_EQ(run.attempts().size(), 3u);
    EXPECT_EQ(run.attempts().back(), third);
    EXPECT_FALSE(run.completionGatesPassed());

    // The results list is present but empty here, so there is nothing to preserve and no initial
    // attempt is made up: the history holds just the recorded one.
    auto fresh = runOf(Uuid::random(), CrossProjectProjectRunStatus::verifying, 1, {}, {gate});
    fresh.gateAttempts.reset();
    fresh.recordAttempt(third);
    EXPECT_EQ(fresh.attempts(), std::vector<CrossProjectGateAttempt>{third});
}

TEST(CrossProjectProjectRun, StoredFormOmitsAbsentFieldsAndRequiresItsFourKeys) {
    const auto gate = gateOf(CrossProjectCompletionGateKind::docsGovernance);
    auto run = runOf(Uuid::random(), CrossProjectProjectRunStatus::blocked, std::nullopt, {Uuid::random()}, {gate});
    const auto encoded = json::encode(run);
    // Unset optionals lose their key, whereas a list that is present but empty is written as an
    // empty array.
    EXPECT_FALSE(encoded.contains("wave"));
    EXPECT_FALSE(encoded.contains("sessionID"));
    EXPECT_EQ(encoded["gateResults"], Json::array());
    EXPECT_EQ(json::decode<CrossProjectProjectRun>(encoded), run);

    run.wave = 2;
    run.sessionID = Uuid::random();
    run.status = CrossProjectProjectRunStatus::needsAttention;
    run.recordAttempt({Uuid::random(),
                       CrossProjectGateAttemptTrigger::initial,
                       {resultOf(gate, GateStatus::failed)},
                       orchestrationTime});
    const auto full = json::encode(run);
    EXPECT_EQ(full["wave"], 2);
    EXPECT_EQ(full["sessionID"], run.sessionID->text());
    EXPECT_EQ(full["status"], "needsAttention");
    EXPECT_EQ(json::decode<CrossProjectProjectRun>(full), run);

    // Starts from a fully populated form, so the empty lists after decoding come from the missing
    // keys and not from an already empty run.
    auto legacy = full;
    for (const auto* key : {"completionGates", "gateResults", "gateAttempts"}) legacy.erase(key);
    const auto decoded = json::decode<CrossProjectProjectRun>(legacy);
    EXPECT_TRUE(decoded.gates().empty());
    EXPECT_TRUE(decoded.results().empty());
    EXPECT_TRUE(decoded.attempts().empty());
    // Holds although the stored status is needsAttention: the check looks at gates and results,
    // and without gates it passes.
    EXPECT_TRUE(decoded.completionGatesPassed());
    EXPECT_EQ(decoded.id(), run.projectID);

    for (const auto* key : {"projectID", "dependencyProjectIDs", "status", "message"}) {
        SCOPED_TRACE(key);
        // A new copy per key keeps exactly one key missing, so the exception can be blamed on the
        // key named in the trace.
        auto missing = full;
        missing.erase(key);
        EXPECT_THROW(json::decode<CrossProjectProjectRun>(missing), JsonDecodeError);
    }
    auto unknownStatus = full;
    // An unknown status has to fail the decode instead of falling back to some default state.
    unknownStatus["status"] = "paused";
    EXPECT_THROW(json::decode<CrossProjectProjectRun>(unknownStatus), JsonDecodeError);
}

}  // namespace
