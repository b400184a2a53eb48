/*
 * Maps an agent role to a built-in model route and turns a role and a task into a job with a
 * prompt. The table row is built afresh on each call. For a full route the row's fallbacks first
 * get stable ids, and then the user's admitted endpoints are appended. Picking a provider or
 * building a job reads the bare row, so user endpoints have no effect there. A finished job can be
 * checked against an environment for variables it still lacks. Nothing here calls a model.
 */
#include "models/NativeOrchestratorAdapter.hpp"

#include <utility>

namespace tolvarine {

namespace {

// Holds the name of the variable, not its value, so the table below contains no secret.
SecretReference environmentKey(std::string name) {
    return SecretReference::environment(std::move(name));
}

// Fills in the settings that the built-in fallbacks share, so a row states only what differs. The
// id is not set here: builtInRoute assigns it once the role is known.
UserModelEndpoint builtInFallback(ModelProvider provider, ModelExecutionBackend executionBackend,
                                  std::string displayName, std::string modelID, SecretReference credential,
                                  std::string notes = "", std::optional<std::string> baseURL = std::nullopt) {
    // The window of 12000 tokens is the same figure the catalogue gives to a route's own target.
    return UserModelEndpoint::make({.provider = provider,
                                    .displayName = std::move(displayName),
                                    .modelID = std::move(modelID),
                                    .baseURL = std::move(baseURL),
                                    .executionBackend = executionBackend,
                                    .credentialReference = std::move(credential),
                                    .reasoningEffort = ReasoningEffort::medium,
                                    .contextWindowTokens = 12000,
                                    .costTier = ModelCostTier::medium,
                                    .latencyTier = ModelLatencyTier::balanced,
                                    .enabled = true,
                                    .notes = std::move(notes)});
}

// Goes without a credential because it points at the loopback base address. OpenAICompatibleClient
// sends a request without a credential only to a loopback address, so a remote address here would
// need a key as well.
UserModelEndpoint localFallback(std::string displayName, std::string modelID, std::string notes) {
    return builtInFallback(ModelProvider::localOllamaCompatible, ModelExecutionBackend::openAICompatible,
                           std::move(displayName), std::move(modelID), SecretReference::none(), std::move(notes),
                           std::string(NativeOrchestratorAdapter::loopbackBaseURL));
}

// The table itself, without the fallbacks' identifiers.
ModelRoute builtInRouteRow(AgentRole role) {
    using enum ModelProvider;
    using Backend = ModelExecutionBackend;
    // Each case returns a complete row, and there is no default label, so a compiler that checks
    // enum switches can point out a role added without a row. The model ids also feed identities:
    // the catalogue puts the primary one in its target id, and builtInFallbackID uses those of the
    // fallbacks. Changing one therefore makes a new target or fallback, not an edited one.
    switch (role) {
        // The primary provider is not one the catalogue counts as running locally, so its route
        // target is listed as disabled and points to a custom endpoint. The last fallback uses the
        // loopback address and needs no remote key.
        case AgentRole::chief:
            return {
                .role = role,
                .provider = deepSeek,
                .displayName = "Chief Agent DeepSeek",
                .modelID = "deepseek-reasoner",
                .reasoningEffort = ReasoningEffort::high,
                .costTier = ModelCostTier::low,
                .latencyTier = ModelLatencyTier::balanced,
                .toolPolicy = ModelToolPolicy::readOnlyContext,
                .requiredEnvironment = {"DEEPSEEK_API_KEY"},
                .fallbackModels = {builtInFallback(openAI, Backend::openAICompatible, "OpenAI Strategic Reasoner",
                                                   "user-openai-chief", environmentKey("OPENAI_API_KEY")),
                                   builtInFallback(anthropicClaude, Backend::claudeCode, "Claude Strategic Reviewer",
                                                   "claude-sonnet", environmentKey("ANTHROPIC_API_KEY")),
                                   localFallback("Local Chief Model", "user-local-chief",
                                                 "Local chief route; no remote key stored.")},
                .rationale =
                    "The chief agent is a read-only strategic controller for background, goals, "
                    "constraints, resources, roadmap, decoupling, architecture, PDCA, STAR, and Rovero "
                    "coordination."};
        // Needs no variable for its local rules. The fallback does name a key, but required
        // variables cover the primary model only, so a missing fallback key is not reported by
        // missingEnvironment.
        case AgentRole::router:
            return {.role = role,
                    .provider = localRules,
                    .displayName = "Local Rules",
                    .modelID = "tolvarine-local-router",
                    .reasoningEffort = ReasoningEffort::none,
                    .costTier = ModelCostTier::freeLocal,
                    .latencyTier = ModelLatencyTier::instant,
                    .toolPolicy = ModelToolPolicy::none,
                    .requiredEnvironment = {},
                    .fallbackModels = {builtInFallback(deepSeek, Backend::openAICompatible, "DeepSeek Flash",
                                                       "deepseek-v4-flash", environmentKey("DEEPSEEK_API_KEY"),
                                                       "Fallback for ambiguous routing.")},
                    .rationale =
                        "Routing is deterministic when possible; use a cheap model only for ambiguous task "
                        "classification."};
        // The catalogue counts this provider as local and lists the route as enabled, yet the row
        // still names a key. An absent key therefore shows up in missingEnvironment and not in the
        // target's enabled flag.
        case AgentRole::planner:
            return {.role = role,
                    .provider = anthropicClaude,
                    .displayName = "Claude Sonnet",
                    .modelID = "claude-sonnet",
                    .reasoningEffort = ReasoningEffort::high,
                    .costTier = ModelCostTier::medium,
                    .latencyTier = ModelLatencyTier::balanced,
                    .toolPolicy = ModelToolPolicy::readOnlyContext,
                    .requiredEnvironment = {"ANTHROPIC_API_KEY"},
                    .fallbackModels = {builtInFallback(deepSeek, Backend::openAICompatible, "DeepSeek Pro",
                                                       "deepseek-v4-pro", environmentKey("DEEPSEEK_API_KEY")),
                                       builtInFallback(googleGemini, Backend::openAICompatible, "Gemini Pro",
                                                       "gemini-pro", environmentKey("GEMINI_API_KEY"))},
                    .rationale =
                        "Planning benefits from strong reasoning over gathered evidence without direct repo "
                        "writes."};
        // The one row with the repoWrite policy. Its model id is among the names that
        // ModelTarget::effectiveModelID turns into nullopt, so no specific model is named for the
        // runtime.
        case AgentRole::implementer:
            return {.role = role,
                    .provider = delegatedCodex,
                    .displayName = "Delegated Codex",
                    .modelID = "installed-codex-runtime",
                    .reasoningEffort = ReasoningEffort::high,
                    .costTier = ModelCostTier::medium,
                    .latencyTier = ModelLatencyTier::balanced,
                    .toolPolicy = ModelToolPolicy::repoWrite,
                    .requiredEnvironment = {},
                    .fallbackModels = {builtInFallback(anthropicClaude, Backend::claudeCode, "Claude Opus",
                                                       "claude-opus", environmentKey("ANTHROPIC_API_KEY")),
                                       builtInFallback(mistral, Backend::openAICompatible, "Codestral", "codestral",
                                                       environmentKey("MISTRAL_API_KEY")),
                                       builtInFallback(moonshotKimi, Backend::openAICompatible, "Kimi Code",
                                                       "kimi-code", environmentKey("MOONSHOT_API_KEY"))},
                    .rationale =
                        "Implementation needs real repo context, command execution, patches, and "
                        "approval-aware local tooling."};
        // Uses the same primary model as the planner, but the role is part of the catalogue's
        // target id, so the two stay separate entries there. The second fallback carries no
        // credential and uses the same runtime id as the implementer's row.
        case AgentRole::reviewer:
            return {
                .role = role,
                .provider = anthropicClaude,
                .displayName = "Claude Sonnet",
                .modelID = "claude-sonnet",
                .reasoningEffort = ReasoningEffort::high,
                .costTier = ModelCostTier::medium,
                .latencyTier = ModelLatencyTier::balanced,
                .toolPolicy = ModelToolPolicy::readOnlyContext,
                .requiredEnvironment = {"ANTHROPIC_API_KEY"},
                .fallbackModels = {builtInFallback(deepSeek, Backend::openAICompatible, "DeepSeek Pro",
                                                   "deepseek-v4-pro", environmentKey("DEEPSEEK_API_KEY")),
                                   builtInFallback(delegatedCodex, Backend::codexAppServer, "Delegated Codex Review",
                                                   "installed-codex-runtime", SecretReference::none())},
                .rationale =
                    "Review should reason deeply over evidence while staying read-first unless a fix is "
                    "explicitly requested."};
        // The two check roles share the localCommand provider and the localCommands policy, and
        // use no reasoning effort since a command does the work. Their model ids tell them apart.
        case AgentRole::docsChecker:
            return {.role = role,
                    .provider = localCommand,
                    .displayName = "Docs Governance Scripts",
                    .modelID = "tolvarine-docs-check",
                    .reasoningEffort = ReasoningEffort::none,
                    .costTier = ModelCostTier::freeLocal,
                    .latencyTier = ModelLatencyTier::fast,
                    .toolPolicy = ModelToolPolicy::localCommands,
                    .requiredEnvironment = {},
                    .fallbackModels = {builtInFallback(deepSeek, Backend::openAICompatible, "DeepSeek Flash",
                                                       "deepseek-v4-flash", environmentKey("DEEPSEEK_API_KEY")),
                                       builtInFallback(alibabaQwen, Backend::openAICompatible, "Qwen Flash",
                                                       "qwen-flash", environmentKey("DASHSCOPE_API_KEY"))},
                    .rationale =
                        "Docs checks must be deterministic; models only summarize or rewrite after scripts "
                        "report facts."};
        // Asks for no variable, because the gates run as local commands. The keys named below
        // belong to the fallbacks and are not part of the job's requirements.
        case AgentRole::releaseChecker:
            return {.role = role,
                    .provider = localCommand,
                    .displayName = "Local Release Gates",
                    .modelID = "tolvarine-release-gates",
                    .reasoningEffort = ReasoningEffort::none,
                    .costTier = ModelCostTier::freeLocal,
                    .latencyTier = ModelLatencyTier::fast,
                    .toolPolicy = ModelToolPolicy::localCommands,
                    .requiredEnvironment = {},
                    .fallbackModels = {builtInFallback(anthropicClaude, Backend::claudeCode, "Claude Sonnet",
                                                       "claude-sonnet", environmentKey("ANTHROPIC_API_KEY")),
                                       builtInFallback(deepSeek, Backend::openAICompatible, "DeepSeek Pro",
                                                       "deepseek-v4-pro", environmentKey("DEEPSEEK_API_KEY"))},
                    .rationale =
                        "Release readiness is command evidence first, with model reasoning only for "
                        "residual risk and closeout wording."};
        // No variable is required, so missingEnvironment has nothing to report for a specialist
        // job. The provider is remote, though, so the catalogue lists this route's own target as
        // disabled. User endpoints that admits accepts for this role are added after the three
        // fallbacks below.
        case AgentRole::specialist:
            return {.role = role,
                    .provider = openRouterCompatible,
                    .displayName = "Specialist Model Pool",
                    .modelID = "user-selected-specialist",
                    .reasoningEffort = ReasoningEffort::medium,
                    .costTier = ModelCostTier::medium,
                    .latencyTier = ModelLatencyTier::balanced,
                    .toolPolicy = ModelToolPolicy::readOnlyContext,
                    .requiredEnvironment = {},
                    .fallbackModels = {builtInFallback(googleGemini, Backend::openAICompatible, "Gemini Pro",
                                                       "gemini-pro", environmentKey("GEMINI_API_KEY")),
                                       builtInFallback(alibabaQwen, Backend::openAICompatible, "Qwen Max", "qwen-max",
                                                       environmentKey("DASHSCOPE_API_KEY")),
                                       localFallback("Local Ollama", "user-local-model",
                                                     "Local model adapter; no remote key stored.")},
                    .rationale =
                        "Specialist roles vary by domain, so user-added endpoints should be first-class "
                        "candidates."};
    }
    // Reached only by a value outside the cases above. The row then carries the role and leaves
    // the other fields at their defaults.
    return {.role = role};
}

// Model selection names a fallback by its endpoint id (in profile ids and binding fingerprints), so a
// built-in fallback must keep one id across rebuilds: a random id would change the fingerprint of an
// unchanged plan and break ties between equal candidates at random on every refresh of the routes.
Uuid builtInFallbackID(AgentRole role, const std::string& modelID) {
    // The separator keeps the prefix, role and model id from running into each other. The planner
    // and the reviewer both list deepseek-v4-pro, yet get different ids because the role is part
    // of the name. Within one role the fallback model ids must differ, or two fallbacks would
    // share an id. Changing the prefix or the separator would change the id of every built-in
    // fallback.
    return Uuid::nameBased(std::string("NativeOrchestratorAdapter.builtInFallback\x1f") + enumString(role) + '\x1f' +
                           modelID);
}

// Replaces the id of each fallback with its stable one. Code that hands fallbacks on must start
// from here and not from builtInRouteRow, whose fallbacks still lack these ids.
ModelRoute builtInRoute(AgentRole role) {
    ModelRoute route = builtInRouteRow(role);
    for (auto& fallback : route.fallbackModels) fallback.id = builtInFallbackID(role, fallback.modelID);
    return route;
}

// Which roles may fall back to a user's endpoint: a coding-agent runtime may serve the implementer, a
// chat endpoint may not (it cannot run commands or write patches), and no user endpoint stands in for
// the deterministic router and check roles.
bool admits(ModelExecutionBackend backend, AgentRole role) {
    // The four roles that only read and reason. The implementer is left out because it needs a
    // runtime that can change the repository.
    const bool reasoningRole = role == AgentRole::chief || role == AgentRole::planner || role == AgentRole::reviewer ||
                               role == AgentRole::specialist;
    // A coding-agent runtime is admitted for five roles and a chat endpoint for four. These sets
    // match the allowedRoles lists in the catalogue, so a change to one calls for the same change
    // in the other; otherwise a route could offer an endpoint whose target does not allow the
    // role.
    switch (backend) {
        case ModelExecutionBackend::codexAppServer:
        case ModelExecutionBackend::claudeCode:
            return reasoningRole || role == AgentRole::implementer;
        case ModelExecutionBackend::openAICompatible:
            return reasoningRole;
        case ModelExecutionBackend::deterministicLocal:
            // Stricter than the catalogue, which does give a deterministic endpoint the router and
            // check roles. Such an endpoint can be a target there, but it does not become a
            // fallback on a route.
            return false;
    }
    // A backend value outside the cases above is refused for every role.
    return false;
}

}  // namespace

// Built-in fallbacks come first and in table order, and the user's follow in the order given. With
// one enabled chat endpoint, the planner goes from two fallbacks to three, while the implementer
// stays at its three.
ModelRoute NativeOrchestratorAdapter::route(AgentRole role, const std::vector<UserModelEndpoint>& customModels) const {
    ModelRoute route = builtInRoute(role);
    for (const auto& endpoint : customModels) {
        // Disabled endpoints are left out altogether. Only user endpoints are put to admits; the
        // built-in fallbacks stand as the table has them. Each route gets its own copy, so a later
        // change to the caller's endpoint does not reach it.
        if (endpoint.enabled && admits(endpoint.executionBackend, role)) route.fallbackModels.push_back(endpoint);
    }
    return route;
}

// Gives one route per role in the order of allCases, and the same endpoint may appear on several
// of them.
std::vector<ModelRoute> NativeOrchestratorAdapter::routes(const std::vector<UserModelEndpoint>& customModels) const {
    std::vector<ModelRoute> routes;
    for (const auto role : allCases<AgentRole>()) routes.push_back(route(role, customModels));
    return routes;
}

// Answers for the primary model alone. The bare row is enough, since the fallback ids play no
// part.
ModelProvider NativeOrchestratorAdapter::provider(AgentRole role) const {
    return builtInRouteRow(role).provider;
}

// The context pack may be null, which counts as no evidence. The job is only described here: it is
// neither run nor checked for missing variables, so the caller passes it to missingEnvironment for
// that.
OrchestrationJob NativeOrchestratorAdapter::job(AgentRole role, const TaskRun& task,
                                                const ContextPack* contextPack) const {
    // The fallbacks are not read below, so their stable ids are not needed.
    const ModelRoute route = builtInRouteRow(role);
    const std::size_t evidenceCount = contextPack != nullptr ? contextPack->evidence.size() : 0;
    // Only the number of evidence items goes into the prompt, not their content. For a reviewer
    // with a pack of three items the text holds "Recommended model: Claude Sonnet (claude-sonnet)"
    // and "Evidence items: 3".
    std::string prompt = "Role: " + enumString(role) + "\nRecommended model: " + route.displayName + " (" +
                         route.modelID + ")\nTask: " + task.title + "\nProject: " + task.projectPath +
                         "\nState: " + enumString(task.state) + "\nEvidence items: " + std::to_string(evidenceCount) +
                         "\nReturn concise, evidence-grounded output and do not invent verification.";
    // The id is random, so two jobs for the same role and task are distinct. The provider, model
    // and variables all come from the same row and so belong together.
    return {.id = Uuid::random(),
            .role = role,
            .provider = route.provider,
            .modelID = route.modelID,
            .prompt = std::move(prompt),
            .environmentRequirements = route.requiredEnvironment};
}

// Returns names and not values, in the order the job lists them; an empty result means that every
// requirement is met.
std::vector<std::string> NativeOrchestratorAdapter::missingEnvironment(
    const OrchestrationJob& job, const std::map<std::string, std::string>& environment) const {
    std::vector<std::string> missing;
    for (const auto& name : job.environmentRequirements) {
        const auto found = environment.find(name);
        // A variable that is set but empty counts as missing, just like one that is not there.
        if (found == environment.end() || found->second.empty()) missing.push_back(name);
    }
    return missing;
}

}  // namespace tolvarine
