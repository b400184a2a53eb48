/*
 * Converts a managed worktree record to JSON and back, field by field. The two functions share
 * nothing but the key strings, so a key renamed, added or dropped in one must change in the other
 * too, or records already written stop matching. Fields held as optionals go through setOptional
 * and optional; the others are written unconditionally and read with required.
 */
#include "orchestration/ManagedWorktree.hpp"

namespace tolvarine {

void to_json(Json& out, const ManagedWorktree& worktree) {
    // Starts from a fresh object, so keys that the caller's value held before do not survive.
    out = Json::object();
    // Identifiers, enumerations, dates and lists go through json::encode, while plain strings and
    // the flag are assigned as they are.
    out["id"] = json::encode(worktree.id);
    out["taskID"] = json::encode(worktree.taskID);
    out["role"] = json::encode(worktree.role);
    out["projectRoot"] = worktree.projectRoot;
    out["path"] = worktree.path;
    out["branchName"] = worktree.branchName;
    out["status"] = json::encode(worktree.status);
    json::setOptional(out, "baseRevision", worktree.baseRevision);
    json::setOptional(out, "headRevision", worktree.headRevision);
    out["changedFiles"] = json::encode(worktree.changedFiles);
    out["diffSummary"] = worktree.diffSummary;
    out["reviewPassed"] = worktree.reviewPassed;
    json::setOptional(out, "lastEvidence", worktree.lastEvidence);
    out["message"] = worktree.message;
    out["createdAt"] = json::encode(worktree.createdAt);
    out["updatedAt"] = json::encode(worktree.updatedAt);
    // The three dates are carried independently of status and reviewPassed; neither direction
    // derives one from another, so code that changes the status has to keep them in step itself.
    json::setOptional(out, "reviewedAt", worktree.reviewedAt);
    json::setOptional(out, "mergedAt", worktree.mergedAt);
    json::setOptional(out, "removedAt", worktree.removedAt);
}

// Fields are assigned straight into the target, so if a read throws partway, those above it
// already hold new values.
void from_json(const Json& in, ManagedWorktree& worktree) {
    worktree.id = json::required<Uuid>(in, "id");
    worktree.taskID = json::required<Uuid>(in, "taskID");
    worktree.role = json::required<AgentRole>(in, "role");
    worktree.projectRoot = json::required<std::string>(in, "projectRoot");
    worktree.path = json::required<std::string>(in, "path");
    worktree.branchName = json::required<std::string>(in, "branchName");
    worktree.status = json::required<ManagedWorktreeStatus>(in, "status");
    worktree.baseRevision = json::optional<std::string>(in, "baseRevision");
    worktree.headRevision = json::optional<std::string>(in, "headRevision");
    worktree.changedFiles = json::required<std::vector<std::string>>(in, "changedFiles");
    worktree.diffSummary = json::required<std::string>(in, "diffSummary");
    worktree.reviewPassed = json::required<bool>(in, "reviewPassed");
    worktree.lastEvidence = json::optional<CommandEvidence>(in, "lastEvidence");
    worktree.message = json::required<std::string>(in, "message");
    worktree.createdAt = json::required<Date>(in, "createdAt");
    worktree.updatedAt = json::required<Date>(in, "updatedAt");
    worktree.reviewedAt = json::optional<Date>(in, "reviewedAt");
    worktree.mergedAt = json::optional<Date>(in, "mergedAt");
    worktree.removedAt = json::optional<Date>(in, "removedAt");
}

}  // namespace tolvarine
