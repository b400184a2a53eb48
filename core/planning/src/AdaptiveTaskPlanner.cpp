/*
 * Turns a task run and the context, knowledge, policy and sandbox around it into a proposed plan
 * revision. propose first builds a complete revision from fixed task templates, choosing the steps
 * by task type and taking their write paths from the context evidence. Only then does it look at
 * tasks supplied by a planner: they replace the built ones as a whole when their count, roles,
 * sandbox modes, kinds and structure all pass, and otherwise the built revision is returned
 * without a reason. Nothing is stored or activated here, and the clock is the only state read from
 * the object.
 */
#include "planning/AdaptiveTaskPlanner.hpp"

#include "PlanningClock.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "planning/PlanValidator.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <ranges>
#include <utility>

namespace tolvarine {

namespace {

using TaskKind = PlannedTaskKind;

/// The fixed part of one task the planner builds.
struct TaskTemplate {
    const char* title;
    const char* objective;
    // Becomes both the task's owner and the role of its model requirement. propose demands the
    // same equality of supplied tasks.
    AgentRole owner;
    const char* acceptanceCheck;
    ReasoningEffort minimumReasoning;
    ModelToolPolicy toolPolicy;
    // Copied into the model requirement. The sandbox mode is not part of the template, because it
    // comes from the project's sandbox and is the same for all tasks of a plan.
    bool networkAllowed;
    ModelRiskTier risk;
};

// The root of every built graph: it has no dependencies, and for a question it is the whole plan.
const TaskTemplate discoveryTemplate{"Ground goal and evidence",
                                     "Confirm the goal, constraints, current facts, unknowns, and knowledge conflicts.",
                                     AgentRole::chief,
                                     "Every goal has current evidence and explicit success criteria.",
                                     ReasoningEffort::medium,
                                     ModelToolPolicy::readOnlyContext,
                                     true,
                                     ModelRiskTier::medium};
const TaskTemplate contractTemplate{
    "Validate execution contract",
    "Validate interfaces, dependencies, ownership, sandbox, and acceptance before execution.",
    AgentRole::planner,
    "The task graph is acyclic, goal-complete, and free of overlapping write ownership.",
    ReasoningEffort::medium,
    ModelToolPolicy::readOnlyContext,
    true,
    ModelRiskTier::high};
// The one template that asks for repository writes, and the one that denies the network. Changing
// its tool policy also changes which runner the model orchestrator prefers, since its execution
// affinity goes by that policy.
const TaskTemplate implementationTemplate{
    "Implement goal-owned change",
    "Implement only the approved source scope through delegated Codex.",
    AgentRole::implementer,
    "The approved behavior is implemented without expanding write scope or persisting private runtime bodies.",
    ReasoningEffort::high,
    ModelToolPolicy::repoWrite,
    false,
    ModelRiskTier::critical};
// Serves two kinds: buildTasks makes it a review task for a review and a test task otherwise. By
// isModelTaskKind a model carries out the first, while the second runs deterministic commands, so
// the wording has to suit both.
const TaskTemplate testTemplate{"Test and review evidence",
                                "Run focused tests and inspect the resulting behavior or diff.",
                                AgentRole::reviewer,
                                "Required checks pass or retain an explicit failure and repair trail.",
                                ReasoningEffort::medium,
                                ModelToolPolicy::readOnlyContext,
                                true,
                                ModelRiskTier::high};
// Needs no reasoning and uses local commands, in line with isModelTaskKind, which counts
// documentation and integration among the deterministic kinds.
const TaskTemplate documentationTemplate{
    "Reconcile governed documentation",
    "Keep product, technical, user, metadata, version, and acceptance documentation aligned.",
    AgentRole::docsChecker,
    "Governed documentation and version identity agree with the active implementation.",
    ReasoningEffort::none,
    ModelToolPolicy::localCommands,
    true,
    ModelRiskTier::medium};
const TaskTemplate integrationTemplate{"Integrate and close evidence",
                                       "Reconcile task results, verification, evaluation, scope, and residual risk.",
                                       AgentRole::releaseChecker,
                                       "All required task checks and run-evaluation assertions pass before closeout.",
                                       ReasoningEffort::none,
                                       ModelToolPolicy::localCommands,
                                       true,
                                       ModelRiskTier::critical};

// Gives the single success criterion of the plan's goal. The validator reports a goal without
// criteria, so a new task type needs a sentence here as well as entries in buildTasks and
// requiredKinds.
std::string successCriterion(TaskType type) {
    switch (type) {
        case TaskType::question:
            return "Answer is grounded in current evidence and identifies uncertainty.";
        case TaskType::planning:
            return "Plan is decision-complete, valid, and explicitly activated.";
        case TaskType::implementation:
            return "Requested behavior is implemented, reviewed, documented, and verified.";
        case TaskType::review:
            return "Findings are evidence-backed, prioritized, and scoped to the inspected state.";
        case TaskType::release:
            return "All local and required release gates pass with remote boundaries reported separately.";
        case TaskType::documentation:
            return "Governed documentation is internally consistent and passes governance checks.";
    }
    return {};
}

// What all tasks of one revision share. It is filled by position in propose, and the first two
// members have the same type, so swapping them would still compile and would bind tasks to the
// wrong ids.
struct BuildContext {
    Uuid revisionID;
    Uuid goalID;
    std::vector<Uuid> knowledgeCardIDs;
    SandboxMode sandboxMode = SandboxMode::readOnly;
};

// Joins a template with the shared context into a queued task with a fresh id. Going through
// PlannedTask::make means dependency and card ids come out unique and sorted, and paths
// normalised, whatever order the caller used. The single goal id on each task is what gives the
// goal its coverage in validation.
PlannedTask built(const BuildContext& context, const TaskTemplate& shape, TaskKind kind, std::vector<Uuid> dependencies,
                  std::vector<std::string> ownedPaths = {}, std::vector<std::string> expectedArtifacts = {}) {
    return PlannedTask::make({.id = Uuid::random(),
                              .planRevisionID = context.revisionID,
                              .title = shape.title,
                              .objective = shape.objective,
                              .kind = kind,
                              .state = PlannedTaskState::queued,
                              .owner = shape.owner,
                              .dependencyIDs = std::move(dependencies),
                              .ownedPaths = std::move(ownedPaths),
                              .knowledgeCardIDs = context.knowledgeCardIDs,
                              .expectedArtifacts = std::move(expectedArtifacts),
                              .acceptanceChecks = {shape.acceptanceCheck},
                              .goalIDs = {context.goalID},
                              .modelRequirement = ModelRequirement::make({.role = shape.owner,
                                                                          .minimumReasoning = shape.minimumReasoning,
                                                                          .requiredToolPolicy = shape.toolPolicy,
                                                                          .requiredSandboxMode = context.sandboxMode,
                                                                          .minimumContextTokens = 4000,
                                                                          .maximumCostTier = ModelCostTier::high,
                                                                          .maximumLatencyTier = ModelLatencyTier::slow,
                                                                          .networkAllowed = shape.networkAllowed,
                                                                          .risk = shape.risk})});
}

// Keeps a writing task from ending up without any owned path when the evidence named none of its
// group: an empty list becomes the one fallback directory, while a list with entries is returned
// without it.
std::vector<std::string> orDefault(const std::vector<std::string>& paths, const char* fallback) {
    return paths.empty() ? std::vector<std::string>{fallback} : paths;
}

// Builds the graph in dependency order, so each task refers only to ids that already exist and no
// cycle can arise. An implementation gets six tasks: discovery, contract, implementation, then
// test and documentation side by side, then integration after both. A release has the same shape
// without the implementation step, five tasks. propose does not run the validator on this graph,
// so a change here must itself keep it acyclic and its owned paths distinct.
std::vector<PlannedTask> buildTasks(const BuildContext& context, TaskType type,
                                    const AdaptiveTaskPlanner::PathPartition& paths) {
    const bool buildsImplementation = type == TaskType::implementation;
    const bool buildsTest = type == TaskType::implementation || type == TaskType::review || type == TaskType::release;
    const bool buildsDocumentation =
        type == TaskType::implementation || type == TaskType::release || type == TaskType::documentation;
    const bool buildsIntegration = type == TaskType::implementation || type == TaskType::release;

    std::vector<PlannedTask> tasks;
    tasks.push_back(built(context, discoveryTemplate, TaskKind::discovery, {}));
    // The id is copied, not referenced, because a later push_back may move the vector's elements.
    const auto discoveryID = tasks.back().id;
    if (type == TaskType::question) return tasks;

    tasks.push_back(built(context, contractTemplate, TaskKind::contract, {discoveryID}));
    const auto contractID = tasks.back().id;

    // The task that testing and documentation wait for: the implementation when there is one,
    // otherwise the contract.
    auto upstream = contractID;
    if (buildsImplementation) {
        // The fallback directory goes into the owned paths only. Expected artifacts stay empty
        // when no source path is known, since a whole directory is a permission to write, not a
        // predicted result.
        tasks.push_back(built(context, implementationTemplate, TaskKind::implementation, {contractID},
                              orDefault(paths.sources, "Sources/"), paths.sources));
        upstream = tasks.back().id;
    }
    // Collects the ids that integration must wait for. Test and documentation do not depend on
    // each other, so they may run in parallel.
    std::vector<Uuid> closing;
    if (buildsTest) {
        const auto kind = type == TaskType::review ? TaskKind::review : TaskKind::test;
        // Only an implementation may write tests. For a review or a release the list stays empty,
        // so the task owns nothing.
        auto owned = type == TaskType::implementation ? orDefault(paths.tests, "Tests/") : std::vector<std::string>{};
        tasks.push_back(built(context, testTemplate, kind, {upstream}, std::move(owned)));
        closing.push_back(tasks.back().id);
    }
    if (buildsDocumentation) {
        tasks.push_back(built(context, documentationTemplate, TaskKind::documentation, {upstream},
                              orDefault(paths.docs, "docs/"), paths.docs));
        closing.push_back(tasks.back().id);
    }
    if (buildsIntegration) {
        if (closing.empty()) closing.push_back(upstream);
        tasks.push_back(built(context, integrationTemplate, TaskKind::integration, std::move(closing)));
    }
    return tasks;
}

// Compares plain leading bytes, case included: "src/a.cpp" matches "src/", but "Src/a.cpp" does
// not.
bool startsWithAny(std::string_view path, std::initializer_list<std::string_view> prefixes) {
    return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return path.starts_with(prefix); });
}

/// A candidate path as the partition keeps it, or nothing when it stays absolute or climbs out.
std::optional<std::string> projectRelative(std::string_view candidate, std::string_view root) {
    // A candidate that is already relative skips the stripping below and is only checked for "..".
    std::string_view rest = candidate;
    // Only a path below the root by whole components is relative to it: "/home/u/appsrc/x" is not inside
    // "/home/u/app".
    if (const auto below = pathBelow(candidate, root)) {
        // With the root "/home/u/app", "/home/u/app/src/main.cpp" becomes "src/main.cpp". The
        // slashes must go before the next check, which would take a leading one for an absolute
        // path outside the project.
        rest = *below;
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    }
    if (rest.starts_with('/')) return std::nullopt;
    // Compares whole components, so "src/../x" is refused while "src/..x" is kept.
    for (const auto piece : std::views::split(rest, '/')) {
        if (std::string_view(piece.begin(), piece.end()) == "..") return std::nullopt;
    }
    return std::string(rest);
}

}  // namespace

// Collects the distinct project paths the evidence names, in order of first appearance, and sorts
// them into sources, tests and docs. The three groups have no prefix in common, so a path lands in
// at most one of them and the tasks built from them never own the same file. A path matching none,
// such as "lib/a.cpp", is dropped.
AdaptiveTaskPlanner::PathPartition AdaptiveTaskPlanner::partitionedPaths(const ContextPack& contextPack,
                                                                         std::string_view projectRoot) {
    const auto root = standardizedPath(projectRoot);
    std::vector<std::string> paths;
    for (const auto& evidence : contextPack.evidence) {
        // The precise source location wins over the source's general path; evidence with neither
        // contributes nothing.
        const std::string* candidate = evidence.sourceLocation ? &evidence.sourceLocation->relativePath
                                       : evidence.source.path  ? &*evidence.source.path
                                                               : nullptr;
        if (candidate == nullptr) continue;
        auto path = projectRelative(*candidate, root);
        if (path && std::ranges::find(paths, *path) == paths.end()) paths.push_back(std::move(*path));
    }

    PathPartition partition;
    for (const auto& path : paths) {
        if (startsWithAny(path, {"Sources/", "src/", "app/"})) partition.sources.push_back(path);
        if (startsWithAny(path, {"Tests/", "test/", "tests/"})) partition.tests.push_back(path);
        if (path.starts_with("docs/") || path == "PROJECT_CONTEXT.md" || path == "CODING_RULES.md" ||
            path == "TASK_TEMPLATE.md") {
            partition.docs.push_back(path);
        }
    }
    return partition;
}

// The least a supplied task list must contain to replace the built one. It is looser than
// buildTasks: an implementation need not bring its own discovery or contract task, and further
// kinds are allowed.
std::set<PlannedTaskKind> AdaptiveTaskPlanner::requiredKinds(TaskType taskType) {
    switch (taskType) {
        case TaskType::question:
            return {TaskKind::discovery};
        case TaskType::planning:
            return {TaskKind::discovery, TaskKind::contract};
        case TaskType::implementation:
            return {TaskKind::implementation, TaskKind::test, TaskKind::documentation, TaskKind::integration};
        case TaskType::review:
            return {TaskKind::review};
        case TaskType::release:
            return {TaskKind::test, TaskKind::documentation, TaskKind::integration};
        case TaskType::documentation:
            return {TaskKind::documentation};
    }
    return {};
}

// The result is in the proposed state on every path, so it governs nothing until activated. The
// parent may be null and only its id and version are read. The prompt enters the revision as a
// fingerprint only, while the goal's statement comes from the task's title.
PlanRevision AdaptiveTaskPlanner::propose(const TaskRun& task, std::string_view prompt, const ContextPack& contextPack,
                                          const KnowledgeSnapshot& knowledge, const std::string& policyHash,
                                          const SandboxProfile& sandbox, const PlanRevision* parent,
                                          const std::optional<std::vector<PlannedTask>>& plannerTasks) const {
    // Drawn before anything else because the built tasks carry this id before the revision itself
    // exists.
    const auto revisionID = Uuid::random();
    const auto critical = task.taskType == TaskType::implementation || task.taskType == TaskType::release;
    const auto goal = PlanGoal::make(
        {.id = Uuid::random(),
         .taskID = task.id,
         .statement = task.title,
         .successCriteria = {successCriterion(task.taskType)},
         .nonGoals = {"Remote provisioning, deployment, plugin installation, and live Provider calls are outside this "
                      "local candidate."},
         .priority = critical ? GoalPriority::critical : GoalPriority::high,
         .evidenceSourceIDs = knowledge.sourceIDs});
    std::vector<std::string> unknowns;
    // Incomplete retrieval does not stop the proposal; it is recorded as an unknown in the plan's
    // background.
    if (contextPack.retrievalStatus != RAGRetrievalStatus::complete) {
        unknowns.emplace_back("Context retrieval is not complete and requires review before implementation.");
    }
    const auto background = BackgroundSnapshot::make(
        {.id = Uuid::random(),
         .factSourceIDs = knowledge.sourceIDs,
         .assumptions = {"The selected project and current governed context remain authoritative."},
         .unknowns = std::move(unknowns),
         .constraints = {"Preserve unrelated user changes.",
                         "Do not persist raw prompts, context, memory, tool I/O, or model output."},
         .createdAt = planning_detail::now(m_clock)});
    const auto strategy = StrategyDecision::make(
        {.id = Uuid::random(),
         .preferredApproach = "Risk-and-quality-first goal-driven execution with deterministic gates.",
         .alternatives = {"Use the legacy fixed five-slice plan as a read-only fallback reference."},
         .tradeoffs = {"Explicit plan activation and update approval add review steps but prevent silent scope drift."},
         .rationale = "Current evidence, permissions, and acceptance checks must be bound before execution.",
         .revisitWhen = {"Prompt, context, knowledge, policy, tools, sandbox, or required model capability drifts."}});

    const BuildContext context{revisionID, goal.id, knowledge.approvedCardIDs, sandbox.mode};
    auto tasks = buildTasks(context, task.taskType, partitionedPaths(contextPack, task.projectPath));

    // A parent at the largest version has no successor version; the child keeps that version.
    std::int64_t version = 1;
    // Without a parent the version is 1; a parent at version 4 gives 5. The comparison comes
    // before the addition because signed overflow is undefined.
    if (parent != nullptr) {
        version = parent->version == std::numeric_limits<std::int64_t>::max() ? parent->version : parent->version + 1;
    }

    std::string contextFingerprint;
    if (contextPack.manifest) {
        contextFingerprint = contextPack.manifest->contextFingerprint();
    } else {
        // Without a manifest the fingerprint covers the ids of the evidence items, not their text.
        std::vector<std::string> ids;
        for (const auto& evidence : contextPack.evidence) ids.push_back(evidence.id.text());
        contextFingerprint = PromptPrivacy::compositeFingerprint(ids);
    }

    const auto base = PlanRevision::make(
        {.id = revisionID,
         .taskID = task.id,
         .version = version,
         .parentRevisionID = parent != nullptr ? std::optional(parent->id) : std::nullopt,
         .state = PlanRevisionState::proposed,
         .background = background,
         .goals = {goal},
         .strategy = strategy,
         .tasks = std::move(tasks),
         .maximumParallelism = PlanRevision::maximumParallelismLimit,
         .promptFingerprint = PromptPrivacy::fingerprint(prompt),
         .contextFingerprint = std::move(contextFingerprint),
         .knowledgeFingerprint = knowledge.fingerprint(),
         .policyHash = policyHash,
         .toolCatalogFingerprint =
             contextPack.manifest ? contextPack.manifest->toolCatalogFingerprint : std::string("unavailable"),
         .sandboxFingerprint = sandbox.fingerprint(),
         .createdAt = planning_detail::now(m_clock)});

    // A list of 64 tasks is still considered; one of 65 is ignored as a whole, never cut down.
    if (!plannerTasks || plannerTasks->empty() || plannerTasks->size() > 64) return base;

    // Works on a copy, so the caller's tasks stay as they were even when the list is refused
    // halfway through the loop.
    auto adopted = *plannerTasks;
    std::set<PlannedTaskKind> kinds;
    for (auto& supplied : adopted) {
        // The tasks are later assigned straight into the candidate, past PlanRevision::make, so
        // the revision id has to be stamped here.
        supplied.planRevisionID = revisionID;
        // The goal's id was drawn in this call, so a supplied task comes to serve the goal only by
        // leaving its list empty. If every task names other goals, validation finds this one
        // uncovered and the built plan is used.
        if (supplied.goalIDs.empty()) supplied.goalIDs = {goal.id};
        // One mismatch rejects the entire list, since dropping a single task could leave others
        // depending on it.
        if (supplied.owner != supplied.modelRequirement.role ||
            supplied.modelRequirement.requiredSandboxMode != sandbox.mode) {
            return base;
        }
        kinds.insert(supplied.kind);
    }
    // Both sets iterate in enumerator order, which this subset test relies on. An implementation
    // list with implementation, test and integration tasks but no documentation falls back to the
    // built plan.
    if (!std::ranges::includes(kinds, requiredKinds(task.taskType))) return base;

    // Shares the id, version, goals and fingerprints of the built revision. Only one of the two is
    // ever returned, so the id stays unique.
    auto candidate = base;
    candidate.tasks = std::move(adopted);
    candidate.createdAt = planning_detail::now(m_clock);
    // The structural check comes last, once goal and revision ids are filled in. Any issue, for
    // example a dependency cycle or a path owned by two writing tasks, discards the supplied list.
    return PlanValidator().issues(candidate).empty() ? candidate : base;
}

}  // namespace tolvarine
