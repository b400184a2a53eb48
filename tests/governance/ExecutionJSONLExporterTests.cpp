/*
 * Checks the exact text that the exporter writes for a run: the run on the first line, then its
 * events, then the evaluation if there is one. The fixtures use fixed ids and times so that whole
 * lines can be compared character by character. Records are compact JSON with their keys in
 * alphabetical order, times in whole UTC seconds and slashes escaped. Some tests also decode the
 * lines again, to show that a reader gets the records back.
 */
#include "governance/ExecutionJSONLExporter.hpp"

#include "foundation/Text.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

// Dereferences the parse result directly, so it may only be given well-formed literals.
Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}

const Date runStart = dateFromUnixSeconds(1'772'357'400);  // 2026-03-01T09:30:00Z

// The fields are set one by one and not through ExecutionEnvelope::make, so the one-letter
// fingerprints and the key "k" appear unchanged in the expected lines. No parent run is set, and
// the key for it is left out of the output.
ExecutionEnvelope fixedEnvelope() {
    ExecutionEnvelope envelope;
    envelope.runID = uuid("11111111-1111-4111-8111-111111111111");
    envelope.attemptID = uuid("22222222-2222-4222-8222-222222222222");
    envelope.taskID = uuid("33333333-3333-4333-8333-333333333333");
    envelope.taskType = TaskType::implementation;
    envelope.role = AgentRole::implementer;
    envelope.adapter = ExecutionAdapter::codexAppServer;
    envelope.protocolVersion = "codex-app-server-v2";
    envelope.promptFingerprint = "p";
    envelope.policyHash = "h";
    envelope.contextFingerprint = "c";
    envelope.queryFingerprint = "q";
    envelope.indexFingerprint = "i";
    envelope.memoryFingerprint = "m";
    envelope.toolCatalogFingerprint = "t";
    envelope.sandboxFingerprint = "s";
    envelope.wave = 0;
    envelope.idempotencyKey = "k";
    envelope.createdAt = runStart;
    return envelope;
}

ExecutionRun fixedRun() {
    return ExecutionRun::make(fixedEnvelope(), TraceStatus::running, 0, 0, 0, TokenUsage::unavailable(),
                              CostObservation::unavailable(), runStart);
}

// The time is 1.5 seconds after the run's start and is written as 09:30:01Z, which shows that
// fractions of a second are dropped.
ExecutionEvent fixedEvent(const char* id, std::int64_t sequence) {
    return ExecutionEvent::make(uuid(id), fixedEnvelope().runID, fixedEnvelope().attemptID, sequence, std::nullopt,
                                ExecutionEventCategory::context, ExecutionEventPhase::observed, "context.manifest", "f",
                                std::nullopt, std::nullopt, {}, runStart + std::chrono::milliseconds(1500));
}

// Splits at each newline and leaves the newline out; a newline at the end adds no empty entry. The
// text "a\nb\n" gives "a" and "b", so the size equals the number of records.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The expected first line for fixedRun(), split over several literals only for width. Unavailable
// cost still names its currency but has no amount, and unavailable token usage has no counts.
constexpr const char* runLine =
    R"({"approvalCount":0,"cost":{"availability":"unavailable","currency":"USD"},"envelope":{"adapter":"codexAppServer",)"
    R"("attemptID":"22222222-2222-4222-8222-222222222222","contextFingerprint":"c","createdAt":"2026-03-01T09:30:00Z",)"
    R"("idempotencyKey":"k","indexFingerprint":"i","memoryFingerprint":"m","policyHash":"h","promptFingerprint":"p",)"
    R"("protocolVersion":"codex-app-server-v2","queryFingerprint":"q","role":"implementer",)"
    R"("runID":"11111111-1111-4111-8111-111111111111","sandboxFingerprint":"s",)"
    R"("taskID":"33333333-3333-4333-8333-333333333333","taskType":"implementation","toolCatalogFingerprint":"t",)"
    R"("wave":0},"eventCount":0,"startedAt":"2026-03-01T09:30:00Z","status":"running",)"
    R"("tokenUsage":{"availability":"unavailable"},"toolCount":0})";

}  // namespace

TEST(ExecutionJSONLExporter, RunAloneIsOneLine) {
    // The last record also ends in a newline, even when it is the only one.
    EXPECT_EQ(ExecutionJSONLExporter::exportLines(fixedRun(), {}, std::nullopt), std::string(runLine) + "\n");
    EXPECT_EQ(ExecutionJSONLExporter::defaultFileName, "Tolvarine-run-evidence.jsonl");
}

TEST(ExecutionJSONLExporter, EventsFollowInTheGivenOrder) {
    // Number 2 is passed before number 1, and the lines must keep that order; the exporter does
    // not sort by sequence.
    const auto second = fixedEvent("BBBBBBBB-0000-4000-8000-000000000002", 2);
    auto first = fixedEvent("AAAAAAAA-0000-4000-8000-000000000001", 1);
    // The slash is there for its escape: it is expected as \/ in the line.
    first.adapterItemID = "item/1";
    first.durationMilliseconds = 12;
    // Zero is a value and must be written, unlike an optional that is absent.
    first.byteCount = 0;
    first.attributes = {{"tool.kind", "command"}, {"evidence.status", "ok"}};
    const auto text = ExecutionJSONLExporter::exportLines(fixedRun(), {second, first}, std::nullopt);
    const auto written = lines(text);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(text.back(), '\n');
    // Has none of its optionals set, so their keys are missing, while the empty attributes still
    // appear as an object.
    EXPECT_EQ(
        written[1],
        R"({"attemptID":"22222222-2222-4222-8222-222222222222","attributes":{},"category":"context",)"
        R"("createdAt":"2026-03-01T09:30:01Z","fingerprint":"f","id":"BBBBBBBB-0000-4000-8000-000000000002",)"
        R"("name":"context.manifest","phase":"observed","runID":"11111111-1111-4111-8111-111111111111","sequence":2})");
    // The optional keys take their alphabetical places among the others, and so do the two
    // attributes.
    EXPECT_EQ(written[2],
              R"({"adapterItemID":"item\/1","attemptID":"22222222-2222-4222-8222-222222222222",)"
              R"("attributes":{"evidence.status":"ok","tool.kind":"command"},"byteCount":0,"category":"context",)"
              R"("createdAt":"2026-03-01T09:30:01Z","durationMilliseconds":12,"fingerprint":"f",)"
              R"("id":"AAAAAAAA-0000-4000-8000-000000000001","name":"context.manifest","phase":"observed",)"
              R"("runID":"11111111-1111-4111-8111-111111111111","sequence":1})");
}

TEST(ExecutionJSONLExporter, EvaluationIsTheLastLineAndReadsBack) {
    auto run = fixedRun();
    run.status = TraceStatus::needsAttention;
    run.completedAt = runStart + std::chrono::seconds(90);
    run.needsAttentionReason = "needs-input";
    // Reported figures replace the unavailable ones, so that the reading back below covers both
    // optional counts and an absent one.
    run.tokenUsage = TokenUsage::make(MetricAvailability::providerReported, 1200, 100, 345, std::nullopt);
    // The currency is given in lower case and expected as USD. The amount must come out as the
    // plain number 0.0125, without quotes or rounding noise.
    run.cost = CostObservation::make(MetricAvailability::providerReported, Decimal::parse("0.0125"), "usd");
    // The two assertions differ on purpose: the first has a next action and no evidence, the
    // second has evidence and no next action. An empty evidence list is written as [], but a
    // missing next action leaves its key out.
    const RunEvaluationReport evaluation{
        uuid("44444444-4444-4444-8444-444444444444"),
        run.envelope.runID,
        TaskType::implementation,
        {RunEvaluationAssertion::make(RunEvaluationDimension::memory, "advisory-current-facts-win",
                                      RunAssertionStatus::passed, true, {},
                                      "Keep memory advisory and bind current file/governance evidence."),
         RunEvaluationAssertion::make(RunEvaluationDimension::toolProtocol, "authoritative-tool-lifecycle",
                                      RunAssertionStatus::notRun, false,
                                      {uuid("AAAAAAAA-0000-4000-8000-000000000001")})},
        runStart + std::chrono::milliseconds(120'999),
        false};
    const auto text = ExecutionJSONLExporter::exportLines(run, {}, evaluation);
    const auto written = lines(text);
    ASSERT_EQ(written.size(), 2u);
    // The time of 120.999 seconds after the start is written as 09:32:00Z, so it is cut and not
    // rounded; rounding would give 09:32:01Z. Dimensions are written as readable names such as
    // "Tool Protocol", statuses as identifiers such as "notRun".
    EXPECT_EQ(written[1],
              R"({"assertions":[{"code":"advisory-current-facts-win","dimension":"Memory","evidenceEventIDs":[],)"
              R"("nextAction":"Keep memory advisory and bind current file\/governance evidence.","required":true,)"
              R"("status":"passed"},{"code":"authoritative-tool-lifecycle","dimension":"Tool Protocol",)"
              R"("evidenceEventIDs":["AAAAAAAA-0000-4000-8000-000000000001"],"required":false,"status":"notRun"}],)"
              R"("generatedAt":"2026-03-01T09:32:00Z","id":"44444444-4444-4444-8444-444444444444","isLegacy":false,)"
              R"("runID":"11111111-1111-4111-8111-111111111111","taskType":"implementation"})");
    // Ninety seconds after 09:30:00.
    EXPECT_NE(written[0].find(R"("completedAt":"2026-03-01T09:31:30Z")"), std::string::npos);
    EXPECT_NE(written[0].find(R"("cost":{"amount":0.0125,"availability":"providerReported","currency":"USD"})"),
              std::string::npos);
    EXPECT_NE(written[0].find(R"("needsAttentionReason":"needs-input")"), std::string::npos);

    // A JSON reader gets every record back, slashes and all.
    EXPECT_EQ(json::decode<ExecutionRun>(json::parse(written[0])), run);
    EXPECT_EQ(json::decode<RunEvaluationReport>(json::parse(written[1])).assertions, evaluation.assertions);
    // The report's time does lose its 999 milliseconds, so it is checked against 120 seconds, and
    // the assertions are compared separately from it.
    EXPECT_EQ(json::decode<RunEvaluationReport>(json::parse(written[1])).generatedAt,
              runStart + std::chrono::seconds(120));
}

TEST(ExecutionJSONLExporter, TextsStayOnTheirLine) {
    auto event = fixedEvent("AAAAAAAA-0000-4000-8000-000000000001", 1);
    // Mixes characters that JSON must escape with two it may leave alone: the accented letter and
    // U+2028, which some readers take for a line end.
    event.name = "line\nbreak\r\t\u00e9\u2028 \"quoted\" \\ /";
    const auto text = ExecutionJSONLExporter::exportLines(fixedRun(), {event}, std::nullopt);
    const auto written = lines(text);
    // A raw newline in the name would make this three.
    ASSERT_EQ(written.size(), 2u);
    // Control characters, quotes, the backslash and the slash are escaped, while the accented
    // letter and U+2028 stay as they are.
    EXPECT_NE(written[1].find(R"("name":"line\nbreak\r\t)"
                              "\u00e9\u2028"
                              R"( \"quoted\" \\ \/")"),
              std::string::npos)
        << written[1];
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(json::decode<ExecutionEvent>(json::parse(written[1])).name, event.name);
}
