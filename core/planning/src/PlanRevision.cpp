/*
 * Normalises plan revisions, fingerprints their content, compares them and converts them to JSON
 * and back. Goals, strategy and tasks are each turned into lines of text and hashed into a graph
 * fingerprint, which is then hashed with the outside bindings into the binding fingerprint.
 * Proposals and approvals refer to that value, so a change to a line's fields or their order
 * changes the fingerprint of every plan.
 */
#include "planning/PlanRevision.hpp"

#include "PlanningLists.hpp"

#include "planning/PlanValidator.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

using planning_detail::sortedIDText;
using planning_detail::sortedText;

namespace {

// Evidence ids are sorted because their order means nothing, while success criteria and non-goals
// keep theirs, so reordering those changes the fingerprint.
std::string goalLine(const PlanGoal& goal) {
    return join({goal.id.text(), goal.statement, join(goal.successCriteria, "|"), join(goal.nonGoals, "|"),
                 enumString(goal.priority), sortedIDText(goal.evidenceSourceIDs, ",")},
                ":");
}

// Describes what the task is, not how far it has come: state and planRevisionID are left out, so
// running a task does not change the plan's fingerprint. Ids, paths and artifacts are sorted, so
// owned paths b, a and a, b give the same text; acceptance checks stay in the given order. A task
// without a target is written as "auto-model", so pinning a model later changes the line.
std::string taskLine(const PlannedTask& task) {
    const auto& requirement = task.modelRequirement;
    return join({task.id.text(),
                 task.title,
                 task.objective,
                 enumString(task.kind),
                 enumString(task.owner),
                 sortedIDText(task.dependencyIDs, ","),
                 sortedText(task.ownedPaths, ","),
                 sortedIDText(task.knowledgeCardIDs, ","),
                 sortedText(task.expectedArtifacts, ","),
                 join(task.acceptanceChecks, "|"),
                 sortedIDText(task.goalIDs, ","),
                 enumString(requirement.role),
                 enumString(requirement.minimumReasoning),
                 enumString(requirement.requiredToolPolicy),
                 enumString(requirement.requiredSandboxMode),
                 std::to_string(requirement.minimumContextTokens),
                 enumString(requirement.maximumCostTier),
                 enumString(requirement.maximumLatencyTier),
                 requirement.networkAllowed ? "true" : "false",
                 enumString(requirement.risk),
                 task.modelTargetID.value_or("auto-model")},
                ":");
}

}  // namespace

// Raises a version below 1 to 1 and clamps the parallelism, so 0 becomes 1. Each task is stamped
// with the revision's id, whatever it carried before, so the id has to be set before this call.
PlanRevision PlanRevision::make(PlanRevision fields) {
    fields.version = std::max<std::int64_t>(fields.version, 1);
    fields.maximumParallelism = std::clamp<std::int64_t>(fields.maximumParallelism, 1, maximumParallelismLimit);
    for (auto& task : fields.tasks) task.planRevisionID = fields.id;
    return fields;
}

// Lines follow the order of goals and tasks, so moving a task changes the result even if no task
// was edited.
std::string PlanRevision::taskGraphFingerprint() const {
    std::vector<std::string> lines;
    // The 5 stands for the strategy lines pushed between the goals and the tasks.
    lines.reserve(goals.size() + 5 + tasks.size());
    for (const auto& goal : goals) lines.push_back(goalLine(goal));
    lines.push_back(strategy.preferredApproach);
    lines.push_back(join(strategy.alternatives, "|"));
    lines.push_back(join(strategy.tradeoffs, "|"));
    lines.push_back(strategy.rationale);
    lines.push_back(join(strategy.revisitWhen, "|"));
    for (const auto& task : tasks) lines.push_back(taskLine(task));
    return PromptPrivacy::compositeFingerprint(lines);
}

// Because the version is part of the hash, a successor with a higher version gets its own
// fingerprint even when its tasks are the same, and an approval of the older one does not match
// it. The revision's id, state, background and maximumParallelism are not covered.
std::string PlanRevision::bindingFingerprint() const {
    return PromptPrivacy::compositeFingerprint({taskID.text(), std::to_string(version), promptFingerprint,
                                                contextFingerprint, knowledgeFingerprint, policyHash,
                                                toolCatalogFingerprint, sandboxFingerprint, taskGraphFingerprint()});
}

// Validates on each call instead of relying on the active state alone, so an active plan whose
// tasks have since become invalid is not dispatched.
bool PlanRevision::canDispatch() const {
    return state == PlanRevisionState::active && PlanValidator().issues(*this).empty();
}

// Compares content and progress, leaving out the revision's own id, version, parent, state,
// background and dates. Task states are compared separately because the graph fingerprint omits
// them; they are paired by position, and lists of different length are unequal. Task and goal ids
// do count, through the fingerprint. The two graph hashes come last, so a difference found earlier
// saves computing them.
bool PlanRevision::holdsSamePlanAs(const PlanRevision& other) const {
    const auto sameStates =
        std::ranges::equal(tasks, other.tasks,
                           [](const PlannedTask& left, const PlannedTask& right) { return left.state == right.state; });
    return sameStates && maximumParallelism == other.maximumParallelism &&
           promptFingerprint == other.promptFingerprint && contextFingerprint == other.contextFingerprint &&
           knowledgeFingerprint == other.knowledgeFingerprint && policyHash == other.policyHash &&
           toolCatalogFingerprint == other.toolCatalogFingerprint && sandboxFingerprint == other.sandboxFingerprint &&
           taskGraphFingerprint() == other.taskGraphFingerprint();
}

void to_json(Json& out, const PlanRevision& revision) {
    out = Json::object();
    out["id"] = json::encode(revision.id);
    out["taskID"] = json::encode(revision.taskID);
    out["version"] = json::encode(revision.version);
    // A first revision has no parent, and one not yet activated has no activatedAt, so these two
    // keys are optional here and in from_json.
    json::setOptional(out, "parentRevisionID", revision.parentRevisionID);
    out["state"] = json::encode(revision.state);
    out["background"] = json::encode(revision.background);
    out["goals"] = json::encode(revision.goals);
    out["strategy"] = json::encode(revision.strategy);
    out["tasks"] = json::encode(revision.tasks);
    out["maximumParallelism"] = json::encode(revision.maximumParallelism);
    out["promptFingerprint"] = revision.promptFingerprint;
    out["contextFingerprint"] = revision.contextFingerprint;
    out["knowledgeFingerprint"] = revision.knowledgeFingerprint;
    out["policyHash"] = revision.policyHash;
    out["toolCatalogFingerprint"] = revision.toolCatalogFingerprint;
    out["sandboxFingerprint"] = revision.sandboxFingerprint;
    out["createdAt"] = json::encode(revision.createdAt);
    json::setOptional(out, "activatedAt", revision.activatedAt);
}

// Fills the fields directly and does not go through make: version, parallelism and the tasks'
// revision ids are kept as stored.
void from_json(const Json& in, PlanRevision& revision) {
    json::requireObject(in);
    revision.id = json::required<Uuid>(in, "id");
    revision.taskID = json::required<Uuid>(in, "taskID");
    revision.version = json::required<std::int64_t>(in, "version");
    revision.parentRevisionID = json::optional<Uuid>(in, "parentRevisionID");
    revision.state = json::required<PlanRevisionState>(in, "state");
    revision.background = json::required<BackgroundSnapshot>(in, "background");
    revision.goals = json::required<std::vector<PlanGoal>>(in, "goals");
    revision.strategy = json::required<StrategyDecision>(in, "strategy");
    revision.tasks = json::required<std::vector<PlannedTask>>(in, "tasks");
    revision.maximumParallelism = json::required<std::int64_t>(in, "maximumParallelism");
    revision.promptFingerprint = json::required<std::string>(in, "promptFingerprint");
    revision.contextFingerprint = json::required<std::string>(in, "contextFingerprint");
    revision.knowledgeFingerprint = json::required<std::string>(in, "knowledgeFingerprint");
    revision.policyHash = json::required<std::string>(in, "policyHash");
    revision.toolCatalogFingerprint = json::required<std::string>(in, "toolCatalogFingerprint");
    revision.sandboxFingerprint = json::required<std::string>(in, "sandboxFingerprint");
    revision.createdAt = json::required<Date>(in, "createdAt");
    revision.activatedAt = json::optional<Date>(in, "activatedAt");
}

}  // namespace tolvarine
