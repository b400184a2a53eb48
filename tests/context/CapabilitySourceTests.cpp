/*
 * Checks how the origin of a piece of context, with its rank on a trust scale, is turned into JSON
 * and back. One shared sample starts with both optional fields unset; tests copy it, set what they
 * need, compare the exact encoded text and then compare the decoded object with the original.
 * Reading tolerates a different key order, unknown keys and null in an optional key, but throws
 * JsonDecodeError when a required key is missing, null or of the wrong type.
 */
#include "context/CapabilitySource.hpp"
#include "context/TrustTier.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvarine;

namespace {

// The parsed optional is dereferenced unchecked, so pass only text that parseIso8601 accepts;
// other text is undefined behaviour, not a failed test.
Date at(const char* text) {
    return *parseIso8601(text);
}

CapabilitySource sampleSource() {
    CapabilitySource source;
    source.label = "git diff";
    source.collectedAt = at("2026-03-04T05:06:07Z");
    source.trustTier = TrustTier::gitDiffOrRuntime;
    return source;
}

}  // namespace

TEST(TrustTier, RanksFollowTheScale) {
    const auto tiers = allCases<TrustTier>();
    ASSERT_EQ(tiers.size(), 7u);
    EXPECT_EQ(tiers.front(), TrustTier::currentFileFact);
    EXPECT_EQ(tiers.back(), TrustTier::historicalSession);
    // A rank equals the tier's position in allCases, 0 to 6, so inserting or moving a tier shifts
    // the ranks behind it.
    for (std::size_t index = 0; index < tiers.size(); ++index) EXPECT_EQ(rank(tiers[index]), static_cast<int>(index));
    EXPECT_EQ(enumFromName<TrustTier>("currentFileFact"), TrustTier::currentFileFact);
    EXPECT_EQ(rank(*enumFromName<TrustTier>("historicalSession")), 6);
    EXPECT_EQ(enumString(TrustTier::gitDiffOrRuntime), "gitDiffOrRuntime");
    // Names match exactly: case, underscores and a trailing space all count. Lookup answers a miss
    // with an empty optional, while decoding throws.
    for (const char* text : {"CurrentFileFact", "current_file_fact", "", "currentFileFact ", "localmemory"}) {
        EXPECT_FALSE(enumFromName<TrustTier>(text)) << text;
        EXPECT_THROW(json::decode<TrustTier>(Json(text)), JsonDecodeError) << text;
    }
}

TEST(CapabilitySource, WritesOptionalKeysOnlyWhenPresent) {
    auto source = sampleSource();
    EXPECT_EQ(json::dump(json::encode(source)),
              R"({"label":"git diff","collectedAt":"2026-03-04T05:06:07Z","trustTier":"gitDiffOrRuntime"})");
    // Optional keys take a fixed place between label and collectedAt once set; while unset they
    // are left out instead of written as null.
    source.path = "Sources/App.swift";
    source.command = "git diff --stat";
    EXPECT_EQ(json::dump(json::encode(source)),
              R"({"label":"git diff","path":"Sources/App.swift","command":"git diff --stat",)"
              R"("collectedAt":"2026-03-04T05:06:07Z","trustTier":"gitDiffOrRuntime"})");
    EXPECT_EQ(json::decode<CapabilitySource>(json::encode(source)), source);
}

TEST(CapabilitySource, ReadsNullsAsAbsentAndIgnoresUnknownKeys) {
    // The keys come in a different order from the written one, so this also shows that reading
    // goes by name.
    const auto read = json::decode<CapabilitySource>(json::parse(
        R"({"trustTier":"localMemory","path":null,"extra":[1],"collectedAt":"2026-03-04T05:06:07Z","label":"memory"})"));
    EXPECT_EQ(read.label, "memory");
    EXPECT_FALSE(read.path);
    EXPECT_FALSE(read.command);
    EXPECT_EQ(read.trustTier, TrustTier::localMemory);
    EXPECT_EQ(json::dump(json::encode(read)),
              R"({"label":"memory","collectedAt":"2026-03-04T05:06:07Z","trustTier":"localMemory"})");
}

TEST(CapabilitySource, RefusesMissingOrMistypedKeys) {
    const char* invalid[] = {
        R"({"label":"x","trustTier":"localMemory"})",                                       // no collectedAt
        R"({"label":"x","collectedAt":null,"trustTier":"localMemory"})",                    // null date
        R"({"collectedAt":"2026-03-04T05:06:07Z","trustTier":"localMemory"})",              // no label
        R"({"label":"x","collectedAt":"2026-03-04T05:06:07Z"})",                            // no tier
        R"({"label":"x","collectedAt":"2026-03-04T05:06:07Z","trustTier":"LocalMemory"})",  // unknown tier
        R"({"label":5,"collectedAt":"2026-03-04T05:06:07Z","trustTier":"localMemory"})",    // wrong type
        R"({"label":"x","path":7,"collectedAt":"2026-03-04T05:06:07Z","trustTier":"localMemory"})",
        R"({"label":"x","collectedAt":"yesterday","trustTier":"localMemory"})",
        R"(["label"])",
    };
    for (const char* text : invalid) {
        EXPECT_THROW(json::decode<CapabilitySource>(json::parse(text)), JsonDecodeError) << text;
    }
}

TEST(CapabilitySource, DatesKeepWholeSecondsOnly) {
    auto source = sampleSource();
    // The time becomes 05:06:07.250, but the JSON text ends at 07Z, so the quarter second is lost
    // and the object read back differs from its source.
    source.collectedAt += std::chrono::milliseconds(250);
    const auto read = json::decode<CapabilitySource>(json::encode(source));
    EXPECT_NE(read, source);
    EXPECT_EQ(read.collectedAt, at("2026-03-04T05:06:07Z"));
}
