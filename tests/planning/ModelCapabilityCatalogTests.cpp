/*
 * Checks how model routes and their fallback endpoints become capability profiles, and how the
 * catalog gathers those into one list. A route is judged by its provider and the environment
 * variables it needs, an endpoint by its backend, its credential and its address. Credentials are
 * looked up through a function over an in-memory keychain, which the tests can lock or replace by
 * one that throws. The assembled list adds four local baselines, drops repeated ids and is sorted
 * by id.
 */
#include "InMemoryKeychainStore.hpp"
#include "RepeatedText.hpp"

#include "planning/ModelCapabilityCatalog.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using Environment = std::map<std::string, std::string>;

// Passing {} for the tool policy, as several cases below do, gives the enum's zero value and not
// the default argument. The display name is built from the model id, so a test can tell which of
// two like routes survived.
ModelRoute routeOf(AgentRole role, ModelProvider provider, std::string modelID,
                   ModelToolPolicy toolPolicy = ModelToolPolicy::readOnlyContext,
                   std::vector<std::string> requiredEnvironment = {}) {
    return ModelRoute{.role = role,
                      .provider = provider,
                      .displayName = modelID + " display",
                      .modelID = modelID,
                      .reasoningEffort = ReasoningEffort::high,
                      .costTier = ModelCostTier::medium,
                      .latencyTier = ModelLatencyTier::balanced,
                      .toolPolicy = toolPolicy,
                      .requiredEnvironment = std::move(requiredEnvironment),
                      .rationale = "why"};
}

// The provider and model are fixed, so profile ids of these endpoints differ by role and by the
// random endpoint id alone.
UserModelEndpoint endpointOf(ModelExecutionBackend backend, SecretReference credential,
                             std::optional<std::string> url = "https://api.example.com/v1/chat/completions",
                             bool enabled = true) {
    auto endpoint = UserModelEndpoint::make({.id = Uuid::random(),
                                             .provider = ModelProvider::openRouterCompatible,
                                             .displayName = "Gateway",
                                             .modelID = "gw-1",
                                             .executionBackend = backend,
                                             .chatCompletionsURL = std::move(url),
                                             .credentialReference = std::move(credential),
                                             .contextWindowTokens = 64'000,
                                             .enabled = enabled});
    return endpoint;
}

// The order of the members matters: the lookup is built from the keychain, which must be
// initialised first. Both refer to the same store, so items saved or a lock set later are seen by
// the lookup.
struct CatalogKeyring {
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    CredentialAvailability availability = credentialAvailability(keychain);
};

// The baselines are there even with no route at all, so a plan has local profiles to fall back on
// without network or credentials.
TEST(ModelCapabilityCatalog, WithoutRoutesOnlyTheFourBaselinesRemain) {
    const auto profiles = ModelCapabilityCatalog().profiles({}, {}, CatalogKeyring().availability);
    std::vector<std::string> ids;
    for (const auto& profile : profiles) ids.push_back(profile.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"local-rules:goal-plan:chief", "local-rules:goal-plan:planner",
                                             "local-rules:goal-plan:reviewer", "local-rules:goal-plan:specialist"}));
    // The list is sorted by id, and chief comes first among the four.
    const auto& chief = profiles.front();
    EXPECT_EQ(chief.targetID, "builtin:deterministicLocal:tolvarine-goal-plan-v1:chief");
    EXPECT_EQ(chief.adapter, ExecutionAdapter::nativeOrchestrator);
    EXPECT_EQ(chief.sandboxModes, (std::vector{SandboxMode::readOnly, SandboxMode::workspaceWrite}));
    EXPECT_EQ(chief.costTier, ModelCostTier::freeLocal);
    EXPECT_TRUE(chief.available);
    EXPECT_FALSE(chief.requiresNetwork);
}

// The id, the context window and the roles follow one rule for all cases; availability, network
// and adapter are spelled out per case because they depend on the provider.
TEST(ModelCapabilityCatalog, RouteProfilesJudgeVariablesNetworkAndSandboxByProvider) {
    struct Case {
        const char* name;
        ModelRoute route;
        Environment environment;
        bool available;
        bool requiresNetwork;
        ExecutionAdapter adapter;
    };
    // Codex and Claude stay available although their variable is unset, and count as needing no
    // network. For OpenAI the variable decides, and one that is set but empty counts as missing.
    const Case cases[] = {
        {"codex without its variable",
         routeOf(AgentRole::implementer, ModelProvider::delegatedCodex, "gpt-5", ModelToolPolicy::repoWrite,
                 {"OPENAI_API_KEY"}),
         {},
         true,
         false,
         ExecutionAdapter::codexAppServer},
        {"claude without its variable",
         routeOf(AgentRole::reviewer, ModelProvider::anthropicClaude, "opus", {}, {"ANTHROPIC_API_KEY"}),
         {},
         true,
         false,
         ExecutionAdapter::claudeCode},
        {"openai with its variable",
         routeOf(AgentRole::planner, ModelProvider::openAI, "gpt-5", {}, {"OPENAI_API_KEY"}),
         {{"OPENAI_API_KEY", "sk"}},
         true,
         true,
         ExecutionAdapter::nativeOrchestrator},
        {"openai with an empty variable",
         routeOf(AgentRole::planner, ModelProvider::openAI, "gpt-5", {}, {"OPENAI_API_KEY"}),
         {{"OPENAI_API_KEY", ""}},
         false,
         true,
         ExecutionAdapter::nativeOrchestrator},
        {"ollama",
         routeOf(AgentRole::specialist, ModelProvider::localOllamaCompatible, "llama"),
         {},
         true,
         false,
         ExecutionAdapter::nativeOrchestrator},
        {"local command",
         routeOf(AgentRole::docsChecker, ModelProvider::localCommand, "script"),
         {},
         true,
         false,
         ExecutionAdapter::harness},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto profile = ModelCapabilityProfile::forRoute(c.route, c.environment);
        EXPECT_EQ(profile.id, enumString(c.route.provider) + ":" + c.route.modelID + ":" + enumString(c.route.role));
        EXPECT_EQ(profile.available, c.available);
        EXPECT_EQ(profile.availabilityReason,
                  c.available ? std::nullopt : std::optional<std::string>("missing-environment-reference"));
        EXPECT_EQ(profile.requiresNetwork, c.requiresNetwork);
        EXPECT_EQ(profile.adapter, c.adapter);
        // These routes state no window of their own, so the same figure is expected for all
        // providers.
        EXPECT_EQ(profile.contextWindowTokens, 12000);
        EXPECT_EQ(profile.roles, std::vector{c.route.role});
        // A route that writes to the repository loses the read-only mode, since its work could not
        // be done there; other policies keep both modes.
        const auto expectedModes = c.route.toolPolicy == ModelToolPolicy::repoWrite
                                       ? std::vector{SandboxMode::workspaceWrite}
                                       : std::vector{SandboxMode::readOnly, SandboxMode::workspaceWrite};
        EXPECT_EQ(profile.sandboxModes, expectedModes);
    }
    // The target names the execution backend, codexAppServer, where the profile id names the
    // provider, delegatedCodex.
    EXPECT_EQ(ModelCapabilityProfile::forRoute(cases[0].route, {}).targetID,
              "builtin:codexAppServer:gpt-5:implementer");
}

TEST(ModelCapabilityCatalog, FallbackEndpointsAreJudgedByTheirBackendCredentialAndAddress) {
    CatalogKeyring keyring;
    // Only "found" is stored. The case asking for "gone" uses the same service, so the account
    // name alone makes the difference.
    keyring.keychain->save("sk-found", "com.tolvarine.model-endpoint", "found");
    // The role and tool policy of the resulting profile come from this route, while provider,
    // model, window and target come from the endpoint.
    const auto route = routeOf(AgentRole::planner, ModelProvider::openAI, "gpt-5");
    const auto compatible = ModelExecutionBackend::openAICompatible;
    struct Case {
        const char* name;
        UserModelEndpoint endpoint;
        bool available;
        std::optional<std::string> reason;
        bool requiresNetwork;
    };
    // When an endpoint is both disabled and without its credential, the missing credential is the
    // reason given; "disabled" appears once the credential is no obstacle. The host is compared
    // without regard to case, so LOCALHOST needs no network, while an address that cannot be
    // parsed is assumed to need it. The Claude and Codex backends ignore the credential: theirs
    // are unresolvable here and the endpoints are still available.
    const Case cases[] = {
        {"variable set", endpointOf(compatible, SecretReference::environment("GW_KEY")), true, std::nullopt, true},
        {"variable unset", endpointOf(compatible, SecretReference::environment("UNSET_KEY")), false,
         "missing-environment-reference", true},
        {"keyring item found",
         endpointOf(compatible, SecretReference::keychain("com.tolvarine.model-endpoint", "found")), true, std::nullopt,
         true},
        {"keyring item missing",
         endpointOf(compatible, SecretReference::keychain("com.tolvarine.model-endpoint", "gone")), false,
         "missing-environment-reference", true},
        {"disabled and missing", endpointOf(compatible, SecretReference::environment("UNSET_KEY"), std::nullopt, false),
         false, "missing-environment-reference", true},
        {"disabled", endpointOf(compatible, SecretReference::none(), std::nullopt, false), false, "disabled", true},
        {"loopback in capitals", endpointOf(compatible, SecretReference::none(), "http://LOCALHOST:11434/v1"), true,
         std::nullopt, false},
        {"unparsable address", endpointOf(compatible, SecretReference::none(), "not a url"), true, std::nullopt, true},
        {"claude code", endpointOf(ModelExecutionBackend::claudeCode, SecretReference::environment("UNSET_KEY")), true,
         std::nullopt, false},
        {"codex", endpointOf(ModelExecutionBackend::codexAppServer, SecretReference::keychain("x", "y")), true,
         std::nullopt, false},
    };
    const Environment environment{{"GW_KEY", "sk"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto profile =
            ModelCapabilityCatalog::fallbackProfile(route, c.endpoint, environment, keyring.availability);
        // The endpoint's own id closes the profile id, so two endpoints with the same model under
        // one role stay apart.
        EXPECT_EQ(profile.id, "openRouterCompatible:gw-1:planner:" + c.endpoint.id.text());
        EXPECT_EQ(profile.targetID, c.endpoint.targetID());
        EXPECT_EQ(profile.available, c.available);
        EXPECT_EQ(profile.availabilityReason, c.reason);
        EXPECT_EQ(profile.requiresNetwork, c.requiresNetwork);
        EXPECT_EQ(profile.contextWindowTokens, 64'000);
        EXPECT_EQ(profile.toolPolicy, route.toolPolicy);
    }

    // A locked keyring, or a lookup that throws, counts as a missing credential.
    keyring.keychain->setLocked(true);
    // The same reference was available in the table above, so the lock alone accounts for the
    // change.
    const auto locked = endpointOf(compatible, SecretReference::keychain("com.tolvarine.model-endpoint", "found"));
    EXPECT_FALSE(ModelCapabilityCatalog::fallbackProfile(route, locked, {}, keyring.availability).available);
    // The exception has to be caught inside fallbackProfile; if it got out, the test would fail
    // instead of seeing an unavailable profile.
    const CredentialAvailability throwing = [](const SecretReference&) -> bool { throw std::runtime_error("dbus"); };
    EXPECT_FALSE(ModelCapabilityCatalog::fallbackProfile(route, locked, {}, throwing).available);

    auto negative = endpointOf(ModelExecutionBackend::codexAppServer, SecretReference::none());
    // Set on the finished endpoint, after make has run, so the negative window does reach
    // fallbackProfile, which has to raise it to 0 itself.
    negative.contextWindowTokens = -5;
    EXPECT_EQ(ModelCapabilityCatalog::fallbackProfile(route, negative, {}, throwing).contextWindowTokens, 0);
}

// Duplicates are settled by id before anything else is compared, so the order in which routes are
// passed decides which one is kept.
TEST(ModelCapabilityCatalog, AssemblyKeepsTheFirstOfEachIdAndSortsById) {
    auto first = routeOf(AgentRole::reviewer, ModelProvider::openAI, "gpt-5");
    auto twin = first;
    // The display name is not part of the id. The twin therefore collides with the first route,
    // and the surviving name shows which was kept.
    twin.displayName = "Second";
    const auto shared = endpointOf(ModelExecutionBackend::codexAppServer, SecretReference::none());
    first.fallbackModels = {shared};
    auto planner = routeOf(AgentRole::planner, ModelProvider::localRules, "tolvarine-goal-plan-v1");
    // Sharing one endpoint between reviewer and planner gives ids that differ in the role, so
    // neither profile is dropped as a duplicate.
    planner.fallbackModels = {shared};
    const auto profiles = ModelCapabilityCatalog().profiles({first, twin, planner}, {}, CatalogKeyring().availability);

    std::vector<std::string> ids;
    for (const auto& profile : profiles) ids.push_back(profile.id);
    EXPECT_TRUE(std::ranges::is_sorted(ids));
    EXPECT_EQ(std::ranges::count(ids, "openAI:gpt-5:reviewer"), 1);
    EXPECT_EQ(std::ranges::find(profiles, "openAI:gpt-5:reviewer", &ModelCapabilityProfile::id)->displayName,
              "gpt-5 display");
    // The same endpoint under two roles: two profiles, one target.
    std::vector<const ModelCapabilityProfile*> endpointProfiles;
    // The pointers refer into `profiles`, which is const and outlives them, so they stay valid.
    for (const auto& profile : profiles) {
        if (profile.targetID == shared.targetID()) endpointProfiles.push_back(&profile);
    }
    ASSERT_EQ(endpointProfiles.size(), 2U);
    EXPECT_NE(endpointProfiles[0]->id, endpointProfiles[1]->id);
    // Two routes (the twin dropped), two endpoint profiles, four baselines.
    EXPECT_EQ(profiles.size(), 2U + 2U + 4U);
}

// Contrasts the two ways to get a profile: make cleans its input, while reading JSON takes the
// values as they were written.
TEST(ModelCapabilityCatalog, MakeNormalisesAndJsonReadsValuesAsStored) {
    const auto profile = ModelCapabilityProfile::make(
        {.id = "p",
         .roles = {AgentRole::specialist, AgentRole::chief, AgentRole::docsChecker, AgentRole::chief},
         .contextWindowTokens = -1,
         .sandboxModes = {SandboxMode::workspaceWrite, SandboxMode::readOnly, SandboxMode::dangerFullAccess},
         .availabilityReason = repeated("r", 300)});
    // No target was given, so make uses the profile's id. It also sorts the roles and drops the
    // second chief, sorts the sandbox modes, lifts the window from -1 to 0 and cuts the reason
    // from 300 to 200 characters.
    EXPECT_EQ(profile.targetID, "p");
    EXPECT_EQ(profile.roles, (std::vector{AgentRole::chief, AgentRole::docsChecker, AgentRole::specialist}));
    EXPECT_EQ(profile.sandboxModes,
              (std::vector{SandboxMode::dangerFullAccess, SandboxMode::readOnly, SandboxMode::workspaceWrite}));
    EXPECT_EQ(profile.contextWindowTokens, 0);
    EXPECT_EQ(profile.availabilityReason, repeated("r", 200));

    auto document = json::encode(profile);
    EXPECT_EQ(json::decode<ModelCapabilityProfile>(document), profile);
    document.erase("targetID");
    document["roles"] = {"reviewer", "chief"};
    // Reading fills nothing in and sorts nothing: the missing target stays empty instead of
    // becoming "p", and reviewer stays ahead of chief.
    const auto read = json::decode<ModelCapabilityProfile>(document);
    EXPECT_EQ(read.targetID, std::nullopt);
    EXPECT_EQ(read.roles, (std::vector{AgentRole::reviewer, AgentRole::chief}));
    // Unlike the target, the availability flag is a required key, so leaving it out is an error
    // and not a default.
    document.erase("available");
    EXPECT_THROW(json::decode<ModelCapabilityProfile>(document), JsonDecodeError);
}

}  // namespace
