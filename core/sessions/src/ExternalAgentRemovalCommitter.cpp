// The checks before a session is forgotten, and the one store call that forgets it.
#include "sessions/ExternalAgentRemovalCommitter.hpp"

#include <algorithm>
#include <exception>

namespace tolvarine {

// Checks that a session may be forgotten, then hands its id and the supervisor snapshot to the
// store in one call. The first check that fails decides the error, and the store is not touched
// until all of them pass. The id and snapshot come back only when the store call returned without
// throwing.
CommittedExternalAgentRemoval ExternalAgentRemovalCommitter::commit(const ExternalAgentSession& session,
                                                                    const SupervisorSnapshot& supervisorSnapshot,
                                                                    ExternalAgentRemovalStoring* store) const {
    using Failure = ExternalAgentRemovalFailure;
    if (session.status() == CodexAppServerTranscriptStatus::running)
        throw ExternalAgentRemovalPersistenceError(Failure::sessionRunning);
    if (store == nullptr) throw ExternalAgentRemovalPersistenceError(Failure::stateStoreUnavailable);
    // The snapshot has to describe the task after the removal, so one checkpoint or queued item
    // still carrying the session's id is enough to refuse it. Empty lists pass.
    const bool namesSession = std::any_of(supervisorSnapshot.sessions.begin(), supervisorSnapshot.sessions.end(),
                                          [&](const auto& checkpoint) { return checkpoint.sessionID == session.id; }) ||
                              std::any_of(supervisorSnapshot.queueItems.begin(), supervisorSnapshot.queueItems.end(),
                                          [&](const auto& item) { return item.sessionID == session.id; });
    if (supervisorSnapshot.taskID != session.taskID || namesSession)
        throw ExternalAgentRemovalPersistenceError(Failure::invalidSupervisorSnapshot);
    try {
        store->commitExternalAgentRemoval(session.id, supervisorSnapshot);
    } catch (const std::exception&) {
        // The store's own error text is dropped here; a thrown object not derived from
        // std::exception passes through unchanged.
        throw ExternalAgentRemovalPersistenceError(Failure::removalCommitFailed);
    }
    return {session.id, supervisorSnapshot};
}

}  // namespace tolvarine
