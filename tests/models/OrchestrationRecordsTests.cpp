/*
 * Pins the JSON form of model routes and orchestration jobs: which keys are written, in what
 * order, and how decoding reports a bad record. The records come from a default-constructed
 * NativeOrchestratorAdapter, so the expectations also depend on what it picks for each role. Each
 * test encodes a good record, then damages copies of it and compares the decoder's message as
 * text.
 */
#include "models/ModelRoute.hpp"
#include "models/NativeOrchestratorAdapter.hpp"
#include "models/OrchestrationJob.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

// Turns both outcomes into a string, with "decoded" standing for success, so one comparison covers
// either. Only JsonDecodeError is caught; another exception type would escape and fail the test.
template <typename T>
std::string decodeError(const Json& record) {
    try {
        json::decode<T>(record);
    } catch (const JsonDecodeError& error) {
        return error.what();
    }
    return "decoded";
}

// Keys come out in the object's own iteration order, so comparing with a literal vector checks the
// writing order as well as the names.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

}  // namespace

TEST(ModelRoute, JsonWritesEveryKeyInOrderAndReadsItBack) {
    const auto user = UserModelEndpoint::make({.id = Uuid::random(),
                                               .provider = ModelProvider::mistral,
                                               .displayName = "Mine",
                                               .modelID = "mine",
                                               .baseURL = "https://api.example.com"});
    const auto route = NativeOrchestratorAdapter().route(AgentRole::chief, {user});
    const Json encoded = json::encode(route);
    EXPECT_EQ(keys(encoded), (std::vector<std::string>{"role", "provider", "displayName", "modelID", "reasoningEffort",
                                                       "costTier", "latencyTier", "toolPolicy", "requiredEnvironment",
                                                       "fallbackModels", "rationale"}));
    EXPECT_EQ(encoded["role"], "chief");
    EXPECT_EQ(encoded["toolPolicy"], "readOnlyContext");
    // The user's endpoint sits at index 3, behind three other fallbacks, and has the same form as
    // when it is encoded alone.
    EXPECT_EQ(encoded["fallbackModels"][3], json::encode(user));
    EXPECT_EQ(json::decode<ModelRoute>(encoded), route);

    // Empty lists are still written.
    const Json router = json::encode(NativeOrchestratorAdapter().route(AgentRole::router, {}));
    EXPECT_EQ(router["requiredEnvironment"], Json::array());
}

TEST(ModelRoute, EveryKeyIsRequiredButFallbacksAreReadTolerantly) {
    const Json encoded = json::encode(NativeOrchestratorAdapter().route(AgentRole::planner, {}));
    for (const auto& key : keys(encoded)) {
        Json missing = encoded;
        missing.erase(key);
        EXPECT_EQ(decodeError<ModelRoute>(missing), key + ": missing key");
    }
    Json wrong = encoded;
    wrong["requiredEnvironment"] = "ANTHROPIC_API_KEY";
    EXPECT_EQ(decodeError<ModelRoute>(wrong), "requiredEnvironment: expected an array");
    wrong = encoded;
    // Differs from "readOnlyContext" only in its first letter, so enum names must match case
    // exactly.
    wrong["toolPolicy"] = "ReadOnlyContext";
    EXPECT_NE(decodeError<ModelRoute>(wrong), "decoded");

    // An older fallback record with only its required keys.
    Json partial = encoded;
    // No executionBackend is given, so it is filled in from the provider: anthropicClaude leads to
    // claudeCode.
    partial["fallbackModels"] =
        Json::array({{{"provider", "anthropicClaude"}, {"displayName", "Old"}, {"modelID", "claude-old"}}});
    const auto route = json::decode<ModelRoute>(partial);
    ASSERT_EQ(route.fallbackModels.size(), 1u);
    EXPECT_EQ(route.fallbackModels[0].executionBackend, ModelExecutionBackend::claudeCode);

    // For a nested record the message carries the list index and the key, not just the key.
    partial["fallbackModels"][0].erase("modelID");
    EXPECT_EQ(decodeError<ModelRoute>(partial), "fallbackModels[0].modelID: missing key");
}

TEST(OrchestrationJob, JsonRoundTripsAndRequiresEveryKey) {
    TaskRun task;
    task.title = "T";
    task.projectPath = "P";
    const auto job = NativeOrchestratorAdapter().job(AgentRole::reviewer, task, nullptr);
    const Json encoded = json::encode(job);
    EXPECT_EQ(keys(encoded),
              (std::vector<std::string>{"id", "role", "provider", "modelID", "prompt", "environmentRequirements"}));
    EXPECT_EQ(encoded["id"], job.id.text());
    EXPECT_EQ(encoded["environmentRequirements"], Json::array({"ANTHROPIC_API_KEY"}));
    EXPECT_EQ(json::decode<OrchestrationJob>(encoded), job);

    for (const auto& key : keys(encoded)) {
        Json missing = encoded;
        // Each pass damages a fresh copy, so exactly one key is absent and the message must name
        // it.
        missing.erase(key);
        EXPECT_EQ(decodeError<OrchestrationJob>(missing), key + ": missing key");
    }
    Json wrong = encoded;
    wrong["id"] = "not-a-uuid";
    EXPECT_NE(decodeError<OrchestrationJob>(wrong), "decoded");
}
