/*
 * Checks the records a trace is made of: failures, spans and the trace itself. Building a record
 * is where text is cut and redacted, durations are bounded, dates lose their fractions and a
 * missing status is derived. Encoding then leaves out absent values and the attached reports.
 * Failures and spans decode strictly, while a trace also accepts older forms and fills their gaps
 * by the rules used when building one.
 */
#include "traces/StructuredFailure.hpp"
#include "traces/StructuredTrace.hpp"
#include "traces/TraceSpan.hpp"

#include "TraceFixtures.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Has the shape that redaction replaces with [REDACTED] as a whole.
const std::string secretToken = "sk-" + std::string(40, 'a');

TEST(StructuredFailure, CutsRedactsAndFingerprintsTheUncutLabelsWithTheBoundedSummary) {
    const auto longCode = std::string(150, 'c');
    const auto failure = StructuredFailure::make(longCode, "build", "failed with " + secretToken + "\n\n");
    EXPECT_EQ(failure.code, std::string(100, 'c'));
    EXPECT_EQ(failure.summary, "failed with [REDACTED]\n\n");
    // The hashed text is code, category and redacted summary, joined by newlines and trimmed at
    // both ends, so the summary's two trailing newlines are gone. The code enters with all 150
    // characters, not the 100 that are kept.
    EXPECT_EQ(failure.fingerprint, sha256Hex(longCode + "\nbuild\nfailed with [REDACTED]"));
    // The codes differ only at character 151, past the cut. Both are stored as the same 100
    // characters, yet the fingerprints still tell them apart.
    EXPECT_NE(StructuredFailure::make(longCode + "x", "build", "s").fingerprint,
              StructuredFailure::make(longCode + "y", "build", "s").fingerprint);
    // Surrounding white space of the joined text does not count.
    EXPECT_EQ(StructuredFailure::make("  E1", "c", "s\n").fingerprint,
              StructuredFailure::make("E1", "c", "s").fingerprint);
    // The limit counts graphemes, what a reader sees as one character, and not bytes.
    EXPECT_EQ(graphemeCount(StructuredFailure::make("E", "c", std::string(1'200, 's')).summary), 1'000U);

    // A stored failure must bring its fingerprint; decoding does not work it out again from the
    // other fields.
    auto missing = json::encode(failure);
    missing.erase("fingerprint");
    EXPECT_THROW(json::decode<StructuredFailure>(missing), JsonDecodeError);
}

TEST(TraceSpan, KeepsOnlyTheAllowedAttributesRedactedAndCut) {
    const auto span =
        TraceSpan::make(Uuid::random(), std::nullopt, TraceOperation::modelTurn, std::string(250, 'n') + secretToken,
                        TraceStatus::running, traceFixtureTime(), std::nullopt, -5, TokenUsage::unavailable(),
                        CostObservation::unavailable(), std::nullopt,
                        {{"role", "planner"},
                         {"Role", "x"},
                         {"prompt", "secret prompt"},
                         {"model", "token " + secretToken},
                         {"branch", std::string(400, 'b')}});
    // The name is cut at 200 characters, so the token that starts at 251 is gone altogether.
    EXPECT_EQ(span.name, std::string(200, 'n'));
    EXPECT_EQ(span.durationMilliseconds, 0);
    // Keys are compared with their case, so "Role" is dropped and "role" stays. Values are
    // redacted, and cut at 300 characters.
    EXPECT_EQ(span.attributes,
              (std::map<std::string, std::string>{
                  {"branch", std::string(300, 'b')}, {"model", "token [REDACTED]"}, {"role", "planner"}}));
    EXPECT_EQ(TraceSpan::allowedAttributeKeys().size(), 10U);

    const auto noDuration = TraceSpan::make(
        Uuid::random(), Uuid::random(), TraceOperation::task, "n", TraceStatus::running, traceFixtureTime(),
        std::nullopt, std::nullopt, TokenUsage::unavailable(), CostObservation::unavailable(), std::nullopt, {});
    // A missing duration stays missing, whereas the negative one above became 0.
    EXPECT_FALSE(noDuration.durationMilliseconds);
    const auto encoded = json::encode(noDuration);
    EXPECT_FALSE(encoded.contains("endedAt") || encoded.contains("durationMilliseconds") ||
                 encoded.contains("failure"));
    EXPECT_EQ(json::decode<TraceSpan>(encoded), noDuration);

    auto unknown = encoded;
    // An operation the enumeration does not know is an error and is not replaced by a default.
    unknown["operation"] = "deploy";
    EXPECT_THROW(json::decode<TraceSpan>(unknown), JsonDecodeError);
}

// Takes the parts by value and gives them new identities, so a test can build from the same parts
// again after changing them. The 700 ms are there to be cut off.
StructuredTrace traceWith(StructuredTrace parts, std::optional<TraceStatus> status = std::nullopt) {
    parts.id = Uuid::random();
    parts.taskID = Uuid::random();
    return StructuredTrace::make(std::move(parts), "prompt", status,
                                 traceFixtureTime() + std::chrono::milliseconds{700});
}

TEST(StructuredTrace, TheStatusIsDerivedWhenNoneIsGiven) {
    const auto plain = traceWith({});
    EXPECT_EQ(plain.status, TraceStatus::succeeded);
    // Kept to the whole second, as stored.
    EXPECT_EQ(plain.createdAt, traceFixtureTime());
    // A finished trace without a completion time takes its creation time, already cut to the
    // second.
    EXPECT_EQ(plain.completedAt, plain.createdAt);
    EXPECT_EQ(plain.promptFingerprint, PromptPrivacy::fingerprint("prompt"));

    StructuredTrace unfinished;
    unfinished.verification = VerificationReport{};
    unfinished.verification->commands.resize(2);
    // The second command still has no exit code, and that counts as a failure just as a bad code
    // would. Only when both are 0 does the trace succeed.
    unfinished.verification->commands[0].exitCode = 0;
    EXPECT_EQ(traceWith(unfinished).status, TraceStatus::failed);
    unfinished.verification->commands[1].exitCode = 0;
    EXPECT_EQ(traceWith(unfinished).status, TraceStatus::succeeded);

    StructuredTrace agents;
    agents.agentResults.resize(1);
    // A skipped agent does not make the trace fail; a failed one does.
    agents.agentResults[0].state = AgentWorkState::skipped;
    EXPECT_EQ(traceWith(agents).status, TraceStatus::succeeded);
    agents.agentResults[0].state = AgentWorkState::failed;
    EXPECT_EQ(traceWith(agents).status, TraceStatus::failed);

    // A running trace is the exception: its completion time stays empty.
    const auto running = traceWith({}, TraceStatus::running);
    EXPECT_FALSE(running.completedAt);
    const auto attention = traceWith({}, TraceStatus::needsAttention);
    EXPECT_EQ(attention.completedAt, attention.createdAt);
}

TEST(StructuredTrace, ItsJSONFormCarriesNoPromptAndNoneOfTheReports) {
    StructuredTrace contents;
    contents.verification = VerificationReport{};
    contents.review = DiffReviewReport{};
    contents.agentResults.resize(1);
    contents.decisionLedger = ChiefDecisionLedger{};
    contents.runControlSnapshot = RunControlSnapshot{};
    const auto trace = traceWith(contents, TraceStatus::needsAttention);
    const auto encoded = json::encode(trace);
    for (const char* key :
         {"prompt", "verification", "review", "agentResults", "decisionLedger", "runControlSnapshot"}) {
        EXPECT_FALSE(encoded.contains(key)) << key;
    }
    // The eight are id, taskID, promptFingerprint, status, modelRoutes, spans, createdAt and
    // completedAt. No failure was given, so its key is absent too.
    EXPECT_EQ(encoded.size(), 8U);

    const auto decoded = json::decode<StructuredTrace>(encoded);
    // The status has to be stored, since the reports it could be derived from are not in the JSON.
    EXPECT_EQ(decoded.status, TraceStatus::needsAttention);
    EXPECT_FALSE(decoded.verification || decoded.review || decoded.decisionLedger || decoded.runControlSnapshot);
    EXPECT_TRUE(decoded.agentResults.empty());
    // The reports are the only loss: a copy with them cleared must equal the decoded trace.
    auto withoutReports = trace;
    withoutReports.verification.reset();
    withoutReports.review.reset();
    withoutReports.agentResults.clear();
    withoutReports.decisionLedger.reset();
    withoutReports.runControlSnapshot.reset();
    EXPECT_EQ(decoded, withoutReports);
}

TEST(StructuredTrace, OlderFormsDecodeTolerantly) {
    const auto now = traceFixtureTime(60) + std::chrono::milliseconds{250};
    const auto taskID = Uuid::random();
    // Only the task and the old plain prompt are present. The identity is made up, the prompt is
    // turned into its fingerprint, the status is derived, and the given time, without its 250 ms,
    // serves as creation and completion.
    const auto legacy =
        StructuredTrace::decode(Json{{"taskID", taskID.text()}, {"prompt", "old prompt"}}, std::nullopt, now);
    EXPECT_EQ(legacy.taskID, taskID);
    EXPECT_FALSE(legacy.id.isNil());
    EXPECT_EQ(legacy.promptFingerprint, PromptPrivacy::fingerprint("old prompt"));
    EXPECT_TRUE(legacy.spans.empty() && legacy.modelRoutes.empty());
    EXPECT_EQ(legacy.createdAt, traceFixtureTime(60));
    EXPECT_EQ(legacy.status, TraceStatus::succeeded);
    EXPECT_EQ(legacy.completedAt, legacy.createdAt);

    const auto rowID = Uuid::random();
    // A form without its own identity takes the one passed beside it.
    EXPECT_EQ(StructuredTrace::decode(Json{{"taskID", taskID.text()}}, rowID).id, rowID);
    EXPECT_EQ(StructuredTrace::decode(Json{{"taskID", taskID.text()}}).promptFingerprint, sha256Hex(""));

    // A stored fingerprint wins over a prompt in the same form.
    const auto kept = StructuredTrace::decode(
        Json{{"taskID", taskID.text()}, {"promptFingerprint", std::string(64, 'f')}, {"prompt", "ignored"}});
    EXPECT_EQ(kept.promptFingerprint, std::string(64, 'f'));

    // An older form may still hold its verification report. The single command has no exit code,
    // so the derived status is failed.
    const Json failedVerification{
        {"taskID", taskID.text()},
        {"verification",
         json::encode(VerificationReport{
             Uuid::random(), taskID, {CommandEvidence{}}, {}, "ok", "1", "clean", "", {}, traceFixtureTime()})}};
    EXPECT_EQ(StructuredTrace::decode(failedVerification).status, TraceStatus::failed);
    EXPECT_EQ(StructuredTrace::decode(Json{{"taskID", taskID.text()}, {"status", "running"}}).completedAt,
              std::nullopt);

    // Tolerance ends here: the task is required, and a value that is present but unknown or of the
    // wrong type throws instead of being filled in.
    EXPECT_THROW(StructuredTrace::decode(Json{{"prompt", "no task"}}), JsonDecodeError);
    EXPECT_THROW(StructuredTrace::decode(Json{{"taskID", taskID.text()}, {"status", "paused"}}), JsonDecodeError);
    EXPECT_THROW(StructuredTrace::decode(Json{{"taskID", taskID.text()}, {"spans", "none"}}), JsonDecodeError);
}

}  // namespace
