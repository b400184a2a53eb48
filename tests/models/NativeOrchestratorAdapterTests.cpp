/*
 * Checks the route table that assigns each agent role a primary model and its fallbacks, and the
 * jobs built from it. User endpoints passed to route or routes only extend the fallbacks: the
 * enabled ones go after the built-in ones, in roles their backend admits. A job copies the
 * primary's model and required variables and adds a prompt, and missingEnvironment then compares
 * those variables with a given environment. Fallback identities must stay the same between calls,
 * whereas each job gets its own.
 */
#include "models/NativeOrchestratorAdapter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace tolvarine;

namespace {

// Shared by the tests as a constant; the results depend on the arguments alone, as the comparison
// with a second adapter further down confirms.
const NativeOrchestratorAdapter adapter;

// Each call draws a random id, so two endpoints with the same model ID are still unequal. A test
// that expects equality has to reuse one object.
UserModelEndpoint userEndpoint(std::string modelID, ModelExecutionBackend backend, bool enabled = true) {
    return UserModelEndpoint::make({.id = Uuid::random(),
                                    .provider = ModelProvider::openRouterCompatible,
                                    .displayName = "User " + modelID,
                                    .modelID = modelID,
                                    .executionBackend = backend,
                                    .enabled = enabled});
}

// Reduces fallbacks to their model IDs so that contents and order can be compared in one readable
// list.
std::vector<std::string> modelIDs(const std::vector<UserModelEndpoint>& endpoints) {
    std::vector<std::string> ids;
    for (const auto& endpoint : endpoints) ids.push_back(endpoint.modelID);
    return ids;
}

// Sets just the three task fields that the job prompt quotes; the rest keep their defaults.
TaskRun task(std::string title, std::string projectPath, TaskRunState state) {
    TaskRun run;
    run.title = std::move(title);
    run.projectPath = std::move(projectPath);
    run.state = state;
    return run;
}

}  // namespace

TEST(NativeOrchestratorAdapter, TableHasOneRoutePerRoleWithUniformBuiltInFallbacks) {
    // With no user endpoints the table consists of the built-in rows alone.
    const auto routes = adapter.routes({});
    ASSERT_EQ(routes.size(), allCases<AgentRole>().size());

    // The counts add up to 18, which is also how many different fallback ids the last check of
    // this test needs. A role without an entry makes at() throw, so a new role has to be added
    // here.
    const std::map<AgentRole, std::size_t> fallbackCounts = {
        {AgentRole::chief, 3},          {AgentRole::router, 1},    {AgentRole::planner, 2},
        {AgentRole::implementer, 3},    {AgentRole::reviewer, 2},  {AgentRole::docsChecker, 2},
        {AgentRole::releaseChecker, 2}, {AgentRole::specialist, 3}};
    std::set<Uuid> fallbackIDs;
    std::size_t fallbackTotal = 0;
    for (std::size_t index = 0; index < routes.size(); ++index) {
        const auto& route = routes[index];
        SCOPED_TRACE(enumString(route.role));
        // Routes come in the declaration order of the roles, so an index into one list is valid
        // for the other.
        EXPECT_EQ(route.role, allCases<AgentRole>()[index]);
        EXPECT_FALSE(route.displayName.empty());
        EXPECT_FALSE(route.modelID.empty());
        EXPECT_TRUE(route.rationale.ends_with("."));
        EXPECT_EQ(route.fallbackModels.size(), fallbackCounts.at(route.role));
        for (const auto& fallback : route.fallbackModels) {
            SCOPED_TRACE(fallback.displayName);
            EXPECT_EQ(fallback.executionBackend, impliedExecutionBackend(fallback.provider));
            EXPECT_EQ(fallback.reasoningEffort, ReasoningEffort::medium);
            EXPECT_EQ(fallback.contextWindowTokens, 12000);
            EXPECT_EQ(fallback.costTier, ModelCostTier::medium);
            EXPECT_EQ(fallback.latencyTier, ModelLatencyTier::balanced);
            EXPECT_TRUE(fallback.enabled);
            // Only local fallbacks have an address, and they need no key.
            EXPECT_EQ(fallback.baseURL.has_value(), fallback.provider == ModelProvider::localOllamaCompatible);
            EXPECT_EQ(fallback.chatCompletionsURL.has_value(), fallback.baseURL.has_value());
            // The equality of the two conditions works both ways: a local or delegated fallback
            // must have no credential, and the others must have one.
            EXPECT_EQ(fallback.credentialReference == SecretReference::none(),
                      fallback.baseURL.has_value() || fallback.provider == ModelProvider::delegatedCodex);
            // The route names only what its primary needs.
            if (const auto name = fallback.credentialEnv()) {
                // For example, the chief's primary needs DEEPSEEK_API_KEY, so none of the chief's
                // fallbacks may name that variable.
                EXPECT_EQ(std::ranges::count(route.requiredEnvironment, *name), 0);
            }
            fallbackIDs.insert(fallback.id);
            ++fallbackTotal;
        }
    }
    // The set drops repeated ids, so equal sizes mean that no two fallbacks share one, even across
    // roles.
    EXPECT_EQ(fallbackIDs.size(), fallbackTotal) << "every built-in fallback has an identity of its own";
}

TEST(NativeOrchestratorAdapter, PinnedRows) {
    // The rows are compared with literal texts, so an edit to the table has to be repeated here
    // deliberately.
    const auto chief = adapter.route(AgentRole::chief, {});
    EXPECT_EQ(chief.provider, ModelProvider::deepSeek);
    EXPECT_EQ(chief.displayName, "Chief Agent DeepSeek");
    EXPECT_EQ(chief.modelID, "deepseek-reasoner");
    EXPECT_EQ(chief.reasoningEffort, ReasoningEffort::high);
    EXPECT_EQ(chief.costTier, ModelCostTier::low);
    EXPECT_EQ(chief.latencyTier, ModelLatencyTier::balanced);
    EXPECT_EQ(chief.toolPolicy, ModelToolPolicy::readOnlyContext);
    EXPECT_EQ(chief.requiredEnvironment, std::vector<std::string>{"DEEPSEEK_API_KEY"});
    // Order is part of the expectation: the user's own endpoints are later added behind these
    // three.
    EXPECT_EQ(modelIDs(chief.fallbackModels),
              (std::vector<std::string>{"user-openai-chief", "claude-sonnet", "user-local-chief"}));
    EXPECT_EQ(chief.rationale,
              "The chief agent is a read-only strategic controller for background, goals, constraints, resources, "
              "roadmap, decoupling, architecture, PDCA, STAR, and Rovero coordination.");

    const auto local = chief.fallbackModels[2];
    EXPECT_EQ(local.provider, ModelProvider::localOllamaCompatible);
    EXPECT_EQ(local.displayName, "Local Chief Model");
    EXPECT_EQ(local.baseURL, "http://127.0.0.1:11434");
    // The chat address is the base address followed by "/v1/chat/completions".
    EXPECT_EQ(local.chatCompletionsURL, "http://127.0.0.1:11434/v1/chat/completions");
    EXPECT_EQ(local.notes, "Local chief route; no remote key stored.");

    const auto router = adapter.route(AgentRole::router, {});
    EXPECT_EQ(router.provider, ModelProvider::localRules);
    EXPECT_EQ(router.modelID, "tolvarine-local-router");
    EXPECT_EQ(router.toolPolicy, ModelToolPolicy::none);
    EXPECT_TRUE(router.requiredEnvironment.empty());
    EXPECT_EQ(router.fallbackModels[0].displayName, "DeepSeek Flash");
    // The key is recorded on the fallback itself, while the route's own list of required variables
    // stays empty because the local primary needs none.
    EXPECT_EQ(router.fallbackModels[0].credentialReference, SecretReference::environment("DEEPSEEK_API_KEY"));
    EXPECT_EQ(router.fallbackModels[0].notes, "Fallback for ambiguous routing.");

    const auto implementer = adapter.route(AgentRole::implementer, {});
    EXPECT_EQ(implementer.displayName, "Delegated Codex");
    EXPECT_EQ(implementer.toolPolicy, ModelToolPolicy::repoWrite);
    EXPECT_EQ(modelIDs(implementer.fallbackModels),
              (std::vector<std::string>{"claude-opus", "codestral", "kimi-code"}));

    const auto reviewerCodex = adapter.route(AgentRole::reviewer, {}).fallbackModels[1];
    EXPECT_EQ(reviewerCodex.displayName, "Delegated Codex Review");
    EXPECT_EQ(reviewerCodex.executionBackend, ModelExecutionBackend::codexAppServer);
    // The delegated backend needs neither a key nor an address, unlike the Claude and DeepSeek
    // fallbacks, which name a variable.
    EXPECT_EQ(reviewerCodex.credentialReference, SecretReference::none());
}

TEST(NativeOrchestratorAdapter, UserEndpointsJoinTheRolesTheirBackendAdmits) {
    using enum AgentRole;
    // The implementer role separates the backends: the two agent backends may serve it, a plain
    // chat endpoint may not. A deterministicLocal endpoint joins no role at all.
    const std::pair<ModelExecutionBackend, std::set<AgentRole>> cases[] = {
        {ModelExecutionBackend::codexAppServer, {chief, planner, implementer, reviewer, specialist}},
        {ModelExecutionBackend::claudeCode, {chief, planner, implementer, reviewer, specialist}},
        {ModelExecutionBackend::openAICompatible, {chief, planner, reviewer, specialist}},
        {ModelExecutionBackend::deterministicLocal, {}},
    };
    for (const auto& [backend, admitted] : cases) {
        const auto endpoint = userEndpoint("user-model", backend);
        const auto disabled = userEndpoint("disabled-model", backend, false);
        // The disabled endpoint is passed first, so if it were let through it would stand ahead of
        // the enabled one and break the comparison in the admitted roles.
        for (const auto& route : adapter.routes({disabled, endpoint})) {
            SCOPED_TRACE(enumString(backend) + " " + enumString(route.role));
            const auto builtIn = adapter.route(route.role, {});
            // Starts from the route without user endpoints and appends at most one entry, so the
            // comparison covers the built-in part, the position and the full contents of the
            // addition.
            std::vector<UserModelEndpoint> expected = builtIn.fallbackModels;
            if (admitted.contains(route.role)) expected.push_back(endpoint);
            EXPECT_EQ(route.fallbackModels, expected);
        }
    }
}

TEST(NativeOrchestratorAdapter, UserEndpointsFollowTheBuiltInFallbacksInGivenOrderWithoutDeduplication) {
    const auto first = userEndpoint("first", ModelExecutionBackend::openAICompatible);
    const auto second = userEndpoint("second", ModelExecutionBackend::claudeCode);
    // The planner admits both backends, and the first endpoint is passed twice on purpose; it must
    // appear at positions 2 and 4.
    const auto route = adapter.route(AgentRole::planner, {first, second, first});
    EXPECT_EQ(modelIDs(route.fallbackModels),
              (std::vector<std::string>{"deepseek-v4-pro", "gemini-pro", "first", "second", "first"}));
    // Compares the whole endpoint, so its id and settings must arrive unchanged, not just its
    // model ID.
    EXPECT_EQ(route.fallbackModels[2], first);

    // The router and the check roles never take a user endpoint, whatever its backend.
    for (const auto role : {AgentRole::router, AgentRole::docsChecker, AgentRole::releaseChecker}) {
        EXPECT_EQ(adapter.route(role, {first, second}), adapter.route(role, {})) << enumString(role);
    }
}

TEST(NativeOrchestratorAdapter, RebuildingARouteGivesTheSameRoute) {
    // Selection fingerprints name fallbacks by id, so a refresh of the routes must not renew them.
    const auto endpoint = userEndpoint("user-model", ModelExecutionBackend::claudeCode);
    // A second adapter is used so that ids remembered inside one object could not make this pass;
    // built-in ids drawn at random would make the two tables differ.
    EXPECT_EQ(adapter.routes({endpoint}), NativeOrchestratorAdapter().routes({endpoint}));
    // The same model serving two roles is two fallbacks.
    EXPECT_NE(adapter.route(AgentRole::planner, {}).fallbackModels[0].id,
              adapter.route(AgentRole::reviewer, {}).fallbackModels[0].id);
}

TEST(NativeOrchestratorAdapter, ProviderIsThatOfTheBuiltInPrimary) {
    // provider takes no user endpoints, so adding some cannot change its answer for a role.
    EXPECT_EQ(adapter.provider(AgentRole::implementer), ModelProvider::delegatedCodex);
    EXPECT_EQ(adapter.provider(AgentRole::specialist), ModelProvider::openRouterCompatible);
    EXPECT_EQ(adapter.provider(AgentRole::docsChecker), ModelProvider::localCommand);
}

TEST(NativeOrchestratorAdapter, JobPromptNamesRoleModelTaskAndEvidenceCount) {
    ContextPack pack;
    // Three default-constructed items are enough, because the prompt states only how many there
    // are.
    pack.evidence.resize(3);
    const auto job = adapter.job(AgentRole::chief, task("T", "P", TaskRunState::plan), &pack);
    EXPECT_EQ(job.role, AgentRole::chief);
    EXPECT_EQ(job.provider, ModelProvider::deepSeek);
    EXPECT_EQ(job.modelID, "deepseek-reasoner");
    EXPECT_EQ(job.environmentRequirements, std::vector<std::string>{"DEEPSEEK_API_KEY"});
    // The prompt is compared in full, including line breaks and the fixed closing instruction, so
    // a change of wording shows here.
    EXPECT_EQ(job.prompt,
              "Role: chief\nRecommended model: Chief Agent DeepSeek (deepseek-reasoner)\nTask: T\nProject: P\n"
              "State: plan\nEvidence items: 3\nReturn concise, evidence-grounded output and do not invent "
              "verification.");

    // The context pack is optional: a null pointer is reported as "Evidence items: 0".
    const auto withoutPack =
        adapter.job(AgentRole::docsChecker, task("Check docs", "/work/p", TaskRunState::docsCheck), nullptr);
    EXPECT_EQ(withoutPack.prompt,
              "Role: docsChecker\nRecommended model: Docs Governance Scripts (tolvarine-docs-check)\nTask: Check "
              "docs\nProject: /work/p\nState: docsCheck\nEvidence items: 0\nReturn concise, evidence-grounded "
              "output and do not invent verification.");
    EXPECT_TRUE(withoutPack.environmentRequirements.empty());
    // Two jobs with identical input still differ in id, so a job's id names one request and not
    // its contents.
    EXPECT_NE(job.id, adapter.job(AgentRole::chief, task("T", "P", TaskRunState::plan), &pack).id);
}

TEST(NativeOrchestratorAdapter, MissingEnvironmentListsUnsetAndEmptyVariables) {
    const auto planner = adapter.job(AgentRole::planner, task("T", "P", TaskRunState::plan), nullptr);
    // A variable set to an empty text is missing, but a single space counts as set, because the
    // value is not trimmed. Unrelated variables have no effect.
    const std::pair<std::map<std::string, std::string>, std::vector<std::string>> cases[] = {
        {{}, {"ANTHROPIC_API_KEY"}},
        {{{"ANTHROPIC_API_KEY", ""}}, {"ANTHROPIC_API_KEY"}},
        {{{"OTHER", "x"}}, {"ANTHROPIC_API_KEY"}},
        {{{"ANTHROPIC_API_KEY", " "}}, {}},
        {{{"ANTHROPIC_API_KEY", "sk-value"}}, {}},
    };
    for (const auto& [environment, missing] : cases) {
        EXPECT_EQ(adapter.missingEnvironment(planner, environment), missing) << environment.size();
    }

    const auto router = adapter.job(AgentRole::router, task("T", "P", TaskRunState::plan), nullptr);
    // A job without requirements has nothing missing, even in an empty environment.
    EXPECT_TRUE(adapter.missingEnvironment(router, {}).empty());

    OrchestrationJob repeated = planner;
    repeated.environmentRequirements = {"A", "B", "A"};
    // The requirements are checked one by one in their order: A is missing, B is set, A is missing
    // again, so A is listed twice.
    EXPECT_EQ(adapter.missingEnvironment(repeated, {{"B", "set"}}), (std::vector<std::string>{"A", "A"}));
}
