/*
 * Brings a planned task into its stored form and converts it to and from JSON. PlannedTask::make
 * takes a filled-in record, cuts the texts, puts the identifier lists in order and runs both path
 * lists through normalizedPath, which drops the entries it refuses. Reading JSON does not go
 * through make, so the values are taken as they were written.
 */
#include "planning/PlannedTask.hpp"

#include "PlanningLists.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <ranges>
#include <utility>

namespace tolvarine {

using planning_detail::cutEach;
using planning_detail::uniqueSorted;

namespace {

/// The items that survive path normalisation, each once, in their given order.
std::vector<std::string> normalizedPaths(const std::vector<std::string>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) {
        auto path = PlannedTask::normalizedPath(item);
        // The comparison is made on the normalised form, so a\b and a/b leave one entry. Refused
        // paths vanish without an error.
        if (path && std::ranges::find(paths, *path) == paths.end()) paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace

// Returns nothing for a path that is blank, starts with a slash or has a piece equal to "..".
// Backslashes are turned first so that both separators meet the same tests: src\a.cpp becomes
// src/a.cpp, while \tmp and a\..\b are refused. Only a whole piece counts, so a..b is kept.
std::optional<std::string> PlannedTask::normalizedPath(std::string_view path) {
    std::string slashed(path);
    std::ranges::replace(slashed, '\\', '/');
    const auto text = trimmed(slashed);
    if (text.empty() || text.front() == '/') return std::nullopt;
    for (const auto piece : std::views::split(std::string_view(text), '/')) {
        if (std::string_view(piece.begin(), piece.end()) == "..") return std::nullopt;
    }
    return graphemePrefix(text, pathLimit);
}

// Works on its own copy and returns it. The id, revision, kind, state, owner and model requirement
// pass through unchanged.
PlannedTask PlannedTask::make(PlannedTask fields) {
    fields.title = graphemePrefix(fields.title, titleLimit);
    fields.objective = graphemePrefix(fields.objective, objectiveLimit);
    // Sorting gives the same set of identifiers the same list, whatever order the caller used; the
    // knowledge card and goal lists follow the same rule.
    fields.dependencyIDs = uniqueSorted(std::move(fields.dependencyIDs));
    fields.ownedPaths = normalizedPaths(fields.ownedPaths);
    fields.knowledgeCardIDs = uniqueSorted(std::move(fields.knowledgeCardIDs));
    fields.expectedArtifacts = normalizedPaths(fields.expectedArtifacts);
    fields.acceptanceChecks = cutEach(std::move(fields.acceptanceChecks), acceptanceCheckLimit);
    fields.goalIDs = uniqueSorted(std::move(fields.goalIDs));
    // A blank target becomes no target, because RiskFirstModelOrchestrator::select treats a
    // present value as a pin, even an empty one.
    if (fields.modelTargetID) {
        auto target = trimmed(*fields.modelTargetID);
        fields.modelTargetID =
            target.empty() ? std::nullopt : std::optional(graphemePrefix(target, modelTargetIDLimit));
    }
    return fields;
}

void to_json(Json& out, const PlannedTask& task) {
    out = Json::object();
    out["id"] = json::encode(task.id);
    out["planRevisionID"] = json::encode(task.planRevisionID);
    out["title"] = task.title;
    out["objective"] = task.objective;
    out["kind"] = json::encode(task.kind);
    out["state"] = json::encode(task.state);
    out["owner"] = json::encode(task.owner);
    out["dependencyIDs"] = json::encode(task.dependencyIDs);
    out["ownedPaths"] = json::encode(task.ownedPaths);
    out["knowledgeCardIDs"] = json::encode(task.knowledgeCardIDs);
    out["expectedArtifacts"] = json::encode(task.expectedArtifacts);
    out["acceptanceChecks"] = json::encode(task.acceptanceChecks);
    out["goalIDs"] = json::encode(task.goalIDs);
    out["modelRequirement"] = json::encode(task.modelRequirement);
    // The only field that may be absent; from_json reads it back with the optional helper, and the
    // others with the required one.
    json::setOptional(out, "modelTargetID", task.modelTargetID);
}

void from_json(const Json& in, PlannedTask& task) {
    json::requireObject(in);
    task.id = json::required<Uuid>(in, "id");
    task.planRevisionID = json::required<Uuid>(in, "planRevisionID");
    task.title = json::required<std::string>(in, "title");
    task.objective = json::required<std::string>(in, "objective");
    task.kind = json::required<PlannedTaskKind>(in, "kind");
    task.state = json::required<PlannedTaskState>(in, "state");
    task.owner = json::required<AgentRole>(in, "owner");
    task.dependencyIDs = json::required<std::vector<Uuid>>(in, "dependencyIDs");
    task.ownedPaths = json::required<std::vector<std::string>>(in, "ownedPaths");
    task.knowledgeCardIDs = json::required<std::vector<Uuid>>(in, "knowledgeCardIDs");
    task.expectedArtifacts = json::required<std::vector<std::string>>(in, "expectedArtifacts");
    task.acceptanceChecks = json::required<std::vector<std::string>>(in, "acceptanceChecks");
    task.goalIDs = json::required<std::vector<Uuid>>(in, "goalIDs");
    task.modelRequirement = json::required<ModelRequirement>(in, "modelRequirement");
    task.modelTargetID = json::optional<std::string>(in, "modelTargetID");
}

}  // namespace tolvarine
