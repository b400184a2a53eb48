// The supervisor snapshot: its rebuild from the live sessions and queues, and its stored form.
#include "sessions/SupervisorSnapshot.hpp"

#include "foundation/Paths.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

// Standardises the project path but takes the state and both lists as given: it neither sorts the
// items nor checks that the state fits them. Callers that need those rules go through rebuilt.
SupervisorSnapshot::SupervisorSnapshot(Uuid identifier, Uuid task, std::string_view project,
                                       SupervisorLifecycleState snapshotState,
                                       std::vector<SupervisorSessionCheckpoint> checkpoints,
                                       std::vector<SupervisorQueueItem> items, Date created, Date updated)
    : id(identifier),
      taskID(task),
      projectPath(standardizedPath(project)),
      state(snapshotState),
      sessions(std::move(checkpoints)),
      queueItems(std::move(items)),
      createdAt(created),
      updatedAt(updated) {}

// Folds a transcript status into a lifecycle state. A failed session and one waiting for input
// both become needsAttention, and paused is never produced, so in a rebuilt snapshot that state
// can come only from the queue.
SupervisorLifecycleState supervisorState(CodexAppServerTranscriptStatus status) {
    switch (status) {
        case CodexAppServerTranscriptStatus::idle:
            return SupervisorLifecycleState::idle;
        case CodexAppServerTranscriptStatus::running:
            return SupervisorLifecycleState::running;
        case CodexAppServerTranscriptStatus::completed:
            return SupervisorLifecycleState::completed;
        case CodexAppServerTranscriptStatus::cancelled:
            return SupervisorLifecycleState::cancelled;
        case CodexAppServerTranscriptStatus::failed:
        case CodexAppServerTranscriptStatus::needsInput:
            return SupervisorLifecycleState::needsAttention;
    }
    // Reached only if the status holds a value outside the cases above; such a session is put
    // forward for attention rather than shown as idle or completed.
    return SupervisorLifecycleState::needsAttention;
}

namespace {

// The tests run in order of priority and the first that holds decides. For example, one running
// checkpoint beside an item that needs attention gives running, because the checkpoint test comes
// first.
SupervisorLifecycleState rebuiltSnapshotState(const std::vector<SupervisorSessionCheckpoint>& checkpoints,
                                              const std::vector<SupervisorQueueItem>& items) {
    const auto anyCheckpoint = [&](SupervisorLifecycleState wanted) {
        return std::any_of(checkpoints.begin(), checkpoints.end(), [&](const auto& c) { return c.state == wanted; });
    };
    const auto anyItem = [&](SupervisorQueueItemState wanted) {
        return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.state == wanted; });
    };
    if (anyCheckpoint(SupervisorLifecycleState::running)) return SupervisorLifecycleState::running;
    if (anyItem(SupervisorQueueItemState::needsAttention)) return SupervisorLifecycleState::needsAttention;
    // With anything queued, the queue alone decides from here on: a checkpoint that needs
    // attention beside one item that is neither paused nor needing attention gives idle.
    if (!items.empty())
        return anyItem(SupervisorQueueItemState::paused) ? SupervisorLifecycleState::paused
                                                         : SupervisorLifecycleState::idle;
    if (anyCheckpoint(SupervisorLifecycleState::needsAttention)) return SupervisorLifecycleState::needsAttention;
    if (checkpoints.empty()) return SupervisorLifecycleState::idle;
    // Left for an empty queue with at least one checkpoint, none running or needing attention;
    // sessions that are idle or cancelled therefore also end here.
    return SupervisorLifecycleState::completed;
}

}  // namespace

// Only the id, the creation date and the pause reasons come from the previous snapshot. The rest
// is made anew from the arguments, so a session missing from the list loses its checkpoint.
SupervisorSnapshot SupervisorSnapshot::rebuilt(const std::optional<SupervisorSnapshot>& previous, const Uuid& taskID,
                                               std::string_view projectPath,
                                               const std::vector<ExternalAgentSession>& sessions,
                                               std::vector<SupervisorQueueItem> queueItems,
                                               const WorktreePathLookup& worktreePath, Date at) {
    std::vector<SupervisorSessionCheckpoint> checkpoints;
    checkpoints.reserve(sessions.size());
    for (const auto& session : sessions) {
        // A pause reason is matched by session id, and a session the previous snapshot did not
        // hold starts without one.
        std::optional<SupervisorPauseReason> carried;
        if (previous) {
            const auto& old = previous->sessions;
            const auto match =
                std::find_if(old.begin(), old.end(), [&](const auto& c) { return c.sessionID == session.id; });
            if (match != old.end()) carried = match->pauseReason;
        }
        // The lookup is tested before it is called, so a caller may pass an empty one and get
        // checkpoints without worktree paths.
        checkpoints.emplace_back(session.id, session.persistentThreadID(), session.projectPath,
                                 worktreePath ? worktreePath(session) : std::nullopt, supervisorState(session.status()),
                                 carried, session.updatedAt);
    }
    // The sort is stable, so items created at the same moment keep the order the caller gave them.
    std::stable_sort(queueItems.begin(), queueItems.end(),
                     [](const auto& left, const auto& right) { return left.createdAt < right.createdAt; });
    // Must be worked out before the return statement moves both lists away; moved-from lists would
    // no longer describe the sessions and the queue.
    const auto state = rebuiltSnapshotState(checkpoints, queueItems);
    // A first rebuild gets a random id and the same date for creation and update; later ones keep
    // the id and creation date and advance only the update.
    return SupervisorSnapshot(previous ? previous->id : Uuid::random(), taskID, projectPath, state,
                              std::move(checkpoints), std::move(queueItems), previous ? previous->createdAt : at, at);
}

void to_json(Json& out, const SupervisorSnapshot& snapshot) {
    out = Json::object();
    out["id"] = snapshot.id;
    out["taskID"] = snapshot.taskID;
    out["projectPath"] = snapshot.projectPath;
    out["state"] = snapshot.state;
    out["sessions"] = json::encode(snapshot.sessions);
    out["queueItems"] = json::encode(snapshot.queueItems);
    out["createdAt"] = snapshot.createdAt;
    out["updatedAt"] = snapshot.updatedAt;
}

// The stored state and item order are taken as they are: nothing is derived again or sorted,
// unlike in rebuilt.
void from_json(const Json& in, SupervisorSnapshot& snapshot) {
    snapshot.id = json::required<Uuid>(in, "id");
    snapshot.taskID = json::required<Uuid>(in, "taskID");
    snapshot.projectPath = json::required<std::string>(in, "projectPath");
    snapshot.state = json::required<SupervisorLifecycleState>(in, "state");
    snapshot.sessions = json::required<std::vector<SupervisorSessionCheckpoint>>(in, "sessions");
    snapshot.queueItems = json::required<std::vector<SupervisorQueueItem>>(in, "queueItems");
    snapshot.createdAt = json::required<Date>(in, "createdAt");
    snapshot.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
