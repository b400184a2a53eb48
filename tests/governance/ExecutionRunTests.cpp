/*
 * Checks the envelope that identifies a piece of work and the run record that sums up its events.
 * An envelope yields two digests: the binding fingerprint covers the prompt, policy, context and
 * similar inputs, and the idempotency key adds task, wave, role and adapter. A run derives its
 * counts, status and completion time by reconciling with its events, either from the whole list or
 * from a running tally, and both ways must agree. The factories clamp and trim their input,
 * whereas decoding from JSON keeps what was stored.
 */
#include "governance/ExecutionEnvelope.hpp"
#include "governance/ExecutionEventAccumulator.hpp"
#include "governance/ExecutionRun.hpp"

#include "LedgerFixtures.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using test::ledgerEvent;
using test::ledgerTime;
using Category = ExecutionEventCategory;
using Phase = ExecutionEventPhase;

TEST(ExecutionEnvelope, KeyAndBindingFingerprint) {
    const auto base = test::sampleEnvelope();
    // Spells out the text that is hashed: task id, wave, role and adapter, then the eight
    // fingerprints, joined by newlines in this order. Reordering or adding a part changes every
    // key, and stored keys would no longer match derived ones.
    EXPECT_EQ(base.idempotencyKey,
              PromptPrivacy::fingerprint("6F9619FF-8B86-4011-B42D-00C04FC964FF\n0\nimplementer\ncodexAppServer\n" +
                                         base.promptFingerprint + "\n" + base.policyHash + "\n" +
                                         base.contextFingerprint + "\n" + base.queryFingerprint + "\n" +
                                         base.indexFingerprint + "\n" + base.memoryFingerprint + "\n" +
                                         base.toolCatalogFingerprint + "\n" + base.sandboxFingerprint));

    // Identity, task type, protocol and time enter neither.
    auto other = base;
    // Only stored fields are changed here, so the digests below are derived afresh and compared
    // with the values of the untouched envelope.
    other.runID = Uuid::random();
    other.attemptID = Uuid::random();
    other.parentRunID = Uuid::random();
    other.taskType = TaskType::review;
    other.protocolVersion = "claude-stream-json-v1";
    other.createdAt = ledgerTime(60);
    EXPECT_EQ(other.derivedIdempotencyKey(), base.idempotencyKey);
    EXPECT_EQ(other.bindingFingerprint(), base.bindingFingerprint());

    // Wave, role, adapter and task change the key only.
    for (auto change : std::initializer_list<void (*)(ExecutionEnvelope&)>{
             [](ExecutionEnvelope& e) { e.wave = 2; }, [](ExecutionEnvelope& e) { e.role = AgentRole::reviewer; },
             [](ExecutionEnvelope& e) { e.adapter = ExecutionAdapter::claudeCode; },
             [](ExecutionEnvelope& e) { e.taskID = Uuid::random(); }}) {
        // A fresh copy each time, so that one change cannot hide behind another.
        auto changed = base;
        change(changed);
        EXPECT_NE(changed.derivedIdempotencyKey(), base.idempotencyKey);
        EXPECT_EQ(changed.bindingFingerprint(), base.bindingFingerprint());
    }
    // Each of the eight fingerprints changes both.
    for (auto field : {&ExecutionEnvelope::promptFingerprint, &ExecutionEnvelope::policyHash,
                       &ExecutionEnvelope::contextFingerprint, &ExecutionEnvelope::queryFingerprint,
                       &ExecutionEnvelope::indexFingerprint, &ExecutionEnvelope::memoryFingerprint,
                       &ExecutionEnvelope::toolCatalogFingerprint, &ExecutionEnvelope::sandboxFingerprint}) {
        auto changed = base;
        // The loop runs over pointers to members, which lets the same checks cover each field in
        // turn.
        changed.*field = PromptPrivacy::fingerprint("changed");
        EXPECT_NE(changed.derivedIdempotencyKey(), base.idempotencyKey);
        EXPECT_NE(changed.bindingFingerprint(), base.bindingFingerprint());
    }
}

TEST(ExecutionEnvelope, NextAttemptOnlyWhenBindingsDrift) {
    const auto current = test::sampleEnvelope();
    // The wave is 3 instead of 0 and the time differs too, but the bindings are equal, so there is
    // no new attempt.
    auto sameWork = test::sampleEnvelope(TaskType::implementation, 3);
    sameWork.createdAt = ledgerTime(99);
    EXPECT_FALSE(current.nextAttemptIfDrifted(sameWork, ledgerTime(100)));

    auto drifted = sameWork;
    drifted.policyHash = PromptPrivacy::fingerprint("new policy");
    // The result copies the drifted envelope, not the current one: the run, wave 3 and the key
    // come from it. Only the attempt id and the creation time are new.
    const auto next = current.nextAttemptIfDrifted(drifted, ledgerTime(100));
    ASSERT_TRUE(next);
    EXPECT_NE(next->attemptID, drifted.attemptID);
    EXPECT_EQ(next->createdAt, ledgerTime(100));
    EXPECT_EQ(next->idempotencyKey, drifted.idempotencyKey);  // not recomputed
    EXPECT_EQ(next->runID, drifted.runID);
    EXPECT_EQ(next->wave, 3);
}

TEST(ExecutionEnvelope, JsonFormKeepsStoredValues) {
    auto envelope = test::sampleEnvelope();
    const auto encoded = json::encode(envelope);
    EXPECT_FALSE(encoded.contains("parentRunID"));
    // The eighteen keys are three ids, task type, role, adapter, protocol, eight fingerprints,
    // wave, key and time. The parent run would be the nineteenth and is left out when absent.
    EXPECT_EQ(encoded.size(), 18u);
    EXPECT_EQ(json::decode<ExecutionEnvelope>(encoded), envelope);
    EXPECT_EQ(encoded["taskID"], "6F9619FF-8B86-4011-B42D-00C04FC964FF");

    envelope.parentRunID = Uuid::random();
    EXPECT_EQ(json::decode<ExecutionEnvelope>(json::encode(envelope)), envelope);

    // Decoding neither raises a negative wave to 0 nor derives the key again, so a stored record
    // keeps exactly what was written.
    auto stored = encoded;
    stored["wave"] = -3;
    stored["idempotencyKey"] = "stale";
    const auto decoded = json::decode<ExecutionEnvelope>(stored);
    EXPECT_EQ(decoded.wave, -3);
    EXPECT_EQ(decoded.idempotencyKey, "stale");
    auto badAdapter = encoded;
    // Adapter names must match in full; "codex" is not taken as short for "codexAppServer".
    badAdapter["adapter"] = "codex";
    EXPECT_THROW(json::decode<ExecutionEnvelope>(badAdapter), JsonDecodeError);
    auto missing = encoded;
    missing.erase("sandboxFingerprint");
    EXPECT_THROW(json::decode<ExecutionEnvelope>(missing), JsonDecodeError);
}

TEST(ExecutionRun, ConstructorClampsCountsAndCutsReason) {
    // Negative counts become 0, and the reason of 301 characters is cut to 300.
    const auto run =
        ExecutionRun::make(test::sampleEnvelope(), TraceStatus::running, -1, -2, -3, TokenUsage::unavailable(),
                           CostObservation::unavailable(), ledgerTime(), std::nullopt, std::string(301, 'r'));
    EXPECT_EQ(run.eventCount, 0);
    EXPECT_EQ(run.toolCount, 0);
    EXPECT_EQ(run.approvalCount, 0);
    EXPECT_EQ(run.needsAttentionReason, std::string(300, 'r'));
    EXPECT_EQ(run.id(), run.envelope.runID);
}

TEST(ExecutionRun, ReconcileCountsAndStatus) {
    const auto envelope = test::sampleEnvelope();
    auto run = test::startedRun(envelope);
    // With no events a running run stays running, and the time passed in is not used as its
    // completion time.
    run.reconcile({}, ledgerTime(5));
    EXPECT_EQ(run.status, TraceStatus::running);
    EXPECT_FALSE(run.completedAt);

    // The last argument of each event is its time in seconds after the ledger's base time. It
    // equals the sequence number here, so an expected time also tells which event it came from.
    const std::vector<ExecutionEvent> events{
        ledgerEvent(envelope, 1, Category::tool, Phase::started, "a", 1),
        ledgerEvent(envelope, 2, Category::tool, Phase::completed, "a", 2),
        ledgerEvent(envelope, 3, Category::tool, Phase::started, "b", 3),
        ledgerEvent(envelope, 4, Category::tool, Phase::observed, std::nullopt, 4),
        ledgerEvent(envelope, 5, Category::approval, Phase::started, std::nullopt, 5),
        ledgerEvent(envelope, 6, Category::approval, Phase::completed, std::nullopt, 6),
        ledgerEvent(envelope, 7, Category::completion, Phase::completed, std::nullopt, 7),
        ledgerEvent(envelope, 8, Category::verification, Phase::observed, std::nullopt, 8),
    };
    // The time of 100 is only a fallback; since there are events, the completion time comes from
    // them.
    run.reconcile(events, ledgerTime(100));
    EXPECT_EQ(run.eventCount, 8);
    // Items "a" and "b" count once each; the completion of "a" and the observation without an item
    // add nothing.
    EXPECT_EQ(run.toolCount, 2);
    // Approvals are counted by event, so the start and the completion both count.
    EXPECT_EQ(run.approvalCount, 2);
    EXPECT_EQ(run.status, TraceStatus::succeeded);
    EXPECT_EQ(run.completedAt, ledgerTime(8));  // the last event, not the completion event

    // A failed completion wins, whatever the order.
    auto failing = events;
    // The failure goes to the front, so a rule that let the last completion event decide would
    // give succeeded here.
    failing.insert(failing.begin(), ledgerEvent(envelope, 0, Category::completion, Phase::failed));
    run.reconcile(failing, ledgerTime(100));
    EXPECT_EQ(run.status, TraceStatus::failed);

    // Any event waiting for input wins over both, and names the reason.
    failing.push_back(ledgerEvent(envelope, 9, Category::model, Phase::needsInput, std::nullopt, 9));
    run.reconcile(failing, ledgerTime(100));
    EXPECT_EQ(run.status, TraceStatus::needsAttention);
    EXPECT_EQ(run.needsAttentionReason, "needs-input");
    EXPECT_EQ(run.completedAt, ledgerTime(9));
}

TEST(ExecutionRun, ReconcileKeepsEarlierStatusAndReason) {
    const auto envelope = test::sampleEnvelope();
    auto cancelled = test::startedRun(envelope);
    cancelled.status = TraceStatus::cancelled;
    // There are no events to take a time from, so a cancelled run gets the fallback time of 42.
    cancelled.reconcile({}, ledgerTime(42));
    EXPECT_EQ(cancelled.status, TraceStatus::cancelled);
    EXPECT_EQ(cancelled.completedAt, ledgerTime(42));
    // Whatever the events of a cancelled run say afterwards, it stays cancelled at its time.
    cancelled.reconcile({ledgerEvent(envelope, 1, Category::tool, Phase::needsInput, "a", 50),
                         ledgerEvent(envelope, 2, Category::completion, Phase::failed, std::nullopt, 60)},
                        ledgerTime(99));
    EXPECT_EQ(cancelled.status, TraceStatus::cancelled);
    EXPECT_EQ(cancelled.completedAt, ledgerTime(42));
    // The counts still follow the events, although status, time and reason stay fixed.
    EXPECT_EQ(cancelled.eventCount, 2);
    EXPECT_FALSE(cancelled.needsAttentionReason.has_value());

    auto paused = test::startedRun(envelope);
    paused.status = TraceStatus::needsAttention;
    paused.needsAttentionReason = "app-relaunch-paused";
    // Unlike a cancelled run, one that needs attention can still move on when a completion
    // arrives. Its earlier reason is kept and not cleared by the success.
    paused.reconcile({ledgerEvent(envelope, 1, Category::completion, Phase::completed, std::nullopt, 3)},
                     ledgerTime(50));
    EXPECT_EQ(paused.status, TraceStatus::succeeded);
    EXPECT_EQ(paused.needsAttentionReason, "app-relaunch-paused");
}

// Feeds sixty varied events through an accumulator and compares, after each one, the run updated
// from the tally with the run reconciled from the full list. Checking at every step shows the
// first event at which the two ways part.
TEST(ExecutionRun, IncrementalReconcileMatchesWholeList) {
    const auto envelope = test::sampleEnvelope();
    ExecutionEventAccumulator accumulator;
    auto incremental = test::startedRun(envelope);
    auto whole = incremental;
    // None of these phases is needsInput, so any event in that phase got it from the accumulator's
    // flagging.
    const Phase phases[] = {Phase::started, Phase::completed, Phase::observed, Phase::failed};
    for (std::int64_t i = 1; i <= 60; ++i) {
        // The remainders by 11, 4 and 9 cycle out of step, which mixes categories, phases and
        // items in many combinations.
        const auto category = static_cast<Category>(i % 11);
        // Every seventh proposal skips a number, so some events are flagged on the way.
        const auto sequence = i % 7 == 0 ? i + 5 : static_cast<std::int64_t>(accumulator.events().size()) + 1;
        // At i = 7 the proposed number is 12 while at most six events are held, so the event is a
        // gap and gets flagged. The other steps propose the size plus one, which is the number
        // expected next.
        accumulator.append(
            ledgerEvent(envelope, sequence, category, phases[i % 4], "item-" + std::to_string(i % 9), i));
        // Both calls get the same fallback time, so a difference can only come from how the events
        // were counted and judged.
        incremental.reconcileFromTally(accumulator.tally(), ledgerTime(1000));
        whole.reconcile(accumulator.events(), ledgerTime(1000));
        ASSERT_EQ(incremental, whole) << i;
    }
    // One flagged event is enough to hold this status to the end, whatever completions follow it.
    EXPECT_EQ(incremental.status, TraceStatus::needsAttention);
}

TEST(ExecutionRun, JsonFormOmitsAbsentOptionals) {
    auto run = test::startedRun(test::sampleEnvelope());
    const auto encoded = json::encode(run);
    EXPECT_FALSE(encoded.contains("completedAt"));
    EXPECT_FALSE(encoded.contains("needsAttentionReason"));
    // Envelope, status, three counts, token usage, cost and start time are always written; the two
    // optionals checked above are not.
    EXPECT_EQ(encoded.size(), 8u);
    EXPECT_EQ(json::decode<ExecutionRun>(encoded), run);
    run.completedAt = ledgerTime(3);
    run.needsAttentionReason = "needs-input";
    EXPECT_EQ(json::decode<ExecutionRun>(json::encode(run)), run);
    auto stored = json::encode(run);
    // Clamping belongs to make(), so a negative count in a stored record is read back unchanged.
    stored["eventCount"] = -9;
    EXPECT_EQ(json::decode<ExecutionRun>(stored).eventCount, -9);
    // Cost is required even when it is unavailable, so leaving out its key is an error and not a
    // default.
    stored.erase("cost");
    EXPECT_THROW(json::decode<ExecutionRun>(stored), JsonDecodeError);
}

TEST(ExecutionEnvelope, MadeFromPromptAndManifest) {
    const auto taskID = Uuid::random();
    const auto manifest = test::readyManifest(taskID);
    // Each call draws new run and attempt ids but shares the task and the manifest, so keys can
    // only differ through the prompt or the wave.
    const auto make = [&](std::string_view prompt, std::int64_t wave) {
        return ExecutionEnvelope::make(Uuid::random(), Uuid::random(), std::nullopt, taskID, TaskType::implementation,
                                       AgentRole::implementer, ExecutionAdapter::codexAppServer, "codex-app-server-v2",
                                       prompt, "policy-hash", manifest, wave, ledgerTime());
    };
    // Surrounding spaces and the newline are trimmed before hashing, and the wave of -3 is raised
    // to 0.
    const auto envelope = make("  Fix the build.\n", -3);
    EXPECT_EQ(envelope.promptFingerprint, PromptPrivacy::fingerprint("Fix the build."));
    EXPECT_EQ(envelope.policyHash, "policy-hash");  // not the manifest's
    EXPECT_EQ(envelope.contextFingerprint, manifest.contextFingerprint());
    EXPECT_EQ(envelope.queryFingerprint, manifest.queryFingerprint);
    EXPECT_EQ(envelope.indexFingerprint, manifest.indexFingerprint);
    EXPECT_EQ(envelope.memoryFingerprint, manifest.memoryFingerprint);
    EXPECT_EQ(envelope.toolCatalogFingerprint, manifest.toolCatalogFingerprint);
    EXPECT_EQ(envelope.sandboxFingerprint, manifest.sandboxFingerprint);
    EXPECT_EQ(envelope.wave, 0);
    // Shows that the key is derived after the trimming and clamping, from the values the envelope
    // finally holds.
    EXPECT_EQ(envelope.idempotencyKey, envelope.derivedIdempotencyKey());
    // The same work gives the same key despite the different ids, the extra whitespace and the
    // negative wave above; only the move to wave 1 in the next check changes it.
    EXPECT_EQ(envelope.idempotencyKey, make("Fix the build.", 0).idempotencyKey);
    EXPECT_NE(envelope.idempotencyKey, make("Fix the build.", 1).idempotencyKey);
}
