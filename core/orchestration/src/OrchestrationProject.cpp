/*
 * Converts an orchestration project to JSON and back under one set of keys, which both functions
 * must keep identical. A field that older records may lack has to be read with optional, as the
 * version and the two lists are, since required is used for those that each record must hold.
 */
#include "orchestration/OrchestrationProject.hpp"

namespace tolvarine {

void to_json(Json& out, const OrchestrationProject& project) {
    out = Json::object();
    out["id"] = json::encode(project.id);
    out["path"] = project.path;
    out["displayName"] = project.displayName;
    json::setOptional(out, "version", project.version);
    out["gitStatus"] = project.gitStatus;
    json::setOptional(out, "baselineRevision", project.baselineRevision);
    out["docsIssueCount"] = project.docsIssueCount;
    out["available"] = project.available;
    out["message"] = project.message;
    // Both lists are optional, so a project without a list differs in memory from one with an
    // empty list. Newly added projects start with empty lists, not absent ones.
    json::setOptional(out, "dependencyProjectIDs", project.dependencyProjectIDs);
    json::setOptional(out, "completionGates", project.completionGates);
    out["createdAt"] = json::encode(project.createdAt);
    out["updatedAt"] = json::encode(project.updatedAt);
}

// Nothing is recomputed here: availability, git status and the issue count are the values of the
// last inspection that was saved, and may be out of date.
void from_json(const Json& in, OrchestrationProject& project) {
    project.id = json::required<Uuid>(in, "id");
    project.path = json::required<std::string>(in, "path");
    project.displayName = json::required<std::string>(in, "displayName");
    project.version = json::optional<std::string>(in, "version");
    project.gitStatus = json::required<std::string>(in, "gitStatus");
    project.baselineRevision = json::optional<std::string>(in, "baselineRevision");
    project.docsIssueCount = json::required<std::int64_t>(in, "docsIssueCount");
    project.available = json::required<bool>(in, "available");
    project.message = json::required<std::string>(in, "message");
    project.dependencyProjectIDs = json::optional<std::vector<Uuid>>(in, "dependencyProjectIDs");
    project.completionGates = json::optional<std::vector<CrossProjectCompletionGate>>(in, "completionGates");
    project.createdAt = json::required<Date>(in, "createdAt");
    project.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
