// The supervisor's view of one persistent external agent session, linked to it by the session's id only.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "sessions/SupervisorLifecycleState.hpp"
#include "sessions/SupervisorPauseReason.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

/// Identified by `sessionID`.
struct SupervisorSessionCheckpoint {
    Uuid sessionID;
    /// The identity the agent can resume the thread under; absent or empty means it cannot be resumed.
    std::optional<std::string> persistentThreadID;
    std::string projectPath;
    /// Absent when the session works in the project folder itself.
    std::optional<std::string> worktreePath;
    SupervisorLifecycleState state = SupervisorLifecycleState::idle;
    std::optional<SupervisorPauseReason> pauseReason;
    Date updatedAt;

    SupervisorSessionCheckpoint() = default;
    /// Standardises the project path and a given worktree path; the thread id is kept as given.
    SupervisorSessionCheckpoint(Uuid sessionID, std::optional<std::string> persistentThreadID,
                                std::string_view projectPath, std::optional<std::string> worktreePath,
                                SupervisorLifecycleState state, std::optional<SupervisorPauseReason> pauseReason,
                                Date updatedAt);

    const Uuid& id() const { return sessionID; }

    friend bool operator==(const SupervisorSessionCheckpoint&, const SupervisorSessionCheckpoint&) = default;
};

/// Absent optionals are left out, never written as null.
void to_json(Json& out, const SupervisorSessionCheckpoint& checkpoint);
/// Every non-optional key is required; values are taken as stored (paths are not standardised again).
void from_json(const Json& in, SupervisorSessionCheckpoint& checkpoint);

}  // namespace tolvarine
