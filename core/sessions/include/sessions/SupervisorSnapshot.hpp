// The durable per-task record of persistent external agent work: one checkpoint per session and the
// follow-ups queued for them, which survives a relaunch of the application.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "sessions/SupervisorLifecycleState.hpp"
#include "sessions/SupervisorQueueItem.hpp"
#include "sessions/SupervisorSessionCheckpoint.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Identified by `id`; the store keeps one row per id. A plain value: it links to the live sessions by
/// their ids only.
struct SupervisorSnapshot {
    Uuid id;
    Uuid taskID;
    std::string projectPath;
    SupervisorLifecycleState state = SupervisorLifecycleState::idle;
    std::vector<SupervisorSessionCheckpoint> sessions;
    /// Oldest first, as the rebuild orders them.
    std::vector<SupervisorQueueItem> queueItems;
    Date createdAt;
    Date updatedAt;

    SupervisorSnapshot() = default;
    /// Standardises the project path.
    SupervisorSnapshot(Uuid id, Uuid taskID, std::string_view projectPath, SupervisorLifecycleState state,
                       std::vector<SupervisorSessionCheckpoint> sessions, std::vector<SupervisorQueueItem> queueItems,
                       Date createdAt, Date updatedAt);

    /// The worktree folder of a session, when it works in a managed worktree.
    using WorktreePathLookup = std::function<std::optional<std::string>(const ExternalAgentSession&)>;

    /// The snapshot as the hub persists it: one checkpoint per session (its thread identity, folder,
    /// worktree, the state its status maps to, the pause reason of its checkpoint in `previous`, its update
    /// time), every item of `queueItems` ordered by creation time (a stable sort), the id and creation
    /// time of `previous` (a new id and `at` without one), and the summary state by the first rule that
    /// applies: running, items needing attention, paused or idle items, checkpoints needing attention,
    /// no checkpoints, completed.
    static SupervisorSnapshot rebuilt(const std::optional<SupervisorSnapshot>& previous, const Uuid& taskID,
                                      std::string_view projectPath, const std::vector<ExternalAgentSession>& sessions,
                                      std::vector<SupervisorQueueItem> queueItems,
                                      const WorktreePathLookup& worktreePath, Date at);

    friend bool operator==(const SupervisorSnapshot&, const SupervisorSnapshot&) = default;
};

/// The checkpoint state a session's transcript status maps to: failed and needsInput need attention.
SupervisorLifecycleState supervisorState(CodexAppServerTranscriptStatus status);

/// "sessions" and "queueItems" are always written; dates as ISO-8601 text with whole seconds.
void to_json(Json& out, const SupervisorSnapshot& snapshot);
/// Every key but the records' optional ones is required; values are taken as stored.
void from_json(const Json& in, SupervisorSnapshot& snapshot);

}  // namespace tolvarine
