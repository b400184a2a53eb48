// The completion gates, their kinds, results and attempts: display texts, the result's redacted and cut
// summary, and their stored forms.
#include "orchestration/CrossProjectCompletionGate.hpp"
#include "orchestration/CrossProjectGateAttempt.hpp"
#include "orchestration/CrossProjectGateResult.hpp"

#include "OrchestrationFixtures.hpp"
#include "RepeatedText.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Rows stand in the order that allCases must list the kinds, since the loop compares both lists
// index by index. Moving an enumerator, or adding one without a row, makes the test fail.
TEST(CrossProjectCompletionGateKind, ListsFiveKindsWithTheirTitlesAndPresetCommands) {
    struct Row {
        CrossProjectCompletionGateKind kind;
        std::string_view name;
        std::string_view title;
        // Left empty for the kind that runs no preset command; the others hold the program and its
        // arguments as separate words.
        std::optional<std::vector<std::string>> words;
    };
    const std::vector<Row> rows{
        {CrossProjectCompletionGateKind::requiredArtifact, "requiredArtifact", "Required Artifact", std::nullopt},
        {CrossProjectCompletionGateKind::swiftBuild, "swiftBuild", "Swift Build", {{"swift", "build"}}},
        {CrossProjectCompletionGateKind::swiftTest, "swiftTest", "Swift Test", {{"swift", "test"}}},
        {CrossProjectCompletionGateKind::npmTest, "npmTest", "npm Test", {{"npm", "test"}}},
        {CrossProjectCompletionGateKind::docsGovernance,
         "docsGovernance",
         "Docs Governance",
         {{"node", "scripts/check-docs-governance.mjs"}}},
    };
    const auto kinds = allCases<CrossProjectCompletionGateKind>();
    // ASSERT rather than EXPECT: the loop reads kinds at each index of rows, so it must not start
    // when the sizes differ.
    ASSERT_EQ(kinds.size(), rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].name);
        EXPECT_EQ(kinds[index], rows[index].kind);
        EXPECT_EQ(enumName(rows[index].kind), rows[index].name);
        EXPECT_EQ(displayName(rows[index].kind), rows[index].title);
        EXPECT_EQ(command(rows[index].kind), rows[index].words);
    }
}

// A preset kind shows its command words joined by single spaces, so "swift" and "build" become
// "swift build". The artifact kind shows its stored path instead.
TEST(CrossProjectCompletionGate, DetailShowsThePresetCommandOrTheStoredArtifactPath) {
    EXPECT_EQ(gateOf(CrossProjectCompletionGateKind::swiftBuild).detail(), "swift build");
    EXPECT_EQ(gateOf(CrossProjectCompletionGateKind::swiftTest).detail(), "swift test");
    EXPECT_EQ(gateOf(CrossProjectCompletionGateKind::npmTest).detail(), "npm test");
    // A path stored on a preset gate has no effect on the detail; the command still wins.
    EXPECT_EQ(gateOf(CrossProjectCompletionGateKind::docsGovernance, "dist/app.zip").detail(),
              "node scripts/check-docs-governance.mjs");
    // Only an absent path gives the placeholder. A stored path is shown as it is: blanks around it
    // stay, and an empty one gives an empty detail.
    EXPECT_EQ(gateOf(CrossProjectCompletionGateKind::requiredArtifact).detail(), "missing relative path");
    EXPECT_EQ(gateOf(CrossProjectCompletionGateKind::requiredArtifact, "dist/app.zip").detail(), "dist/app.zip");
    EXPECT_EQ(gateOf(CrossProjectCompletionGateKind::requiredArtifact, " spaced ").detail(), " spaced ");
    EXPECT_EQ(gateOf(CrossProjectCompletionGateKind::requiredArtifact, "").detail(), "");
}

TEST(CrossProjectCompletionGate, StoredFormOmitsAnAbsentValueAndRefusesAnUnknownKind) {
    const auto preset = gateOf(CrossProjectCompletionGateKind::npmTest);
    const auto encoded = json::encode(preset);
    // The whole text is compared, which fixes the key order and shows that an absent path leaves
    // no key behind, not even a null.
    EXPECT_EQ(json::dump(encoded), R"({"id":")" + preset.id.text() + R"(","kind":"npmTest"})");
    EXPECT_EQ(json::decode<CrossProjectCompletionGate>(encoded), preset);

    const auto artifact = gateOf(CrossProjectCompletionGateKind::requiredArtifact, "dist/app.zip");
    EXPECT_EQ(json::decode<CrossProjectCompletionGate>(json::encode(artifact)), artifact);

    // Each case starts from a fresh copy of the valid form and changes one thing, so a throw can
    // only come from that change.
    auto unknownKind = encoded;
    unknownKind["kind"] = "cargoTest";
    EXPECT_THROW(json::decode<CrossProjectCompletionGate>(unknownKind), JsonDecodeError);
    auto withoutID = encoded;
    withoutID.erase("id");
    EXPECT_THROW(json::decode<CrossProjectCompletionGate>(withoutID), JsonDecodeError);
    // A key the decoder doesn't know is passed over, and the decoded gate equals the one without
    // it.
    auto withExtra = encoded;
    withExtra["futureKey"] = 3;
    EXPECT_EQ(json::decode<CrossProjectCompletionGate>(withExtra), preset);
}

TEST(CrossProjectGateResult, MakeRedactsTheSummaryBeforeCuttingItTo2000Characters) {
    const auto gate = gateOf(CrossProjectCompletionGateKind::npmTest);
    // Everything but the summary is fixed here, so the cases below differ in that text alone.
    const auto make = [&](std::string_view summary) {
        return CrossProjectGateResult::make(gate.id, gate.kind, CrossProjectGateResultStatus::failed, "npm test", 1,
                                            summary, orchestrationTime);
    };

    // The letter takes two bytes in UTF-8, so the input is 10,000 bytes and the expected summary
    // 4,000. A limit counted in bytes would keep only 1,000 letters.
    const auto long5000 = make(repeated("é", 5'000));
    EXPECT_EQ(long5000.summary, repeated("é", 2'000));
    EXPECT_EQ(long5000.command, "npm test");
    EXPECT_EQ(long5000.exitCode, 1);
    EXPECT_EQ(long5000.checkedAt, orchestrationTime);

    // The key starts 10 characters before the cut and runs past it: redaction sees it whole first.
    const std::string key = "sk-" + repeated("Q", 40);
    // 1,989 letters and a space put the key at offset 1,990, and its 43 characters run to 2,033.
    // Cutting first would leave "sk-" and seven letters in the summary. Redacting first puts the
    // 10 characters of "[REDACTED]" there, which end at exactly 2,000, so the cut then drops the
    // space and the tail behind them.
    const auto straddling = make(repeated("x", 1'989) + " " + key + " " + repeated("y", 100));
    EXPECT_EQ(straddling.summary.find('Q'), std::string::npos);
    EXPECT_EQ(straddling.summary, repeated("x", 1'989) + " [REDACTED]");

    EXPECT_EQ(make("short").summary, "short");
}

TEST(CrossProjectGateResult, StoredFormKeepsTheSummaryAsStoredAndOmitsAbsentCommandAndExitCode) {
    const auto gate = gateOf(CrossProjectCompletionGateKind::requiredArtifact, "dist");
    // This summary is longer than the 2,000 characters that make would keep. It has to come back
    // in full, which shows that neither encoding nor decoding applies the cut again.
    auto result = resultOf(gate, CrossProjectGateResultStatus::passed, repeated("z", 3'000));
    const auto encoded = json::encode(result);
    EXPECT_FALSE(encoded.contains("command"));
    EXPECT_FALSE(encoded.contains("exitCode"));
    const auto decoded = json::decode<CrossProjectGateResult>(encoded);
    EXPECT_EQ(decoded, result);
    EXPECT_EQ(decoded.summary.size(), 3'000u);

    result.command = "swift build";
    // A negative exit code must survive as a number, distinct from the absent one above.
    result.exitCode = -1;
    const auto withCommand = json::encode(result);
    EXPECT_EQ(withCommand["command"], "swift build");
    EXPECT_EQ(withCommand["exitCode"], -1);
    EXPECT_EQ(json::decode<CrossProjectGateResult>(withCommand), result);

    // The command and exit code are not in this list, because a form without them decoded
    // successfully above.
    for (const auto* key : {"gateID", "kind", "status", "summary", "checkedAt"}) {
        SCOPED_TRACE(key);
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<CrossProjectGateResult>(missing), JsonDecodeError);
    }
    auto unknownStatus = encoded;
    unknownStatus["status"] = "skipped";
    EXPECT_THROW(json::decode<CrossProjectGateResult>(unknownStatus), JsonDecodeError);
}

// An attempt without results has not passed, although "all results passed" would hold for an empty
// list. So passing needs two things: at least one result, and no failed one among them.
TEST(CrossProjectGateAttempt, PassesOnlyWithResultsThatAllPassed) {
    const auto first = gateOf(CrossProjectCompletionGateKind::npmTest);
    const auto second = gateOf(CrossProjectCompletionGateKind::requiredArtifact, "dist");
    CrossProjectGateAttempt attempt{
        Uuid::random(), CrossProjectGateAttemptTrigger::manualRecheck, {}, orchestrationTime};
    EXPECT_FALSE(attempt.passed());
    attempt.results = {resultOf(first, CrossProjectGateResultStatus::passed),
                       resultOf(second, CrossProjectGateResultStatus::passed)};
    EXPECT_TRUE(attempt.passed());
    // One failure among two results is enough to turn the whole attempt.
    attempt.results[1].status = CrossProjectGateResultStatus::failed;
    EXPECT_FALSE(attempt.passed());

    const auto encoded = json::encode(attempt);
    EXPECT_EQ(encoded["trigger"], "manualRecheck");
    EXPECT_EQ(json::decode<CrossProjectGateAttempt>(encoded), attempt);
    // The results key is required even though the list itself may be empty, so a missing list is
    // not read as an attempt without results.
    for (const auto* key : {"id", "trigger", "results", "createdAt"}) {
        SCOPED_TRACE(key);
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<CrossProjectGateAttempt>(missing), JsonDecodeError);
    }
}

}  // namespace
