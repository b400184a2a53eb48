#include "models/ModelBindingResolver.hpp"

#include "InMemoryKeychainStore.hpp"
#include "models/ModelTargetCatalog.hpp"
#include "models/NativeOrchestratorAdapter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

using Candidates = ModelBindingResolver::Candidates;
using enum ModelBindingState;

const Uuid remoteID = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const Uuid localID = *Uuid::parse("0F0F0F0F-1111-4222-8333-444455556666");

bool alwaysAvailable(const SecretReference&) {
    return true;
}
bool neverAvailable(const SecretReference&) {
    return false;
}

UserModelEndpoint remoteEndpoint(bool enabled = true) {
    return UserModelEndpoint::make({.id = remoteID,
                                    .provider = ModelProvider::openAI,
                                    .displayName = "Remote chat",
                                    .modelID = "gpt-test",
                                    .baseURL = "https://api.example.com",
                                    .credentialEnv = "EXAMPLE_KEY",
                                    .enabled = enabled});
}

// The workbench's own list: built-in routes plus the given endpoints, sorted by display name.
std::vector<ModelTarget> catalogTargets(const std::vector<UserModelEndpoint>& endpoints = {}) {
    return ModelTargetCatalog().targets(NativeOrchestratorAdapter().routes(endpoints), endpoints);
}

std::string routeTargetID(AgentRole role) {
    return ModelTargetCatalog().routeTargetID(NativeOrchestratorAdapter().route(role, {}));
}

ModelTarget compatibleTarget(std::optional<std::string> url, SecretReference credential,
                             std::vector<AgentRole> roles = {AgentRole::planner}) {
    return ModelTarget::make({.id = "custom:target",
                              .provider = ModelProvider::openAI,
                              .backend = ModelExecutionBackend::openAICompatible,
                              .displayName = "Chat",
                              .modelID = "gpt-test",
                              .allowedRoles = std::move(roles),
                              .chatCompletionsURL = std::move(url),
                              .credentialReference = std::move(credential)});
}

ResolvedModelBinding resolveOne(AgentRole role, const ModelTarget& target,
                                const CredentialAvailability& check = alwaysAvailable) {
    return ModelBindingResolver().resolve(role, {target}, {.agentOverrideTargetID = target.id}, check);
}

void expectBinding(const ResolvedModelBinding& binding, ModelBindingSource source, ModelBindingState state,
                   std::optional<std::string> targetID, std::optional<std::string> reason) {
    EXPECT_EQ(binding.source, source);
    EXPECT_EQ(binding.state, state);
    EXPECT_EQ(binding.target ? std::optional(binding.target->id) : std::nullopt, targetID);
    EXPECT_EQ(binding.reason, reason);
    EXPECT_EQ(binding, ResolvedModelBinding::make(binding.role, source, state, binding.target, reason));
}

}  // namespace

TEST(ModelBindingResolver, DeterministicRolesIgnoreCandidatesAndTakeTheFirstEnabledLocalTarget) {
    const auto targets = catalogTargets({remoteEndpoint()});
    const Candidates everything{.agentOverrideTargetID = remoteEndpoint().targetID(),
                                .taskOverrideTargetID = "missing",
                                .automaticTargetID = remoteEndpoint().targetID()};
    for (const auto role : ModelBindingResolver::deterministicRoles) {
        const auto binding = ModelBindingResolver().resolve(role, targets, everything, neverAvailable);
        expectBinding(binding, ModelBindingSource::automatic, ready, routeTargetID(role), std::nullopt);
    }

    // A registered local endpoint sorting first serves every deterministic role, but not once disabled.
    auto local = UserModelEndpoint::make({.id = localID,
                                          .provider = ModelProvider::localCommand,
                                          .displayName = "AAA local script",
                                          .modelID = "script"});
    const auto withLocal = catalogTargets({local});
    local.enabled = false;
    const auto withDisabledLocal = catalogTargets({local});
    for (const auto role : ModelBindingResolver::deterministicRoles) {
        EXPECT_EQ(ModelBindingResolver().resolve(role, withLocal, {}).target->id, local.targetID());
        EXPECT_EQ(ModelBindingResolver().resolve(role, withDisabledLocal, {}).target->id, routeTargetID(role));
    }

    auto onlyDisabled = ModelTarget::make(
        {.id = "builtin:deterministicLocal:rules:router", .allowedRoles = {AgentRole::router}, .enabled = false});
    const auto planner = compatibleTarget("https://api.example.com/v1", SecretReference::none());
    for (const auto& list : {std::vector<ModelTarget>{}, std::vector<ModelTarget>{onlyDisabled, planner}}) {
        expectBinding(ModelBindingResolver().resolve(AgentRole::router, list, everything),
                      ModelBindingSource::automatic, unavailable, std::nullopt, "deterministic-target-unavailable");
    }
}

TEST(ModelBindingResolver, OnlyTheFirstPresentCandidateIsExamined) {
    const auto targets = catalogTargets({remoteEndpoint()});
    const auto planner = routeTargetID(AgentRole::planner);
    const auto bindingTo = [](std::optional<std::string> target) {
        return RoleModelBinding{.role = AgentRole::reviewer, .targetID = std::move(target)};
    };
    struct Case {
        const char* name;
        Candidates candidates;
        ModelBindingSource source;
        ModelBindingState state;
        std::optional<std::string> targetID;
        std::optional<std::string> reason;
    };
    using enum ModelBindingSource;
    const Case cases[] = {
        {"unknown agent override wins over ready ones",
         {.agentOverrideTargetID = "custom:gone",
          .taskOverrideTargetID = planner,
          .roleBinding = bindingTo(planner),
          .automaticTargetID = planner},
         agentOverride,
         needsInput,
         std::nullopt,
         "selected-model-missing"},
        {"empty task override is a candidate",
         {.taskOverrideTargetID = "", .automaticTargetID = planner},
         taskOverride,
         needsInput,
         std::nullopt,
         "selected-model-missing"},
        {"identifiers compare case-sensitively",
         {.taskOverrideTargetID = remoteEndpoint().targetID() + "X", .automaticTargetID = planner},
         taskOverride,
         needsInput,
         std::nullopt,
         "selected-model-missing"},
        {"saved binding without a target is skipped",
         {.roleBinding = bindingTo(std::nullopt), .automaticTargetID = planner},
         automatic,
         ready,
         planner,
         std::nullopt},
        {"saved default of a removed endpoint is not replaced by the route",
         {.roleBinding = bindingTo("custom:removed"), .automaticTargetID = planner},
         roleDefault,
         needsInput,
         std::nullopt,
         "selected-model-missing"},
        {"saved default decides", {.roleBinding = bindingTo(planner)}, roleDefault, ready, planner, std::nullopt},
        {"no candidate", {}, automatic, needsInput, std::nullopt, "no-compatible-model"},
        {"built-in route that needs an endpoint",
         {.roleBinding = bindingTo(routeTargetID(AgentRole::chief))},
         roleDefault,
         unavailable,
         routeTargetID(AgentRole::chief),
         "provider-runner-requires-custom-endpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto binding = ModelBindingResolver().resolve(AgentRole::planner, targets, c.candidates, neverAvailable);
        EXPECT_EQ(binding.role, AgentRole::planner);
        expectBinding(binding, c.source, c.state, c.targetID, c.reason);
    }
}

TEST(ModelBindingResolver, TargetChecksGiveTheirReasonCodes) {
    const auto disabledEndpoint = catalogTargets({remoteEndpoint(false)});
    expectBinding(ModelBindingResolver().resolve(AgentRole::planner, disabledEndpoint,
                                                 {.taskOverrideTargetID = remoteEndpoint().targetID()}),
                  ModelBindingSource::taskOverride, unavailable, remoteEndpoint().targetID(), "custom-model-disabled");

    for (const auto& reason : {std::optional<std::string>(), std::optional<std::string>(" \n")}) {
        auto disabled = compatibleTarget("https://api.example.com/v1", SecretReference::environment("K"));
        disabled.enabled = false;
        disabled.availabilityReason = reason;
        expectBinding(resolveOne(AgentRole::planner, disabled), ModelBindingSource::agentOverride, unavailable,
                      disabled.id, "selected-model-disabled");
    }

    const auto endpoint = catalogTargets({remoteEndpoint()});
    expectBinding(
        ModelBindingResolver().resolve(AgentRole::implementer, endpoint,
                                       {.agentOverrideTargetID = remoteEndpoint().targetID()}, alwaysAvailable),
        ModelBindingSource::agentOverride, needsInput, remoteEndpoint().targetID(), "selected-model-role-mismatch");
    const auto implementing =
        compatibleTarget("https://api.example.com/v1", SecretReference::environment("K"), {AgentRole::implementer});
    EXPECT_EQ(resolveOne(AgentRole::implementer, implementing).reason, "compatible-api-has-no-repository-tools");
}

TEST(ModelBindingResolver, CompatibleTargetsNeedAnAllowedAddressAndACredential) {
    const auto environment = SecretReference::environment("EXAMPLE_KEY");
    const auto none = SecretReference::none();
    struct Case {
        std::optional<std::string> url;
        SecretReference credential;
        bool credentialAvailable;
        std::optional<std::string> reason;
    };
    const std::optional<std::string> notAllowed = "compatible-api-url-not-allowed";
    const Case cases[] = {
        {std::nullopt, environment, true, notAllowed},
        {"", environment, true, notAllowed},
        {"not a url", environment, true, notAllowed},
        {"ftp://api.example.com/v1", environment, true, notAllowed},
        {"https://user@api.example.com/v1", environment, true, notAllowed},
        {"https://user:secret@api.example.com/v1", environment, true, notAllowed},
        {"https://api.example.com/v1#part", environment, true, notAllowed},
        {"http://192.168.1.5:8080/v1", environment, true, notAllowed},
        {"http://127.0.0.1.example.com/v1", environment, true, notAllowed},
        {"http://127.evil.example/v1", environment, true, notAllowed},
        {"http://localhost./v1", environment, true, notAllowed},
        {"http://localhost:11434/v1/chat/completions", none, true, std::nullopt},
        {"http://127.0.0.1:11434/v1/chat/completions", none, true, std::nullopt},
        {"HTTP://LocalHost/v1", none, true, std::nullopt},
        {"http://[::1]:8000/v1", none, true, std::nullopt},
        {"https://api.example.com/v1", none, true, "remote-compatible-api-requires-credential"},
        {"https://api.example.com/v1", environment, false, "selected-model-credential-missing"},
        {"http://localhost/v1", none, false, "selected-model-credential-missing"},
        {"https://api.example.com:8443/any/path?q=1", environment, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("<none>"));
        const auto target = compatibleTarget(c.url, c.credential);
        std::vector<SecretReference> asked;
        const auto binding = resolveOne(AgentRole::planner, target, [&](const SecretReference& reference) {
            asked.push_back(reference);
            return c.credentialAvailable;
        });
        expectBinding(binding, ModelBindingSource::agentOverride, c.reason ? needsInput : ready, target.id, c.reason);
        const bool reachedCredentialCheck = !c.reason || c.reason == "selected-model-credential-missing";
        EXPECT_EQ(asked, reachedCredentialCheck ? std::vector{c.credential} : std::vector<SecretReference>{});
    }
}

TEST(ModelBindingResolver, AFailingCredentialCheckCountsAsMissing) {
    const auto target = compatibleTarget("https://api.example.com/v1", SecretReference::environment("K"));
    const CredentialAvailability throwing = [](const SecretReference&) -> bool {
        throw std::runtime_error("keyring gone");
    };
    EXPECT_EQ(resolveOne(AgentRole::planner, target, throwing).reason, "selected-model-credential-missing");
    EXPECT_EQ(resolveOne(AgentRole::planner, target, CredentialAvailability()).reason,
              "selected-model-credential-missing");
}

TEST(ModelBindingResolver, AgentRuntimeTargetsAreReadyWhateverTheirAddressAndCredential) {
    for (const auto backend : {ModelExecutionBackend::codexAppServer, ModelExecutionBackend::claudeCode}) {
        auto target =
            compatibleTarget("ftp://user@remote#x", SecretReference::environment("UNSET"), {AgentRole::implementer});
        target.backend = backend;
        expectBinding(resolveOne(AgentRole::implementer, target, neverAvailable), ModelBindingSource::agentOverride,
                      ready, target.id, std::nullopt);
    }
}

TEST(ModelBindingResolver, LoopbackAcceptsOnlyLoopbackLiterals) {
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost", true},
        {"http://LOCALHOST:1", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.2", true},
        {"http://127.255.255.254", true},
        {"http://[::1]:9", true},
        {"http://localhost.", false},
        {"http://127.0.0.1.nip.io", false},
        {"http://127.example", false},
        {"http://127.0.0.1@example.com", false},
        {"http://127.0.0.256", false},
        {"http://128.0.0.1", false},
        {"http://[::2]", false},
        {"http://example.com", false},
        {"http://10.0.0.1", false},
        {"http://127.1", false},
        {"http://2130706433", false},
        {"http://0x7f.0.0.1", false},
        {"http://[0:0:0:0:0:0:0:1]", false},
    };
    for (const auto& [text, loopback] : cases) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(ModelBindingResolver::isLoopback(*url), loopback) << text << " host " << url->host();
        EXPECT_EQ(ModelBindingResolver::isAllowedEndpoint(*url), loopback) << text;
    }
    EXPECT_TRUE(ModelBindingResolver::isAllowedEndpoint(*Url::parse("HTTPS://example.com")));
    EXPECT_FALSE(ModelBindingResolver::isAllowedEndpoint(*Url::parse("wss://example.com")));
}

TEST(CredentialAvailability, LooksInTheEnvironmentAtTheMomentOfTheCallThenTheKeychain) {
    auto keychain = std::make_shared<test::InMemoryKeychainStore>();
    const auto check = credentialAvailability(keychain);
    const auto variable = SecretReference::environment("TOLVARINE_RESOLVER_TEST_KEY");
    const auto item = SecretReference::keychain("com.tolvarine.model-endpoint", "abc");

    EXPECT_TRUE(check(SecretReference::none()));
    ::unsetenv("TOLVARINE_RESOLVER_TEST_KEY");
    EXPECT_FALSE(check(variable));
    ::setenv("TOLVARINE_RESOLVER_TEST_KEY", "", 1);
    EXPECT_FALSE(check(variable));
    ::setenv("TOLVARINE_RESOLVER_TEST_KEY", "value", 1);
    EXPECT_TRUE(check(variable));
    ::unsetenv("TOLVARINE_RESOLVER_TEST_KEY");

    EXPECT_FALSE(check(item));
    keychain->save("", "com.tolvarine.model-endpoint", "abc");
    EXPECT_FALSE(check(item));
    // A value that could not travel in a header line is as good as none.
    keychain->save("key\r\nX-Other: 1", "com.tolvarine.model-endpoint", "abc");
    EXPECT_FALSE(check(item));
    keychain->save("key", "com.tolvarine.model-endpoint", "abc");
    EXPECT_TRUE(check(item));
}
