/*
 * Tests the ledger that decides whether an envelope may be dispatched, given the attempts recorded
 * so far. Two independent conditions are checked: the latest attempt of each dependency must be
 * completed, and no running or completed attempt may carry the envelope's idempotency key. Further
 * tests cover how record and the pause after a relaunch change the list, and how attempts are made
 * from envelopes and survive JSON. Positions in attempts() matter, since several checks index into
 * it.
 */
#include "governance/ExecutionOrchestrationLedger.hpp"

#include "LedgerFixtures.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using State = OrchestrationAttemptState;
using test::ledgerTime;

namespace {

// Each call makes a new attempt id, so two attempts for one child run are separate records. The
// default key differs from an envelope's derived key, which keeps the idempotency rule out of
// tests about dependencies.
OrchestrationAttemptRecord attempt(const Uuid& childRunID, State state, std::int64_t updatedOffset,
                                   std::string key = "other-key") {
    return OrchestrationAttemptRecord{std::nullopt,   childRunID, Uuid::random(), 0,
                                      std::move(key), {},         state,          ledgerTime(updatedOffset)};
}

}  // namespace

TEST(OrchestrationLedger, DependenciesFollowTheLatestAttempt) {
    const auto envelope = test::sampleEnvelope();
    const auto dependency = Uuid::random();
    EXPECT_TRUE(ExecutionOrchestrationLedger({}).canDispatch(envelope, {}));
    // A dependency with no recorded attempt counts as not completed.
    EXPECT_FALSE(ExecutionOrchestrationLedger({}).canDispatch(envelope, {dependency}));

    // The completed attempt is listed last but is older (1 against 2), so the failed one decides.
    // The mirrored case below shows that an old failure does no harm once a later attempt has
    // completed.
    EXPECT_FALSE(
        ExecutionOrchestrationLedger({attempt(dependency, State::failed, 2), attempt(dependency, State::completed, 1)})
            .canDispatch(envelope, {dependency}));
    EXPECT_TRUE(
        ExecutionOrchestrationLedger({attempt(dependency, State::completed, 2), attempt(dependency, State::failed, 1)})
            .canDispatch(envelope, {dependency}));
    // Equal times: the one recorded later decides.
    EXPECT_TRUE(
        ExecutionOrchestrationLedger({attempt(dependency, State::failed, 1), attempt(dependency, State::completed, 1)})
            .canDispatch(envelope, {dependency}));
    EXPECT_FALSE(
        ExecutionOrchestrationLedger({attempt(dependency, State::completed, 1), attempt(dependency, State::paused, 1)})
            .canDispatch(envelope, {dependency}));
    // Every dependency must be completed; the dependency check ignores keys.
    const auto other = Uuid::random();
    // The added "x" makes the key differ from the envelope's own; with an equal key the completed
    // attempt would block dispatch by itself.
    const ExecutionOrchestrationLedger both(
        {attempt(dependency, State::completed, 1, envelope.idempotencyKey + "x"), attempt(other, State::running, 1)});
    EXPECT_TRUE(both.canDispatch(envelope, {dependency}));
    EXPECT_FALSE(both.canDispatch(envelope, {dependency, other}));
}

TEST(OrchestrationLedger, IdempotencyKeyBlocksRunningAndCompletedWork) {
    const auto envelope = test::sampleEnvelope();
    const auto dependency = Uuid::random();
    // The dependency is completed in each round, so the outcome turns only on the state of the
    // attempt that shares the key. Queued, paused or failed work may be dispatched again.
    for (auto state : allCases<State>()) {
        // The blocking attempt belongs to another child run: the key alone decides.
        const ExecutionOrchestrationLedger ledger(
            {attempt(dependency, State::completed, 1), attempt(Uuid::random(), state, 2, envelope.idempotencyKey)});
        const bool blocks = state == State::running || state == State::completed;
        EXPECT_EQ(ledger.canDispatch(envelope, {dependency}), !blocks) << enumName(state);
    }
}

TEST(OrchestrationLedger, RecordReplacesInPlaceAndRelaunchPauses) {
    const auto first = attempt(Uuid::random(), State::queued, 1);
    const auto second = attempt(Uuid::random(), State::running, 2);
    const auto third = attempt(Uuid::random(), State::completed, 3);
    ExecutionOrchestrationLedger ledger({first, second});
    ledger.record(third);
    EXPECT_EQ(ledger.attempts().size(), 3u);
    auto replaced = attempt(Uuid::random(), State::failed, 9, "changed");
    // Sharing the attempt id is what makes this a replacement, although run, state, time and key
    // all differ. The size stays at 3 and the record keeps position 0 instead of moving to the
    // end.
    replaced.attemptID = first.attemptID;
    ledger.record(replaced);
    EXPECT_EQ(ledger.attempts().size(), 3u);
    EXPECT_EQ(ledger.attempts()[0], replaced);

    // A new id, so it is appended at index 3. Together with index 1 there are now two running
    // attempts, one given to the constructor and one recorded later.
    ledger.record(attempt(Uuid::random(), State::running, 4));
    // Only running attempts are paused and given the new time. The failed and completed ones at
    // indexes 0 and 2 must remain equal to what was recorded, including their timestamps.
    ledger.pauseRunningAfterRelaunch(ledgerTime(100));
    EXPECT_EQ(ledger.attempts()[0], replaced);
    EXPECT_EQ(ledger.attempts()[1].state, State::paused);
    EXPECT_EQ(ledger.attempts()[1].updatedAt, ledgerTime(100));
    EXPECT_EQ(ledger.attempts()[1].attemptID, second.attemptID);
    EXPECT_EQ(ledger.attempts()[2], third);
    EXPECT_EQ(ledger.attempts()[3].state, State::paused);
    for (const auto& a : ledger.attempts()) EXPECT_NE(a.state, State::running);
}

TEST(OrchestrationLedger, AttemptsFromEnvelopesAndJson) {
    auto envelope = test::sampleEnvelope(TaskType::implementation, 2);
    const auto dependency = Uuid::random();
    // The child run id is the envelope's own run id, and id() returns the attempt id. Wave and key
    // are copied from the envelope, while state and time come from the arguments.
    const auto record = OrchestrationAttemptRecord::make(envelope, {dependency}, State::queued, ledgerTime(5));
    EXPECT_EQ(record.childRunID, envelope.runID);
    EXPECT_EQ(record.id(), envelope.attemptID);
    EXPECT_EQ(record.wave, 2);
    EXPECT_EQ(record.idempotencyKey, envelope.idempotencyKey);
    const auto encoded = json::encode(record);
    // An unset parent is left out of the JSON, and the round trip below shows that its absence is
    // accepted.
    EXPECT_FALSE(encoded.contains("parentRunID"));
    EXPECT_EQ(json::decode<OrchestrationAttemptRecord>(encoded), record);

    envelope.parentRunID = Uuid::random();
    const auto child = OrchestrationAttemptRecord::make(envelope, {}, State::running, ledgerTime(6));
    EXPECT_EQ(child.parentRunID, envelope.parentRunID);
    const ExecutionOrchestrationLedger ledger({record, child});
    const auto ledgerJson = json::encode(ledger);
    // The encoded ledger is an object with a single member. That member is required: an empty
    // object is an error, not an empty ledger.
    EXPECT_EQ(ledgerJson.size(), 1u);
    EXPECT_EQ(json::decode<ExecutionOrchestrationLedger>(ledgerJson), ledger);
    EXPECT_THROW(json::decode<ExecutionOrchestrationLedger>(Json::object()), JsonDecodeError);
    // Edits a copy of valid JSON, so the unknown state name is the only reason for decoding to
    // fail.
    auto badState = encoded;
    badState["state"] = "done";
    EXPECT_THROW(json::decode<OrchestrationAttemptRecord>(badState), JsonDecodeError);
}
