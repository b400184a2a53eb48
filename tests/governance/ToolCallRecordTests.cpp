/*
 * Checks the limits applied when a tool call record is made and the JSON form it is stored in. The
 * constructor function clamps numbers and cuts texts, while decoding takes stored values as they
 * are, so the two paths differ on purpose in these tests. A last group of checks covers looking up
 * tool policies by name.
 */
#include "governance/ModelToolPolicy.hpp"
#include "governance/ToolCallRecord.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

const Date started = dateFromUnixSeconds(1'780'000'000);

}  // namespace

TEST(ToolCallRecord, ConstructorBoundsSizesAndTexts) {
    // The duration of -40 and the input size of -1 are both raised to 0, and the three long texts
    // are cut to 200, 280 and 120 characters.
    const auto record =
        ToolCallRecord::make(Uuid::random(), std::string(250, 'i'), std::string(300, 'd'), "args", std::nullopt,
                             ToolLifecycleState::failed, -40, -1, 0, std::string(500, 'f'), started, std::nullopt);
    EXPECT_EQ(record.inputBytes, 0);
    EXPECT_EQ(record.outputBytes, 0);
    EXPECT_EQ(record.durationMilliseconds, 0);
    EXPECT_EQ(record.adapterItemID, std::string(200, 'i'));
    EXPECT_EQ(record.descriptorID, std::string(280, 'd'));
    EXPECT_EQ(record.failureClassification, std::string(120, 'f'));
    // An absent duration stays absent and isn't turned into 0, so a call still running can be told
    // from one that took no time.
    const auto noDuration =
        ToolCallRecord::make(Uuid::random(), std::nullopt, "codex.fileChange", "a", std::nullopt,
                             ToolLifecycleState::started, std::nullopt, 3, 4, std::nullopt, started, std::nullopt);
    EXPECT_FALSE(noDuration.durationMilliseconds);
}

TEST(ToolCallRecord, JsonFormLeavesOutAbsentFieldsAndKeepsStoredValues) {
    const auto record =
        ToolCallRecord::make(Uuid::random(), std::nullopt, "codex.commandExecution", "args", std::nullopt,
                             ToolLifecycleState::started, std::nullopt, 10, 20, std::nullopt, started, std::nullopt);
    const auto encoded = json::encode(record);
    // Of the twelve fields, the five optional ones are empty and are left out rather than written
    // as null, leaving seven keys.
    EXPECT_EQ(encoded.size(), 7u);
    for (const char* key :
         {"adapterItemID", "resultFingerprint", "durationMilliseconds", "failureClassification", "completedAt"}) {
        EXPECT_FALSE(encoded.contains(key)) << key;
    }
    EXPECT_EQ(json::decode<ToolCallRecord>(encoded), record);

    auto full = record;
    full.adapterItemID = "item";
    full.resultFingerprint = "result";
    full.durationMilliseconds = 5;
    full.failureClassification = "timeout";
    full.completedAt = started + std::chrono::seconds(5);
    EXPECT_EQ(json::decode<ToolCallRecord>(json::encode(full)), full);

    auto stored = encoded;
    // A negative size is read back as stored, because the clamp belongs to make and not to
    // decoding.
    stored["inputBytes"] = -5;
    EXPECT_EQ(json::decode<ToolCallRecord>(stored).inputBytes, -5);
    // The copy still holds the -5 that decoded a moment ago, so the error can only come from the
    // removed key.
    stored.erase("argumentFingerprint");
    EXPECT_THROW(json::decode<ToolCallRecord>(stored), JsonDecodeError);
    auto badState = encoded;
    // State names are matched with case, as are the policy names below, where a lookup that finds
    // nothing returns an empty result instead of throwing.
    badState["state"] = "Started";
    EXPECT_THROW(json::decode<ToolCallRecord>(badState), JsonDecodeError);

    EXPECT_EQ(enumFromName<ModelToolPolicy>("readOnlyContext"), ModelToolPolicy::readOnlyContext);
    EXPECT_FALSE(enumFromName<ModelToolPolicy>("readonlycontext"));
    EXPECT_EQ(allCases<ModelToolPolicy>().size(), 5u);
}
