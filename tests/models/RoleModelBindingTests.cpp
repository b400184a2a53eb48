/*
 * Checks the record that ties a role to a chosen model target, or to automatic choice when it has
 * no target. make trims the target and turns a blank one into none, whereas decoding keeps the
 * stored text untouched. A missing target is left out of the JSON and read back as automatic.
 */
#include "models/RoleModelBinding.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

const Uuid knownBindingID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const Date knownBindingTime = dateFromUnixSeconds(1'772'355'600);  // 2026-03-01T09:00:00Z

}  // namespace

TEST(RoleModelBinding, InitializerTrimsTheTargetAndTakesBlankAsAutomatic) {
    // Trimming also covers Unicode blanks: a no-break space followed by a line separator counts as
    // blank. Spaces inside an identifier stay, as in "gpt 5".
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"  \n\t\r\n ", std::nullopt},
        {"\u00a0\u2028", std::nullopt},
        {"  custom:e621e1f8-c36c-495a-93fc-0c247a3e6e5f \n", "custom:e621e1f8-c36c-495a-93fc-0c247a3e6e5f"},
        {"builtin:codexCLI:gpt 5:planner", "builtin:codexCLI:gpt 5:planner"},
    };
    for (const auto& [given, expected] : cases) {
        const auto binding = RoleModelBinding::make(knownBindingID, AgentRole::reviewer, given, knownBindingTime);
        EXPECT_EQ(binding.targetID, expected) << given.value_or("<none>");
        EXPECT_EQ(binding.isAutomatic(), !expected.has_value());
        EXPECT_EQ(binding.id, knownBindingID);
        EXPECT_EQ(binding.role, AgentRole::reviewer);
        EXPECT_EQ(binding.updatedAt, knownBindingTime);
    }
}

TEST(RoleModelBinding, JsonFormLeavesOutAMissingTargetAndRoundTrips) {
    // The lone space is trimmed to nothing, so the encoded record below has no targetID key.
    const auto automatic = RoleModelBinding::make(knownBindingID, AgentRole::docsChecker, " ", knownBindingTime);
    EXPECT_EQ(json::encode(automatic), (Json{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                             {"role", "docsChecker"},
                                             {"updatedAt", "2026-03-01T09:00:00Z"}}));
    EXPECT_EQ(json::decode<RoleModelBinding>(json::encode(automatic)), automatic);

    const auto chosen =
        RoleModelBinding::make(knownBindingID, AgentRole::releaseChecker, "custom:abc", knownBindingTime);
    EXPECT_EQ(json::encode(chosen).at("targetID"), "custom:abc");
    EXPECT_EQ(json::decode<RoleModelBinding>(json::encode(chosen)), chosen);
}

TEST(RoleModelBinding, DecodingTakesValuesAsStoredAndRequiresTheOtherKeys) {
    const Json stored{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                      {"role", "reviewer"},
                      {"targetID", "  padded  "},
                      {"updatedAt", "2026-03-01T09:00:00Z"}};
    // make would have stripped these spaces; a decoded binding can therefore hold a target that
    // differs from the trimmed identifier.
    EXPECT_EQ(json::decode<RoleModelBinding>(stored).targetID, "  padded  ");

    auto nullTarget = stored;
    // An explicit null reads the same as an absent key.
    nullTarget["targetID"] = nullptr;
    EXPECT_TRUE(json::decode<RoleModelBinding>(nullTarget).isAutomatic());

    for (const auto* key : {"id", "role", "updatedAt"}) {
        auto missing = stored;
        missing.erase(key);
        EXPECT_THROW(json::decode<RoleModelBinding>(missing), JsonDecodeError) << key;
    }
    auto unknownRole = stored;
    unknownRole["role"] = "janitor";
    EXPECT_ANY_THROW(json::decode<RoleModelBinding>(unknownRole));
    auto numericTarget = stored;
    // The target is optional, but a value of the wrong type is still an error and does not fall
    // back to automatic.
    numericTarget["targetID"] = 7;
    EXPECT_THROW(json::decode<RoleModelBinding>(numericTarget), JsonDecodeError);
}
