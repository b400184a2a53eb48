/*
 * Tests how the catalog merges routes and user endpoints into one list of model targets: what each
 * target copies from its source, which roles it may serve, and when it is disabled and why.
 * Entries that share an identifier collapse to the first one, and the rest are sorted by display
 * name, with ties left in input order. The output order can therefore differ from the input, so
 * tests look targets up by identifier, pass a single source, or check the order on purpose. They
 * share one constant catalog and give it all input as arguments.
 */
#include "models/ModelTargetCatalog.hpp"

#include "models/NativeOrchestratorAdapter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

using namespace tolvarine;

namespace {

const ModelTargetCatalog catalog;

// Fields not named here keep the defaults of ModelRoute. Designated initializers must follow the
// order in which the fields are declared, so reordering that struct breaks this helper.
ModelRoute route(AgentRole role, ModelProvider provider, std::string modelID, std::string displayName = "Route") {
    return {.role = role, .provider = provider, .displayName = std::move(displayName), .modelID = std::move(modelID)};
}

// Every call draws a new random ID, so two endpoints made here count as different even with equal
// names. A test that needs a duplicate must copy an existing endpoint. The context window of 32000
// differs from the 12000 expected for routes, which shows where a target's value came from.
UserModelEndpoint endpoint(std::string displayName, ModelExecutionBackend backend, bool enabled = true) {
    return UserModelEndpoint::make({.id = Uuid::random(),
                                    .provider = ModelProvider::openRouterCompatible,
                                    .displayName = std::move(displayName),
                                    .modelID = "user-model",
                                    .baseURL = "https://gateway.example.com",
                                    .executionBackend = backend,
                                    .credentialReference = SecretReference::keychain("service", "account"),
                                    .reasoningEffort = ReasoningEffort::low,
                                    .contextWindowTokens = 32000,
                                    .costTier = ModelCostTier::low,
                                    .latencyTier = ModelLatencyTier::fast,
                                    .enabled = enabled});
}

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns one. After a wrong count the test goes on, so an empty list yields a default target
// instead of a read from an empty vector.
ModelTarget only(const std::vector<ModelTarget>& targets) {
    EXPECT_EQ(targets.size(), 1u);
    return targets.empty() ? ModelTarget{} : targets.front();
}

std::vector<std::string> displayNames(const std::vector<ModelTarget>& targets) {
    std::vector<std::string> names;
    for (const auto& target : targets) names.push_back(target.displayName);
    return names;
}

}  // namespace

TEST(ModelTargetCatalog, NothingGivenListsNothing) {
    EXPECT_TRUE(catalog.targets({}, {}).empty());
}

TEST(ModelTargetCatalog, BuiltInRoutesGiveOneTargetEachForTheirPrimaryModel) {
    // These are the real built-in routes, so a change to a route's model, role or backend must be
    // matched in the table below.
    const auto routes = NativeOrchestratorAdapter().routes({});
    const auto targets = catalog.targets(routes, {});
    // An identifier is built from backend, model and role, as in
    // "builtin:claudeCode:claude-sonnet:planner". The role keeps the planner and reviewer targets
    // apart although they share a backend and model. The flag tells whether the target is enabled;
    // the two openAICompatible entries are not, since they need a custom endpoint to run.
    const std::map<std::string, std::tuple<AgentRole, bool>> expected = {
        {"builtin:openAICompatible:deepseek-reasoner:chief", {AgentRole::chief, false}},
        {"builtin:deterministicLocal:tolvarine-local-router:router", {AgentRole::router, true}},
        {"builtin:claudeCode:claude-sonnet:planner", {AgentRole::planner, true}},
        {"builtin:codexAppServer:installed-codex-runtime:implementer", {AgentRole::implementer, true}},
        {"builtin:claudeCode:claude-sonnet:reviewer", {AgentRole::reviewer, true}},
        {"builtin:deterministicLocal:tolvarine-docs-check:docsChecker", {AgentRole::docsChecker, true}},
        {"builtin:deterministicLocal:tolvarine-release-gates:releaseChecker", {AgentRole::releaseChecker, true}},
        {"builtin:openAICompatible:user-selected-specialist:specialist", {AgentRole::specialist, false}},
    };
    ASSERT_EQ(targets.size(), expected.size()) << "fallbacks are not targets";
    for (const auto& target : targets) {
        SCOPED_TRACE(target.id);
        // Stops the test with the identifier in the trace; without this check, at() below would
        // throw for an unknown one.
        ASSERT_TRUE(expected.contains(target.id));
        const auto [role, enabled] = expected.at(target.id);
        EXPECT_EQ(target.allowedRoles, std::vector{role});
        EXPECT_EQ(target.enabled, enabled);
        EXPECT_EQ(target.availabilityReason,
                  enabled ? std::nullopt : std::optional<std::string>("provider-runner-requires-custom-endpoint"));
        EXPECT_FALSE(target.endpointID);
        EXPECT_FALSE(target.chatCompletionsURL);
        EXPECT_EQ(target.credentialReference, SecretReference::none());
        // Routes get this fixed window whatever their model.
        EXPECT_EQ(target.contextWindowTokens, 12000);

        // Finding the source by role works because each role occurs once in the expected table.
        // The result is dereferenced without an end check, so the role must be present in the
        // routes.
        const auto& source = *std::ranges::find(routes, role, &ModelRoute::role);
        EXPECT_EQ(catalog.routeTargetID(source), target.id);
        EXPECT_EQ(target.provider, source.provider);
        EXPECT_EQ(target.displayName, source.displayName);
        EXPECT_EQ(target.modelID, source.modelID);
        EXPECT_EQ(target.reasoningEffort, source.reasoningEffort);
        EXPECT_EQ(target.costTier, source.costTier);
        EXPECT_EQ(target.latencyTier, source.latencyTier);
    }
}

TEST(ModelTargetCatalog, ARouteIsEnabledOnlyWhenItsProviderRunsLocally) {
    // Goes through the provider values one by one, so a newly added provider is expected to be
    // disabled until it is named in the local list below.
    for (const auto provider : allCases<ModelProvider>()) {
        SCOPED_TRACE(enumString(provider));
        const auto target = only(catalog.targets({route(AgentRole::specialist, provider, "m")}, {}));
        const bool local = provider == ModelProvider::localRules || provider == ModelProvider::localCommand ||
                           provider == ModelProvider::delegatedCodex || provider == ModelProvider::anthropicClaude;
        EXPECT_EQ(target.backend, impliedExecutionBackend(provider));
        EXPECT_EQ(target.enabled, local);
        // A reason is present exactly when the target is disabled, never beside an enabled one.
        EXPECT_EQ(target.availabilityReason.has_value(), !local);
    }
}

TEST(ModelTargetCatalog, ALongRouteModelIsCutInTheTargetButNotInItsIdentifier) {
    // The model is 300 characters long and the target keeps 240 of them. The identifier keeps all
    // 300, so two long names that differ only after the cut do not collapse into one entry.
    const auto long300 = std::string(300, 'x');
    const auto target = only(catalog.targets({route(AgentRole::planner, ModelProvider::anthropicClaude, long300)}, {}));
    EXPECT_EQ(target.modelID, std::string(240, 'x'));
    EXPECT_EQ(target.id, "builtin:claudeCode:" + long300 + ":planner");
}

TEST(ModelTargetCatalog, EndpointTargetsCarryTheEndpointAndTheRolesItsBackendMayServe) {
    using enum AgentRole;
    // The roles are compared as vectors, so their alphabetical order matters too. The
    // openAICompatible backend differs from the two coding backends only in lacking implementer,
    // and deterministicLocal shares no role with the other three.
    const std::pair<ModelExecutionBackend, std::vector<AgentRole>> cases[] = {
        {ModelExecutionBackend::codexAppServer, {chief, implementer, planner, reviewer, specialist}},
        {ModelExecutionBackend::claudeCode, {chief, implementer, planner, reviewer, specialist}},
        {ModelExecutionBackend::openAICompatible, {chief, planner, reviewer, specialist}},
        {ModelExecutionBackend::deterministicLocal, {docsChecker, releaseChecker, router}},
    };
    for (const auto& [backend, roles] : cases) {
        SCOPED_TRACE(enumString(backend));
        // The provider stays the same in all four cases, so the differences in roles can only come
        // from the backend.
        const auto source = endpoint("Gateway", backend);
        const auto target = only(catalog.targets({}, {source}));
        EXPECT_EQ(target.allowedRoles, roles);
        EXPECT_EQ(target.id, source.targetID());
        EXPECT_EQ(target.endpointID, source.id);
        EXPECT_EQ(target.provider, source.provider);
        EXPECT_EQ(target.backend, backend);
        EXPECT_EQ(target.displayName, source.displayName);
        EXPECT_EQ(target.modelID, source.modelID);
        EXPECT_EQ(target.reasoningEffort, ReasoningEffort::low);
        EXPECT_EQ(target.contextWindowTokens, 32000);
        EXPECT_EQ(target.costTier, ModelCostTier::low);
        EXPECT_EQ(target.latencyTier, ModelLatencyTier::fast);
        // The base address has no path, so /v1 is added before the chat path. The URL is filled in
        // for all four backends, not just openAICompatible.
        EXPECT_EQ(target.chatCompletionsURL, "https://gateway.example.com/v1/chat/completions");
        EXPECT_EQ(target.credentialReference, SecretReference::keychain("service", "account"));
        EXPECT_TRUE(target.enabled);
        EXPECT_FALSE(target.availabilityReason);
    }
}

TEST(ModelTargetCatalog, ADisabledEndpointStaysListedWithItsReason) {
    auto source = endpoint("Off", ModelExecutionBackend::openAICompatible, false);
    // Set after the endpoint was made, so any limit applied in make is bypassed and the catalog
    // itself must raise 0 to 1.
    source.contextWindowTokens = 0;
    const auto target = only(catalog.targets({}, {source}));
    EXPECT_FALSE(target.enabled);
    EXPECT_EQ(target.availabilityReason, "custom-model-disabled");
    EXPECT_EQ(target.contextWindowTokens, 1);
}

TEST(ModelTargetCatalog, EachIdentifierIsListedOnceAndTheFirstWins) {
    auto first = endpoint("First", ModelExecutionBackend::claudeCode);
    // The copy keeps the ID, so both endpoints have the same target identifier and only the name
    // shows which one was kept.
    auto second = first;
    second.displayName = "Second";
    const auto routes = std::vector{route(AgentRole::chief, ModelProvider::localRules, "rules", "Early route"),
                                    route(AgentRole::chief, ModelProvider::localCommand, "rules", "Late route")};
    // The two routes differ in provider but share backend, model and role. The provider is not
    // part of the identifier, so they too count as duplicates and the earlier one stays.
    const auto targets = catalog.targets(routes, {first, second});
    EXPECT_EQ(displayNames(targets), (std::vector<std::string>{"Early route", "First"}));
}

TEST(ModelTargetCatalog, SortsByDisplayNameIgnoringCaseInTheLocalesOrder) {
    const auto targets = catalog.targets(
        {route(AgentRole::chief, ModelProvider::localRules, "g", "gamma"),
         route(AgentRole::router, ModelProvider::localRules, "e", "Écho")},
        {endpoint("beta", ModelExecutionBackend::claudeCode), endpoint("Alpha", ModelExecutionBackend::claudeCode),
         endpoint("delta", ModelExecutionBackend::claudeCode)});
    // Routes and endpoints are sorted together, not as two blocks. "Écho" belongs between "delta"
    // and "gamma" as if it began with a plain e; comparing UTF-8 bytes would put it last, because
    // its first byte is greater than any ASCII letter.
    EXPECT_EQ(displayNames(targets), (std::vector<std::string>{"Alpha", "beta", "delta", "Écho", "gamma"}));
}

TEST(ModelTargetCatalog, NamesThatCompareEqualKeepRoutesFirstAndTheGivenOrder) {
    // The first deterministic target in the list serves the deterministic roles, so ties must not move.
    const auto routes = std::vector{route(AgentRole::router, ModelProvider::localRules, "rules", "Local Rules")};
    // The three names differ only in case and so compare equal, which leaves the input order as
    // the only thing that can separate them.
    const auto lower = endpoint("local rules", ModelExecutionBackend::deterministicLocal);
    const auto upper = endpoint("LOCAL RULES", ModelExecutionBackend::deterministicLocal);
    const auto targets = catalog.targets(routes, {lower, upper});
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].id, catalog.routeTargetID(routes[0]));
    EXPECT_EQ(targets[1].id, lower.targetID());
    EXPECT_EQ(targets[2].id, upper.targetID());
    // Swapping the endpoints swaps their places behind the route. A tie-break on case or
    // identifier would give the same order both times and fail one of the two checks.
    EXPECT_EQ(catalog.targets(routes, {upper, lower})[1].id, upper.targetID());
}
