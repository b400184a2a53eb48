/*
 * Pins three behaviours of ModelTarget: what make does to its input, which fields enter the
 * binding fingerprint, and how the JSON form is written and read. The fingerprint and JSON tests
 * start from compatibleTarget(), which has been through make, and then assign fields directly,
 * bypassing make's cutting, clamping and sorting. So make normalises once, while the fingerprint
 * and the decoder take the fields as they find them, except that the fingerprint sorts the roles.
 * Expected fingerprints are spelled out as plain text and hashed here, so a changed part order or
 * separator gives a different hash.
 */
#include "models/ModelTarget.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace tolvarine;

namespace {

// Written in upper case, which is also how the stored form must spell it; the target's id below
// carries the same digits in lower case as ordinary text.
const Uuid endpointUuid = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Returns a fresh target on each call, so tests can modify it freely. The roles are passed out of
// name order on purpose: later expectations of "chief,reviewer,specialist" rely on make having
// sorted them. availabilityReason stays unset, which the expected key list of the stored form
// depends on.
ModelTarget compatibleTarget() {
    return ModelTarget::make({.id = "custom:e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                              .endpointID = endpointUuid,
                              .provider = ModelProvider::openAI,
                              .backend = ModelExecutionBackend::openAICompatible,
                              .displayName = "OpenAI",
                              .modelID = "gpt-large",
                              .reasoningEffort = ReasoningEffort::high,
                              .contextWindowTokens = 128000,
                              .costTier = ModelCostTier::high,
                              .latencyTier = ModelLatencyTier::slow,
                              .allowedRoles = {AgentRole::specialist, AgentRole::chief, AgentRole::reviewer},
                              .chatCompletionsURL = "https://api.example.com/v1/chat/completions",
                              .credentialReference = SecretReference::environment("OPENAI_API_KEY"),
                              .enabled = true});
}

}  // namespace

TEST(ModelTarget, InitializerCutsTextsByCharacterAndOrdersRolesByName) {
    // 25 + 300 + 6 = 331 characters, well past the 240 at which the model ID and the reason are
    // cut, so a limit applied to the identifier would show.
    const std::string longID = "builtin:openAICompatible:" + std::string(300, 'm') + ":chief";
    // "é" as e and a combining accent: one character, three bytes.
    std::string accented;
    // Gives 200 characters in 600 bytes. A cut at 160 bytes or 160 code points would keep far
    // fewer than 160 characters, so the counts below tell the ways of cutting apart.
    for (int index = 0; index < 200; ++index) accented += "e\xCC\x81";
    // Each argument breaks one rule: the texts are too long (the reason by a single character),
    // the token count is negative, and the roles are unsorted with router given twice.
    const auto target = ModelTarget::make({.id = longID,
                                           .displayName = accented,
                                           .modelID = std::string(300, 'm'),
                                           .contextWindowTokens = -5,
                                           .allowedRoles = {AgentRole::specialist, AgentRole::router, AgentRole::chief,
                                                            AgentRole::router, AgentRole::docsChecker},
                                           .availabilityReason = std::string(241, 'r')});
    EXPECT_EQ(target.id, longID) << "the identifier is never cut";
    EXPECT_EQ(graphemeCount(target.displayName), 160u);
    EXPECT_EQ(target.displayName.size(), 160u * 3);
    EXPECT_EQ(target.modelID, std::string(240, 'm'));
    EXPECT_EQ(target.availabilityReason, std::string(240, 'r'));
    // The window is raised to at least 1: -5 becomes 1, and the second target below shows that 1
    // itself is left alone.
    EXPECT_EQ(target.contextWindowTokens, 1);
    // Five roles go in and four come out: the second router is dropped and the rest are ordered by
    // name.
    EXPECT_EQ(target.allowedRoles,
              (std::vector{AgentRole::chief, AgentRole::docsChecker, AgentRole::router, AgentRole::specialist}));

    // The surrounding spaces must survive, since the identifier is not trimmed either. A reason
    // that was not given stays absent instead of becoming an empty text.
    const auto plain = ModelTarget::make({.id = " kept ", .contextWindowTokens = 1});
    EXPECT_EQ(plain.id, " kept ");
    EXPECT_EQ(plain.contextWindowTokens, 1);
    EXPECT_FALSE(plain.availabilityReason);
}

TEST(ModelTarget, EffectiveModelIDLeavesRuntimeDefaultsToTheRuntime) {
    // White space is trimmed before the comparison, so "  runtime-default\n" still counts as a
    // default, and a blank ID yields no value. The match is on the whole text and on letter case:
    // "Runtime-Default" and "runtime-default-2" are ordinary model IDs.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"runtime-default", std::nullopt},
        {"installed-codex-runtime", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"  runtime-default\n", std::nullopt},
        {"\tinstalled-codex-runtime ", std::nullopt},
        {"  gpt-5-codex \n", "gpt-5-codex"},
        {"Runtime-Default", "Runtime-Default"},
        {"runtime-default-2", "runtime-default-2"},
    };
    for (const auto& [modelID, expected] : cases) {
        // The ID is quoted in the failure message because several cases differ only in white
        // space.
        EXPECT_EQ(ModelTarget::make({.modelID = modelID}).effectiveModelID(), expected) << '"' << modelID << '"';
    }
}

TEST(ModelTarget, BindingFingerprintHashesTheTwelveExecutionParts) {
    // The parts stand one per line in a fixed order with no newline at the end: id, provider,
    // backend, model ID, effort, window, cost, latency, roles joined by commas, URL, credential,
    // enabled flag.
    const std::string expected =
        "custom:e621e1f8-c36c-495a-93fc-0c247a3e6e5f\nopenAI\nopenAICompatible\ngpt-large\nhigh\n128000\nhigh\nslow\n"
        "chief,reviewer,specialist\nhttps://api.example.com/v1/chat/completions\nenvironment:OPENAI_API_KEY\ntrue";
    EXPECT_EQ(compatibleTarget().bindingFingerprint(), sha256Hex(expected));

    auto keychain = compatibleTarget();
    keychain.credentialReference = SecretReference::keychain("com.tolvarine.model-endpoint", "account-1");
    // A missing URL leaves an empty line in the hashed text, so the credential and the flag keep
    // their positions.
    keychain.chatCompletionsURL.reset();
    keychain.enabled = false;
    const std::string keychainExpected =
        "custom:e621e1f8-c36c-495a-93fc-0c247a3e6e5f\nopenAI\nopenAICompatible\ngpt-large\nhigh\n128000\nhigh\nslow\n"
        "chief,reviewer,specialist\n\nkeychain:com.tolvarine.model-endpoint:account-1\nfalse";
    EXPECT_EQ(keychain.bindingFingerprint(), sha256Hex(keychainExpected));

    // A stored target is read as stored; its roles are sorted for the fingerprint, duplicates kept.
    auto stored = compatibleTarget();
    // Assigned after make, so the duplicate chief is still there when the fingerprint is taken.
    stored.allowedRoles = {AgentRole::specialist, AgentRole::chief, AgentRole::chief};
    std::string storedExpected = expected;
    // 25 is the length of the replaced role list: 5 + 1 + 8 + 1 + 10.
    storedExpected.replace(storedExpected.find("chief,reviewer,specialist"), 25, "chief,chief,specialist");
    EXPECT_EQ(stored.bindingFingerprint(), sha256Hex(storedExpected));

    auto none = compatibleTarget();
    none.credentialReference = SecretReference::none();
    // Keeps the text up to and including the newline after the URL, then adds the last two parts.
    // A reference without a credential is the bare word "none", with no colon.
    EXPECT_EQ(none.bindingFingerprint(), sha256Hex(expected.substr(0, expected.rfind("environment:")) + "none\ntrue"));
}

TEST(ModelTarget, BindingFingerprintFollowsOnlyWhatMattersForExecution) {
    const auto base = compatibleTarget();
    const std::pair<const char*, std::function<void(ModelTarget&)>> unchanged[] = {
        {"displayName", [](ModelTarget& t) { t.displayName = "Renamed"; }},
        {"endpointID", [](ModelTarget& t) { t.endpointID.reset(); }},
        {"availabilityReason", [](ModelTarget& t) { t.availabilityReason = "custom-model-disabled"; }},
        {"role order",
         [](ModelTarget& t) {
             t.allowedRoles = {AgentRole::specialist, AgentRole::reviewer, AgentRole::chief};
         }},
    };
    for (const auto& [what, change] : unchanged) {
        // A new copy for each entry, so the changes do not add up and a failure belongs to the one
        // field named in the message.
        auto target = base;
        change(target);
        EXPECT_EQ(target.bindingFingerprint(), base.bindingFingerprint()) << what;
    }
    // Thirteen changes for twelve parts, because the credential is tried twice: once with another
    // variable name and once with another kind.
    const std::pair<const char*, std::function<void(ModelTarget&)>> changed[] = {
        {"id", [](ModelTarget& t) { t.id = "custom:other"; }},
        {"provider", [](ModelTarget& t) { t.provider = ModelProvider::deepSeek; }},
        {"backend", [](ModelTarget& t) { t.backend = ModelExecutionBackend::claudeCode; }},
        {"modelID", [](ModelTarget& t) { t.modelID = "gpt-small"; }},
        {"reasoningEffort", [](ModelTarget& t) { t.reasoningEffort = ReasoningEffort::low; }},
        {"contextWindowTokens", [](ModelTarget& t) { t.contextWindowTokens = 64000; }},
        {"costTier", [](ModelTarget& t) { t.costTier = ModelCostTier::low; }},
        {"latencyTier", [](ModelTarget& t) { t.latencyTier = ModelLatencyTier::fast; }},
        {"allowedRoles", [](ModelTarget& t) { t.allowedRoles.pop_back(); }},
        {"chatCompletionsURL",
         [](ModelTarget& t) { t.chatCompletionsURL = "https://other.example.com/v1/chat/completions"; }},
        {"credential name", [](ModelTarget& t) { t.credentialReference = SecretReference::environment("OTHER_KEY"); }},
        {"credential kind", [](ModelTarget& t) { t.credentialReference = SecretReference::none(); }},
        {"enabled", [](ModelTarget& t) { t.enabled = false; }},
    };
    for (const auto& [what, change] : changed) {
        auto target = base;
        change(target);
        EXPECT_NE(target.bindingFingerprint(), base.bindingFingerprint()) << what;
    }
}

TEST(ModelTarget, StoredFormWritesFieldNamesAndReadsValuesAsStored) {
    const auto full = compatibleTarget();
    const Json written = json::encode(full);
    std::vector<std::string> keys;
    // The keys are compared as an ordered list, and that list is not alphabetical, so encoding
    // must keep the order in which the fields were written.
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "endpointID", "provider", "backend", "displayName", "modelID",
                                              "reasoningEffort", "contextWindowTokens", "costTier", "latencyTier",
                                              "allowedRoles", "chatCompletionsURL", "credentialReference", "enabled"}));
    EXPECT_EQ(written["endpointID"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(written["allowedRoles"], (Json{"chief", "reviewer", "specialist"}));
    // The kind of credential is the key and its value sits under "_0":
    // {"environment":{"_0":"OPENAI_API_KEY"}}. Only the variable's name is stored.
    EXPECT_EQ(written["credentialReference"], (Json{{"environment", {{"_0", "OPENAI_API_KEY"}}}}));
    EXPECT_EQ(json::decode<ModelTarget>(written), full);

    auto disabled = full;
    disabled.endpointID.reset();
    disabled.chatCompletionsURL.reset();
    disabled.enabled = false;
    disabled.availabilityReason = "custom-model-disabled";
    const Json disabledForm = json::encode(disabled);
    // Unset optional fields are left out of the record, not written as null.
    EXPECT_FALSE(disabledForm.contains("endpointID"));
    EXPECT_FALSE(disabledForm.contains("chatCompletionsURL"));
    EXPECT_EQ(disabledForm["availabilityReason"], "custom-model-disabled");
    EXPECT_EQ(json::decode<ModelTarget>(disabledForm), disabled);

    // What was stored is what comes back: the initializer's rules are not applied again.
    Json raw = written;
    // These edits give values that make would have changed: a window below 1, unsorted roles with
    // a duplicate, and a name of 300 characters where make keeps 160.
    raw["contextWindowTokens"] = 0;
    raw["allowedRoles"] = Json{"specialist", "chief", "chief"};
    raw["displayName"] = std::string(300, 'd');
    // Unlike the encoder, which omits the key, the record may hold an explicit null; it reads as
    // an absent URL.
    raw["chatCompletionsURL"] = nullptr;
    const auto asStored = json::decode<ModelTarget>(raw);
    EXPECT_EQ(asStored.contextWindowTokens, 0);
    EXPECT_EQ(asStored.allowedRoles, (std::vector{AgentRole::specialist, AgentRole::chief, AgentRole::chief}));
    EXPECT_EQ(asStored.displayName.size(), 300u);
    EXPECT_FALSE(asStored.chatCompletionsURL);
}

TEST(ModelTarget, StoredFormFailsWithoutARequiredKeyOrWithAWrongValue) {
    const Json written = json::encode(compatibleTarget());
    // The three optional fields are not listed: endpointID, chatCompletionsURL and
    // availabilityReason. The others are required when decoding, even though make can be called
    // without many of them.
    for (const char* key :
         {"id", "provider", "backend", "displayName", "modelID", "reasoningEffort", "contextWindowTokens", "costTier",
          "latencyTier", "allowedRoles", "credentialReference", "enabled"}) {
        Json record = written;
        record.erase(key);
        EXPECT_THROW(json::decode<ModelTarget>(record), JsonDecodeError) << key;
    }
    // Covers a wrong letter case, an unknown role after a valid one, a number given as text, a
    // number in place of a flag, and malformed optional fields, which may be absent but not wrong.
    const std::pair<const char*, Json> wrong[] = {
        {"backend", "OpenAICompatible"},  {"allowedRoles", Json{"chief", "owner"}},
        {"contextWindowTokens", "12000"}, {"enabled", 1},
        {"endpointID", "not-a-uuid"},     {"availabilityReason", 7},
    };
    for (const auto& [key, value] : wrong) {
        Json record = written;
        record[key] = value;
        // Catches by hand instead of using EXPECT_THROW because the error's path has to be
        // inspected.
        try {
            (void)json::decode<ModelTarget>(record);
            ADD_FAILURE() << key << " decoded";
        } catch (const JsonDecodeError& error) {
            // Only the start of the path is compared, which leaves room for a path that goes on
            // below the key, for instance to the second role.
            EXPECT_TRUE(error.path().starts_with(key)) << error.what();
        }
    }
}
