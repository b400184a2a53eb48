// The supervisor checkpoint of one session and its stored form.
#include "sessions/SupervisorSessionCheckpoint.hpp"

#include "foundation/Paths.hpp"

#include <utility>

namespace tolvarine {

// Both folder paths go through standardizedPath, so checkpoints built from different spellings of
// a folder hold the standardised one. An absent worktree stays absent; only a present one is
// standardised.
SupervisorSessionCheckpoint::SupervisorSessionCheckpoint(Uuid session, std::optional<std::string> thread,
                                                         std::string_view project, std::optional<std::string> worktree,
                                                         SupervisorLifecycleState checkpointState,
                                                         std::optional<SupervisorPauseReason> reason, Date updated)
    : sessionID(session),
      persistentThreadID(std::move(thread)),
      projectPath(standardizedPath(project)),
      worktreePath(worktree ? std::optional<std::string>(standardizedPath(*worktree)) : std::nullopt),
      state(checkpointState),
      pauseReason(reason),
      updatedAt(updated) {}

// Replaces whatever the output held with a fresh object. The three optional members go through
// setOptional, which gets the key and the optional itself, while the other members are assigned
// directly.
void to_json(Json& out, const SupervisorSessionCheckpoint& checkpoint) {
    out = Json::object();
    out["sessionID"] = checkpoint.sessionID;
    json::setOptional(out, "persistentThreadID", checkpoint.persistentThreadID);
    out["projectPath"] = checkpoint.projectPath;
    json::setOptional(out, "worktreePath", checkpoint.worktreePath);
    out["state"] = checkpoint.state;
    json::setOptional(out, "pauseReason", checkpoint.pauseReason);
    out["updatedAt"] = checkpoint.updatedAt;
}

// Fills the members directly instead of going through the constructor, so both paths are taken
// exactly as stored and are not standardised again. If a read throws part-way, the members above
// it have already been replaced.
void from_json(const Json& in, SupervisorSessionCheckpoint& checkpoint) {
    checkpoint.sessionID = json::required<Uuid>(in, "sessionID");
    checkpoint.persistentThreadID = json::optional<std::string>(in, "persistentThreadID");
    checkpoint.projectPath = json::required<std::string>(in, "projectPath");
    checkpoint.worktreePath = json::optional<std::string>(in, "worktreePath");
    checkpoint.state = json::required<SupervisorLifecycleState>(in, "state");
    checkpoint.pauseReason = json::optional<SupervisorPauseReason>(in, "pauseReason");
    checkpoint.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
