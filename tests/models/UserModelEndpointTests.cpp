/*
 * Checks user-defined model endpoints: how a base address becomes a chat-completions address, how
 * missing fields are filled in, and how records are written and read, older and partial ones
 * included. make and decoding both derive the backend from the provider, the chat address from the
 * base address and the credential from an environment name, but a value given outright wins. The
 * context window is raised to at least 1 on both paths. A record stored without an id gets one
 * that stays the same across reads.
 */
#include "models/UserModelEndpoint.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

const Uuid knownEndpointID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Holds just the three keys a record cannot do without. Tests add or damage one key at a time, so
// a failure points to that key.
Json minimalRecord() {
    return Json{{"provider", "deepSeek"}, {"displayName", "DeepSeek"}, {"modelID", "deepseek-chat"}};
}

UserModelEndpoint decoded(const Json& record) {
    return json::decode<UserModelEndpoint>(record);
}

}  // namespace

TEST(UserModelEndpoint, NormalisesABaseAddressIntoTheChatCompletionsAddress) {
    // Surrounding blanks and a trailing slash go first. A path ending in the letters v1 then gets
    // only /chat/completions, and other paths get /v1/chat/completions. The check is on the
    // ending, not on a whole path segment: /apiv1 becomes /apiv1/chat/completions, while
    // /compatible-mode becomes /compatible-mode/v1/chat/completions. A query stays behind the
    // extended path, so /api?version=2 becomes /api/v1/chat/completions?version=2.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"http://127.0.0.1:11434", "http://127.0.0.1:11434/v1/chat/completions"},
        {"https://api.example.com/", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1/", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/apiv1", "https://api.example.com/apiv1/chat/completions"},
        {"https://api.example.com/compatible-mode", "https://api.example.com/compatible-mode/v1/chat/completions"},
        {"https://api.example.com/api?version=2", "https://api.example.com/api/v1/chat/completions?version=2"},
        {"http://[::1]:8080", "http://[::1]:8080/v1/chat/completions"},
        {" \n https://api.example.com/v1\t", "https://api.example.com/v1/chat/completions"},
        // Already a chat-completions address: its own text, unchanged.
        {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1/chat/completions/", "https://api.example.com/v1/chat/completions/"},
        {"https://Gateway.example.com/openai/chat/completions", "https://Gateway.example.com/openai/chat/completions"},
        // Nothing to call.
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"   \n", std::nullopt},
        {"not a url", std::nullopt},
        {"api.example.com/v1", std::nullopt},
        {"https://api.example .com/v1", std::nullopt},
        {"https://api.example.com:99999/", std::nullopt},
    };
    // A base that cannot be called gives no address instead of a guess: one without a scheme, one
    // with a space inside the host, or one with port 99999, which is above the highest port,
    // 65535.
    for (const auto& [base, expected] : cases) {
        EXPECT_EQ(UserModelEndpoint::normalizedChatCompletionsURL(base), expected) << base.value_or("<none>");
    }
}

TEST(UserModelEndpoint, InitializerFillsWhatIsNotGiven) {
    const auto endpoint = UserModelEndpoint::make({.id = knownEndpointID,
                                                   .provider = ModelProvider::anthropicClaude,
                                                   .displayName = "Claude",
                                                   .modelID = "claude-sonnet",
                                                   .baseURL = "https://api.example.com",
                                                   .credentialEnv = "ANTHROPIC_API_KEY",
                                                   .contextWindowTokens = 0});
    // No backend was given, so the provider decides: anthropicClaude runs through claudeCode.
    EXPECT_EQ(endpoint.executionBackend, ModelExecutionBackend::claudeCode);
    EXPECT_EQ(endpoint.chatCompletionsURL, "https://api.example.com/v1/chat/completions");
    EXPECT_EQ(endpoint.credentialReference, SecretReference::environment("ANTHROPIC_API_KEY"));
    EXPECT_EQ(endpoint.contextWindowTokens, 1);

    // Here the derived fields are given outright, and neither the base address nor the credential
    // name may override them. The chat address is kept even though it is no URL, because only a
    // derived address is normalised. The context window is the exception: -7 is still raised to 1.
    const auto given = UserModelEndpoint::make({.id = knownEndpointID,
                                                .provider = ModelProvider::anthropicClaude,
                                                .baseURL = "https://api.example.com",
                                                .credentialEnv = "IGNORED",
                                                .executionBackend = ModelExecutionBackend::openAICompatible,
                                                .chatCompletionsURL = "kept as given",
                                                .credentialReference = SecretReference::keychain("s", "a"),
                                                .contextWindowTokens = -7});
    EXPECT_EQ(given.executionBackend, ModelExecutionBackend::openAICompatible);
    EXPECT_EQ(given.chatCompletionsURL, "kept as given");
    EXPECT_EQ(given.credentialReference, SecretReference::keychain("s", "a"));
    EXPECT_EQ(given.contextWindowTokens, 1);

    EXPECT_EQ(UserModelEndpoint::make({.credentialEnv = ""}).credentialReference, SecretReference::environment(""));
    EXPECT_EQ(UserModelEndpoint::make({}).credentialReference, SecretReference::none());
}

TEST(UserModelEndpoint, CredentialEnvReadsAndWritesTheReference) {
    auto endpoint = UserModelEndpoint::make({.credentialReference = SecretReference::keychain("s", "a")});
    // A keychain reference has no variable name to report, so the getter gives nothing although a
    // credential is set.
    EXPECT_EQ(endpoint.credentialEnv(), std::nullopt);
    // Setting a name replaces the whole reference, so the keychain reference held before is gone.
    endpoint.setCredentialEnv("OPENAI_API_KEY");
    EXPECT_EQ(endpoint.credentialReference, SecretReference::environment("OPENAI_API_KEY"));
    EXPECT_EQ(endpoint.credentialEnv(), "OPENAI_API_KEY");
    // Passing no name clears the credential; it does not mean "leave unchanged".
    endpoint.setCredentialEnv(std::nullopt);
    EXPECT_EQ(endpoint.credentialReference, SecretReference::none());
}

TEST(UserModelEndpoint, TargetIdentifierIsTheLowerCaseId) {
    // The id is written in upper case in the JSON form but in lower case here, so the two texts
    // cannot be compared directly.
    EXPECT_EQ(UserModelEndpoint::make({.id = knownEndpointID}).targetID(),
              "custom:e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
}

TEST(UserModelEndpoint, EncodesEveryFieldInOrderAndLeavesOutMissingAddresses) {
    const auto endpoint = UserModelEndpoint::make({.id = knownEndpointID,
                                                   .provider = ModelProvider::openAI,
                                                   .displayName = "GPT",
                                                   .modelID = "gpt-5",
                                                   .baseURL = "https://api.openai.com/v1",
                                                   .credentialEnv = "OPENAI_API_KEY",
                                                   .reasoningEffort = ReasoningEffort::high,
                                                   .contextWindowTokens = 400000,
                                                   .costTier = ModelCostTier::high,
                                                   .latencyTier = ModelLatencyTier::slow,
                                                   .enabled = false,
                                                   .notes = "n"});
    // Comparing the dumped text pins the key order and the exact spelling as well as the values.
    // The nested "_0" under "environment" is part of the stored format, so renaming it would make
    // saved references unreadable.
    EXPECT_EQ(
        json::dump(json::encode(endpoint)),
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","provider":"openAI","executionBackend":"openAICompatible",)"
        R"("displayName":"GPT","modelID":"gpt-5","baseURL":"https://api.openai.com/v1",)"
        R"("chatCompletionsURL":"https://api.openai.com/v1/chat/completions",)"
        R"("credentialReference":{"environment":{"_0":"OPENAI_API_KEY"}},"reasoningEffort":"high",)"
        R"("contextWindowTokens":400000,"costTier":"high","latencyTier":"slow","enabled":false,"notes":"n"})");
    EXPECT_EQ(decoded(json::encode(endpoint)), endpoint);

    const Json bare = json::encode(UserModelEndpoint::make({.id = knownEndpointID}));
    EXPECT_FALSE(bare.contains("baseURL"));
    EXPECT_FALSE(bare.contains("chatCompletionsURL"));
    // Unlike the addresses, a missing credential is still written, as an explicit "none" object.
    EXPECT_EQ(bare["credentialReference"], Json::parse(R"({"none":{}})"));
}

TEST(UserModelEndpoint, PartialRecordDecodesWithDefaults) {
    auto record = minimalRecord();
    record["baseURL"] = "https://api.deepseek.com";
    const auto endpoint = decoded(record);
    // The record names neither a backend nor a chat address; the first follows from the deepSeek
    // provider and the second from the base address set above.
    EXPECT_EQ(endpoint.executionBackend, ModelExecutionBackend::openAICompatible);
    EXPECT_EQ(endpoint.chatCompletionsURL, "https://api.deepseek.com/v1/chat/completions");
    EXPECT_EQ(endpoint.credentialReference, SecretReference::none());
    EXPECT_EQ(endpoint.reasoningEffort, ReasoningEffort::medium);
    EXPECT_EQ(endpoint.contextWindowTokens, 12000);
    EXPECT_EQ(endpoint.costTier, ModelCostTier::medium);
    EXPECT_EQ(endpoint.latencyTier, ModelLatencyTier::balanced);
    EXPECT_TRUE(endpoint.enabled);
    EXPECT_EQ(endpoint.notes, "");

    // A null is as good as a missing key.
    Json nulls = record;
    // The three required keys are not in this list, and neither is baseURL, since the expected
    // chat address is derived from it.
    for (const char* key : {"id", "executionBackend", "chatCompletionsURL", "credentialReference", "credentialEnv",
                            "reasoningEffort", "contextWindowTokens", "costTier", "latencyTier", "enabled", "notes"}) {
        nulls[key] = nullptr;
    }
    EXPECT_EQ(decoded(nulls), endpoint);
}

TEST(UserModelEndpoint, MissingBackendIsTheProvidersOwn) {
    for (const auto& [provider, backend] : {std::pair{"anthropicClaude", ModelExecutionBackend::claudeCode},
                                            std::pair{"localRules", ModelExecutionBackend::deterministicLocal}}) {
        auto record = minimalRecord();
        // Overwrites the deepSeek provider of the minimal record, so the backend has to follow the
        // new one.
        record["provider"] = provider;
        EXPECT_EQ(decoded(record).executionBackend, backend) << provider;
    }
}

TEST(UserModelEndpoint, OlderCredentialEnvStandsInOnlyForAMissingReference) {
    auto older = minimalRecord();
    // Older records hold just a variable name; it is read as an environment reference.
    older["credentialEnv"] = "DEEPSEEK_API_KEY";
    const auto endpoint = decoded(older);
    EXPECT_EQ(endpoint.credentialReference, SecretReference::environment("DEEPSEEK_API_KEY"));
    const Json again = json::encode(endpoint);
    // Saving moves the record to the newer form: the old key disappears and its name lives on
    // inside the reference.
    EXPECT_FALSE(again.contains("credentialEnv"));
    EXPECT_EQ(again["credentialReference"], Json::parse(R"({"environment":{"_0":"DEEPSEEK_API_KEY"}})"));

    auto both = older;
    // With both keys present the reference wins and the older name is ignored.
    both["credentialReference"] = Json::parse(R"({"keychain":{"service":"s","account":"a"}})");
    EXPECT_EQ(decoded(both).credentialReference, SecretReference::keychain("s", "a"));
}

TEST(UserModelEndpoint, ContextWindowIsAtLeastOne) {
    // Too small a value is corrected instead of refused: 0 and -40 both become 1, while 1 and
    // 128000 pass unchanged.
    for (const auto& [stored, expected] :
         {std::pair{Json(0), 1}, std::pair{Json(-40), 1}, std::pair{Json(1), 1}, std::pair{Json(128000), 128000}}) {
        auto record = minimalRecord();
        record["contextWindowTokens"] = stored;
        EXPECT_EQ(decoded(record).contextWindowTokens, expected) << stored;
    }
}

TEST(UserModelEndpoint, RefusesRecordsWithoutRequiredKeysOrWithWrongValues) {
    struct Case {
        const char* key;
        Json value;  // null removes the key
        // The path of the value that failed, which can reach deeper than the key: an environment
        // reference without its name fails at "credentialReference.environment._0".
        const char* failingPath;
    };
    // Several rows are near misses: "openai" and "High" differ from valid names only in case, 1.5
    // is not whole, and 1e300 is whole but far beyond the range of a 64-bit integer. Optional keys
    // are checked as strictly as required ones once they hold a value.
    const Case cases[] = {
        {"provider", nullptr, "provider"},
        {"displayName", nullptr, "displayName"},
        {"modelID", nullptr, "modelID"},
        {"provider", "openai", "provider"},
        {"id", "not-a-uuid", "id"},
        {"executionBackend", 2, "executionBackend"},
        {"baseURL", Json::array(), "baseURL"},
        {"credentialReference", Json::parse(R"({"environment":{}})"), "credentialReference.environment._0"},
        {"credentialEnv", 7, "credentialEnv"},
        {"reasoningEffort", "High", "reasoningEffort"},
        {"contextWindowTokens", 1.5, "contextWindowTokens"},
        {"contextWindowTokens", "12000", "contextWindowTokens"},
        {"contextWindowTokens", 1e300, "contextWindowTokens"},
        {"enabled", "true", "enabled"},
        {"notes", false, "notes"},
    };
    for (const auto& c : cases) {
        auto record = minimalRecord();
        if (c.value.is_null()) {
            record.erase(c.key);
        } else {
            record[c.key] = c.value;
        }
        try {
            decoded(record);
            // ADD_FAILURE records the error and lets the loop go on to the remaining cases, where
            // FAIL would leave the test at once.
            ADD_FAILURE() << "decoded with " << c.key << " = " << c.value.dump();
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.path(), c.failingPath) << error.what();
        }
    }
    // The record itself must be an object; a list or a bare string is refused before any key
    // matters.
    EXPECT_THROW(decoded(Json::array()), JsonDecodeError);
    EXPECT_THROW(decoded("endpoint"), JsonDecodeError);
}

TEST(UserModelEndpoint, FirstFailingKeyInReadingOrderIsReported) {
    Json record = minimalRecord();
    record.erase("provider");
    // The record now has two faults. The provider is read before the latency tier, so its path is
    // the one reported, and changing the reading order would change the message.
    record["latencyTier"] = "slowest";
    try {
        decoded(record);
        FAIL();
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.path(), "provider");
    }
}

TEST(UserModelEndpoint, RecordWithoutIdKeepsOneIdAcrossReads) {
    auto record = minimalRecord();
    record["credentialEnv"] = "DEEPSEEK_API_KEY";
    record["notes"] = "cheap";
    // Passing through text gives the record the form it would have when read from storage.
    const Json stored = Json::parse(json::dump(record));
    const auto first = decoded(stored);
    // Two separate reads must agree, so the id has to come from the record's content; a random id
    // would differ each time and break whatever refers to the endpoint.
    EXPECT_EQ(decoded(stored).id, first.id);
    EXPECT_FALSE(first.id.isNil());
    // Saved again, the record carries that id from then on.
    EXPECT_EQ(decoded(json::encode(first)).id, first.id);

    // A different stored endpoint is a different endpoint.
    auto other = record;
    // A change to the notes alone already yields another id, so editing a record that has no
    // stored id changes its identity.
    other["notes"] = "fast";
    EXPECT_NE(decoded(other).id, first.id);

    auto withID = record;
    // A stored id is taken over the derived one, and its letter case does not matter: this
    // lower-case text equals the id parsed from upper case.
    withID["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
    EXPECT_EQ(decoded(withID).id, knownEndpointID);
}
