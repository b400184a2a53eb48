/*
 * Checks how a failed trace becomes a regression case, how that case recognises a prompt and
 * survives storage, and how a trace is written as a single replay line. Most tests take the fixed
 * failed trace from the fixtures, change a part of it and hand it to a recorder. Its fixed
 * identities and times make the expected values exact, down to the bytes of the replay line.
 */
#include "traces/EvalReplayRecorder.hpp"
#include "traces/RegressionCase.hpp"
#include "traces/StructuredTraceRecorder.hpp"

#include "TraceFixtures.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/Crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// The status is overwritten after the trace was built, so the failure, the spans and the
// completion time stay those of the failed trace.
StructuredTrace traceWithStatus(TraceStatus status) {
    auto trace = fixedFailedTrace();
    trace.status = status;
    return trace;
}

TEST(RegressionCaseFromTrace, OnlyFailedAndNeedsAttentionTracesGiveACase) {
    const StructuredTraceRecorder recorder;
    // These traces still carry a failure, so the refusal can come from the status alone.
    for (auto status : {TraceStatus::succeeded, TraceStatus::running, TraceStatus::cancelled}) {
        EXPECT_FALSE(recorder.regressionCase(traceWithStatus(status), "policy", {})) << enumName(status);
    }
    // The 400 ms must vanish: a case keeps its creation time to the whole second, here second 9.
    const auto made = recorder.regressionCase(traceWithStatus(TraceStatus::failed), "policy-hash", {},
                                              traceFixtureTime(9) + std::chrono::milliseconds{400});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->taskID, fixedFailedTrace().taskID);
    EXPECT_EQ(made->sourceTraceID, fixedFailedTrace().id);
    EXPECT_EQ(made->promptFingerprint, fixedFailedTrace().promptFingerprint);
    EXPECT_EQ(made->failureFingerprint, fixedFailedTrace().failure->fingerprint);
    EXPECT_EQ(made->policyHash, "policy-hash");
    EXPECT_EQ(made->createdAt, traceFixtureTime(9));
    ASSERT_EQ(made->assertions.size(), 1U);
    EXPECT_EQ(made->assertions[0].kind, "traceStatus");
    // The value is the outcome wanted of the task, not the status the trace recorded.
    EXPECT_EQ(made->assertions[0].expectedValue, "succeeded");
    EXPECT_TRUE(made->gateNames.empty());
    EXPECT_TRUE(recorder.regressionCase(traceWithStatus(TraceStatus::needsAttention), "p", {}));
}

TEST(RegressionCaseFromTrace, WithoutItsOwnFailureTheSpanFailuresAreFingerprinted) {
    const StructuredTraceRecorder recorder;
    auto trace = fixedFailedTrace();
    trace.failure.reset();
    auto second = trace.spans[0];
    second.failure = StructuredFailure::make("E2", "tool", "second");
    trace.spans.push_back(second);
    // A span without a failure must add nothing to the hashed text, not even an empty line.
    auto quietSpan = trace.spans[0];
    quietSpan.failure.reset();
    trace.spans.push_back(quietSpan);
    const auto made = recorder.regressionCase(trace, "p", {});
    ASSERT_TRUE(made);
    // The span fingerprints are joined in span order with one newline between them, then hashed
    // again, so swapping the spans would give another fingerprint.
    EXPECT_EQ(made->failureFingerprint,
              sha256Hex(trace.spans[0].failure->fingerprint + "\n" + second.failure->fingerprint));

    // With no failure anywhere a case is still made, and its fingerprint is the hash of empty
    // text.
    auto quiet = traceWithStatus(TraceStatus::needsAttention);
    quiet.failure.reset();
    quiet.spans.clear();
    EXPECT_EQ(recorder.regressionCase(quiet, "p", {})->failureFingerprint, sha256Hex(""));
}

TEST(RegressionCaseFromTrace, GateNamesAreCutInTheCaseAndRedactedInTheirAssertions) {
    const auto longGate = std::string(250, 'g');
    const auto secretGate = "gate sk-" + std::string(40, 'a');
    const auto made = StructuredTraceRecorder().regressionCase(fixedFailedTrace(), "p", {longGate, secretGate});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->gateNames, (std::vector<std::string>{std::string(200, 'g'), secretGate}));
    ASSERT_EQ(made->assertions.size(), 3U);
    EXPECT_EQ(made->assertions[1].kind, "gate");
    // Index 0 holds the status assertion, so gates start at 1. The value is built from the uncut
    // name: 250 characters plus 7 for "=passed" make 257, under the 500 a value may hold.
    EXPECT_EQ(made->assertions[1].expectedValue, longGate + "=passed");
    EXPECT_EQ(made->assertions[2].expectedValue, "gate [REDACTED]=passed");
    EXPECT_EQ(RegressionAssertion::make(Uuid::random(), std::string(150, 'k'), "v").kind, std::string(100, 'k'));
    EXPECT_EQ(RegressionAssertion::make(Uuid::random(), "k", std::string(600, 'v')).expectedValue,
              std::string(500, 'v'));
}

TEST(RegressionCase, MatchesTheSamePromptAsidefromSurroundingWhiteSpace) {
    // The case is given a fingerprint and no prompt text, so matching has to fingerprint the
    // candidate in the same way.
    const auto made =
        RegressionCase::make(Uuid::random(), Uuid::random(), Uuid::random(),
                             PromptPrivacy::fingerprint("Fix the upload"), "f", "p", {}, {}, traceFixtureTime());
    EXPECT_TRUE(made.matches("\n\nFix the upload  \n"));
    // White space inside the prompt counts: the second blank makes it a different prompt.
    EXPECT_FALSE(made.matches("Fix the  upload"));
}

TEST(RegressionCase, StoredCasesDecodeStrictly) {
    const auto made = *StructuredTraceRecorder().regressionCase(fixedFailedTrace(), "p", {"build"}, traceFixtureTime());
    EXPECT_EQ(json::decode<RegressionCase>(json::encode(made)), made);
    for (const char* key : {"id", "taskID", "sourceTraceID", "promptFingerprint", "failureFingerprint", "policyHash",
                            "gateNames", "assertions", "createdAt"}) {
        // A fresh copy for each key, so that exactly one key is missing when decoding fails.
        auto without = json::encode(made);
        without.erase(key);
        EXPECT_THROW(json::decode<RegressionCase>(without), JsonDecodeError) << key;
    }
    auto assertionWithoutValue = json::encode(made);
    assertionWithoutValue["assertions"][0].erase("expectedValue");
    EXPECT_THROW(json::decode<RegressionCase>(assertionWithoutValue), JsonDecodeError);
}

TEST(EvalReplayRecorder, OneLineInTheFormsOwnKeyOrder) {
    // The span ends one second after its start yet lasts 1500 ms, because the measured time is
    // stored apart from the two dates. Slashes are written escaped, and absent values such as a
    // parent span leave no key.
    EXPECT_EQ(
        EvalReplayRecorder().jsonLine(fixedFailedTrace()),
        R"({"id":"11111111-1111-4111-8111-111111111111","taskID":"22222222-2222-4222-8222-222222222222",)"
        R"("promptFingerprint":"88ef29699d5a8a58c41f00f547d39eedf56419158a74d8ee29366baf8fe87b90","status":"failed",)"
        R"("modelRoutes":[],"spans":[{"id":"33333333-3333-4333-8333-333333333333","operation":"verification",)"
        R"("name":"verify a\/b","status":"failed","startedAt":"2026-12-12T10:00:00Z",)"
        R"("endedAt":"2026-12-12T10:00:01Z","durationMilliseconds":1500,)"
        R"("tokenUsage":{"availability":"providerReported","inputTokens":10,"outputTokens":5},)"
        R"("cost":{"availability":"unavailable","currency":"USD"},"failure":{"code":"VERIFY_FAILED",)"
        R"("category":"verification","summary":"exit 1",)"
        R"("fingerprint":"94af4ab2f77f348bf170c6467026421e42e9120e17315647cd96a8044a9cd5ad"},)"
        R"("attributes":{"branch":"feature\/x","role":"implementer"}}],"failure":{"code":"VERIFY_FAILED",)"
        R"("category":"verification","summary":"exit 1",)"
        R"("fingerprint":"94af4ab2f77f348bf170c6467026421e42e9120e17315647cd96a8044a9cd5ad"},)"
        R"("createdAt":"2026-12-12T10:00:00Z","completedAt":"2026-12-12T10:00:02Z"})");

    auto multiline = fixedFailedTrace();
    multiline.spans[0].name = "line one\nline two";
    EXPECT_EQ(EvalReplayRecorder().jsonLine(multiline).find('\n'), std::string::npos);
    // The byte C3 opens a two-byte UTF-8 sequence that "(" cannot finish. This recorder answers
    // with an empty object, where the structured recorder's export throws.
    multiline.spans[0].name = "bad \xC3(";
    EXPECT_EQ(EvalReplayRecorder().jsonLine(multiline), "{}");
}

}  // namespace
