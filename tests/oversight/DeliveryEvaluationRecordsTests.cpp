/*
 * Checks the rules that a delivery evaluation report keeps however it is made. The evidence policy
 * redacts entries, limits their length and keeps four; DeliveryEvaluationReport::make puts the
 * items in dimension order and fills gaps; the overall state follows from the item states.
 * Decoding from JSON is held to the same evidence limit and item rules, so stored data cannot
 * bring in a report of another shape.
 */
#include "oversight/DeliveryEvaluationEvidencePolicy.hpp"
#include "oversight/DeliveryEvaluationReport.hpp"

#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;

namespace {

// Only dimension and state vary; the fixed texts let whole items be compared for equality.
DeliveryEvaluationItem stateItem(DeliveryEvaluationDimension dimension, DeliveryEvaluationState state) {
    return DeliveryEvaluationItem::make(dimension, state, "summary", {"line"}, "next");
}

std::vector<DeliveryEvaluationItem> itemsInState(DeliveryEvaluationState state) {
    std::vector<DeliveryEvaluationItem> items;
    for (const auto dimension : allCases<DeliveryEvaluationDimension>()) items.push_back(stateItem(dimension, state));
    return items;
}

// Empty and repeated entries are kept and use up places: of the five entries below the first four
// stay, blanks included, and "fifth" is dropped.
TEST(DeliveryEvaluationEvidencePolicy, KeepsFourRedactedEntriesEachCutAfterRedaction) {
    EXPECT_TRUE(DeliveryEvaluationEvidencePolicy::sanitize({}).empty());
    const auto kept = DeliveryEvaluationEvidencePolicy::sanitize(
        {"key sk-abcdefghijklmnopqrstuvwxyz012345", "", "", "same", "fifth"});
    EXPECT_EQ(kept, (std::vector<std::string>{"key [REDACTED]", "", "", "same"}));

    const std::string exact(240, 'x');
    EXPECT_EQ(DeliveryEvaluationEvidencePolicy::sanitize({exact}).front(), exact);
    // One character over the limit of 240 cuts the text to 200, and the 40 characters of the
    // marker bring it back to exactly 240.
    const auto cut = DeliveryEvaluationEvidencePolicy::sanitize({std::string(241, 'y')}).front();
    EXPECT_EQ(cut, std::string(200, 'y') + "[delivery evaluation evidence truncated]");
    EXPECT_EQ(graphemeCount(cut), 240U);
    // Characters, not bytes: 240 Chinese characters (720 bytes) stand whole.
    std::string wide;
    for (int index = 0; index < 240; ++index) wide += "界";
    EXPECT_EQ(DeliveryEvaluationEvidencePolicy::sanitize({wide}).front(), wide);
    // Longer than the limit only because of the secret: redaction comes first, so no cut.
    const auto secretLong = std::string(220, 'z') + " sk-abcdefghijklmnopqrstuvwxyz012345";
    EXPECT_EQ(DeliveryEvaluationEvidencePolicy::sanitize({secretLong}).front(), std::string(220, 'z') + " [REDACTED]");
    // An entry already cut is 240 long and passes unchanged, so a report can be sanitized again on
    // each decode without losing more.
    EXPECT_EQ(DeliveryEvaluationEvidencePolicy::sanitize({cut}).front(), cut);
}

TEST(DeliveryEvaluationReport, NormalisesToOneItemPerDimensionInOrder) {
    auto items = itemsInState(DeliveryEvaluationState::ready);
    // The reversed input comes back in dimension order, so callers may pass the items in whatever
    // order they like.
    std::vector<DeliveryEvaluationItem> reversed(items.rbegin(), items.rend());
    EXPECT_EQ(DeliveryEvaluationReport::make(Uuid::random(), reversed).items, items);

    // Tools appears twice and scope is absent, so the list has six entries and a check of the
    // count alone would find nothing wrong.
    std::vector<DeliveryEvaluationItem> broken = {
        stateItem(DeliveryEvaluationDimension::tools, DeliveryEvaluationState::ready),
        stateItem(DeliveryEvaluationDimension::tools, DeliveryEvaluationState::ready)};
    for (const auto dimension : {DeliveryEvaluationDimension::repair, DeliveryEvaluationDimension::alternatives,
                                 DeliveryEvaluationDimension::coherence, DeliveryEvaluationDimension::evidence})
        broken.push_back(stateItem(dimension, DeliveryEvaluationState::ready));
    const auto report = DeliveryEvaluationReport::make(Uuid::random(), broken);
    ASSERT_EQ(report.items.size(), 6U);
    // Both entries for tools were ready, yet neither is picked: a duplicate is replaced by an item
    // that needs attention, and this in turn decides the overall state.
    EXPECT_EQ(report.items[0].state, DeliveryEvaluationState::needsAttention);
    EXPECT_EQ(report.items[0].summary, "Delivery evaluation report structure is invalid.");
    EXPECT_EQ(report.items[0].evidence, (std::vector<std::string>{"duplicate dimension: tools (entries=2)"}));
    EXPECT_EQ(report.items[0].nextAction, "Rebuild the report from the current task artifacts before closeout.");
    EXPECT_EQ(report.items[5].dimension, DeliveryEvaluationDimension::scope);
    EXPECT_EQ(report.items[5].evidence, (std::vector<std::string>{"missing dimension: scope"}));
    EXPECT_EQ(report.overallState(), DeliveryEvaluationState::needsAttention);

    const auto empty = DeliveryEvaluationReport::make(Uuid::random(), {});
    // With no items given, all six dimensions are filled in as missing, so an empty report can
    // never look finished.
    EXPECT_EQ(empty.attentionCount(), 6U);
    EXPECT_EQ(empty.readyCount(), 0U);
}

TEST(DeliveryEvaluationReport, OverallStateByTheFirstRuleThatHolds) {
    struct Row {
        const char* name;
        std::vector<DeliveryEvaluationState> states;
        DeliveryEvaluationState expected;
    };
    using S = DeliveryEvaluationState;
    // Ready takes all six items, and not observed likewise; one ready item among five unobserved
    // ones is already developing. Each row must list six states, since the loop below reads six
    // without checking.
    const std::vector<Row> rows = {
        {"six ready", {S::ready, S::ready, S::ready, S::ready, S::ready, S::ready}, S::ready},
        {"one developing", {S::ready, S::ready, S::ready, S::ready, S::ready, S::developing}, S::developing},
        {"one attention", {S::ready, S::ready, S::needsAttention, S::ready, S::ready, S::ready}, S::needsAttention},
        {"nothing observed",
         {S::notObserved, S::notObserved, S::notObserved, S::notObserved, S::notObserved, S::notObserved},
         S::notObserved},
        {"one ready among unobserved",
         {S::notObserved, S::ready, S::notObserved, S::notObserved, S::notObserved, S::notObserved},
         S::developing},
    };
    for (const auto& row : rows) {
        std::vector<DeliveryEvaluationItem> items;
        for (std::size_t index = 0; index < 6; ++index)
            items.push_back(stateItem(static_cast<DeliveryEvaluationDimension>(index), row.states[index]));
        EXPECT_EQ(DeliveryEvaluationReport::make(Uuid::random(), items).overallState(), row.expected) << row.name;
    }
}

TEST(DeliveryEvaluationReport, JsonReadsSanitizeAndNormalise) {
    const auto report =
        DeliveryEvaluationReport::make(Uuid::random(), itemsInState(DeliveryEvaluationState::developing));
    const auto encoded = json::encode(report);
    // Comparing the dumped text and not the parsed value also fixes the order of the keys.
    EXPECT_EQ(
        encoded["items"][0].dump(),
        R"({"dimension":"tools","state":"developing","summary":"summary","evidence":["line"],"nextAction":"next"})");
    EXPECT_EQ(json::decode<DeliveryEvaluationReport>(encoded), report);

    auto changed = encoded;
    // Evidence is the one key of an item that may be absent; it is read as an empty list.
    changed["items"][1].erase("evidence");
    changed["items"][2]["evidence"] = Json::array({"1", "2", "3", "4", "5", "6"});
    // Removes the last item, so the edits at 1 and 2 keep their places. The decoded report still
    // has six items, with scope filled in as missing.
    changed["items"].erase(5);
    const auto decoded = json::decode<DeliveryEvaluationReport>(changed);
    EXPECT_TRUE(decoded.items[1].evidence.empty());
    EXPECT_EQ(decoded.items[2].evidence.size(), 4U);
    EXPECT_EQ(decoded.items[5].evidence, (std::vector<std::string>{"missing dimension: scope"}));

    // Each of these keys is required: leaving one out fails the whole decode instead of giving the
    // item a default.
    for (const auto* key : {"dimension", "state", "summary", "nextAction"}) {
        auto missing = encoded;
        missing["items"][0].erase(key);
        EXPECT_THROW(json::decode<DeliveryEvaluationReport>(missing), JsonDecodeError) << key;
    }
    auto unknown = encoded;
    // A state the enum does not know is refused as well, and not mapped to some fallback.
    unknown["items"][0]["state"] = "done";
    EXPECT_THROW(json::decode<DeliveryEvaluationReport>(unknown), JsonDecodeError);
    EXPECT_EQ(title(DeliveryEvaluationDimension::alternatives), "Alternatives");
    EXPECT_EQ(label(DeliveryEvaluationState::notObserved), "not observed");
}

}  // namespace
