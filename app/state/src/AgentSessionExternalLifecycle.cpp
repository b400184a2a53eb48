// Around the persistent external agents: cancel, forget (one store transaction, memory changed only once it
// committed), the archive the session-history search reads, the needs-input mark of a turn that was not
// sent, the inspection of an agent's worktree after its turn, and the wait for whole follow-up chains.
#include "state/AgentSessionController.hpp"

#include "LiveAgentTurn.hpp"
#include "StoreSaves.hpp"
#include "foundation/Text.hpp"
#include "sessions/ExternalAgentRemovalCommitter.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <QObject>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace tolvarine {
namespace {

constexpr std::string_view runningNotForgottenMessage = "A running Agent cannot be forgotten";
constexpr std::string_view forgottenMessage =
    "Agent and its encrypted compatible-API history were forgotten; project files were not changed";
constexpr std::string_view alreadyForgettingMessage = "This Agent is already being forgotten";
constexpr std::string_view forgetFailedMessage =
    "The Agent, encrypted history, and Supervisor cleanup could not be committed; the visible Agent was not changed.";

}  // namespace

// Cancelling marks the record at once, but the turn's own entries stay in the maps until
// finishPersistentTurn removes them, so awaitExternalSessionChains keeps waiting for a cancelled
// turn until it has really ended. An unknown or idle session is left as it is.
void AgentSessionController::cancelExternalAgentSession(const Uuid& sessionID) {
    const auto* session = externalSession(sessionID);
    if (session == nullptr || !isExternalSessionRunning(sessionID)) return;
    // The turn first: an agent whose program is still starting is then ended by its turn or by its runner.
    if (const auto found = externalSessionTasks.find(sessionID); found != externalSessionTasks.end()) {
        // registerExternalTurn took this stop source from the turn itself, so the request reaches
        // the turn without a lookup in m_externalTurns.
        found->second.request_stop();
    }
    // Both runner maps are tried, so the backend need not be known here; a map without an entry
    // for the session is passed over.
    if (const auto found = externalSessionRunners.find(sessionID); found != externalSessionRunners.end()) {
        found->second->cancel();
    }
    if (const auto found = externalClaudeSessionRunners.find(sessionID); found != externalClaudeSessionRunners.end()) {
        found->second->cancel();
    }
    // The tally lives outside the record, one per session, and has to be the same one the streamed
    // events were applied with. The lookup creates an empty one if the session has none yet.
    auto& tally = m_externalTallies[sessionID];
    const auto now = m_hub.now();
    m_hub.update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
        for (auto& held : sessions) {
            if (held.id != sessionID) continue;
            held.transcript.markCancelled(now, tally);
            held.updatedAt = now;
        }
    });
    // Taken after the update, so the store, the archive and the status line all work from one copy
    // that already carries the cancelled mark and the new updatedAt.
    const auto cancelled = *externalSession(sessionID);
    saveExternalSession(cancelled);
    upsertExternalSessionArchive(cancelled);
    persistSupervisorSnapshot();
    m_hub.workspace().updateCrossProjectPlanStatus(false);
    m_hub.set<WorkbenchField::statusMessage>("Cancelling external agent " + cancelled.name + "...");
}

// Works in two steps: the guards and the snapshot of the state without this agent are made here,
// then the writer commits, and the delivered outcome decides whether applyForgottenSession touches
// memory. Every early return leaves both the store and memory unchanged.
void AgentSessionController::forgetExternalAgentSession(const Uuid& sessionID) {
    const auto* found = externalSession(sessionID);
    if (found == nullptr) return;
    if (m_forgetting.contains(sessionID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(alreadyForgettingMessage));
        return;
    }
    // A session whose turn is still starting counts as running: its process may be on its way.
    if (isExternalSessionRunning(sessionID)) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(runningNotForgottenMessage));
        return;
    }
    // The removal is carried out later, so it gets its own copy instead of a pointer into the
    // session list.
    const auto session = *found;
    const auto& state = m_hub.state();
    // The reduced list and queues are built beside the live state, which has to stay whole while
    // the commit is undecided. With agents A, B and C, forgetting B makes a snapshot from A and C
    // and from the queues without B's.
    std::vector<ExternalAgentSession> remaining;
    for (const auto& held : state.externalAgentSessions) {
        if (held.id != sessionID) remaining.push_back(held);
    }
    auto queues = state.queuedExternalAgentFollowUps;
    queues.erase(sessionID);
    const auto snapshot = makeSupervisorSnapshot(remaining, queues);

    // This has to be checked before the id enters m_forgetting: only the delivered outcome takes
    // it out again, so an id entered without a request would stay refused.
    auto* writer = m_hub.storeWriter();
    if (writer == nullptr) {
        m_hub.set<WorkbenchField::statusMessage>(
            std::string("The local state store is unavailable; the Agent was not forgotten."));
        return;
    }
    // The commit is the store's one transaction; memory follows only once it is made. Meanwhile a start of
    // the agent is refused: its saved row would come back after the commit deleted it, and its turn would run
    // for an agent that is then gone.
    m_forgetting.insert(sessionID);
    using Outcome = std::variant<CommittedExternalAgentRemoval, std::string>;
    // The work holds copies only and uses nothing of the controller; the controller is touched in
    // the delivered callback alone. The string alternative of Outcome carries the text of an
    // exception.
    writer->request<Outcome>(
        [session, snapshot, check = m_hub.platform().storeCallCheck](LocalSQLiteStore& store) -> Outcome {
            try {
                // The check is optional. It runs ahead of the commit and inside the try, so if it
                // throws, the removal is reported as failed before the committer was called.
                if (check) check("commitExternalAgentRemoval");
                return ExternalAgentRemovalCommitter().commit(session, snapshot, &store);
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        },
        m_hub.tasks().deliverer<std::optional<Outcome>>([this, sessionID](std::optional<Outcome> outcome) {
            // Released on success and on failure alike, so an agent whose removal failed can be
            // forgotten or started again.
            m_forgetting.erase(sessionID);
            // There are two ways to fail: no outcome at all gives the general message, and a
            // string gives the exception's own text. In both cases the agent stays in memory as it
            // was.
            if (!outcome || std::holds_alternative<std::string>(*outcome)) {
                m_hub.set<WorkbenchField::statusMessage>(outcome ? std::get<std::string>(*outcome)
                                                                 : std::string(forgetFailedMessage));
                return;
            }
            applyForgottenSession(sessionID, std::get<CommittedExternalAgentRemoval>(*outcome).supervisorSnapshot);
        }));
}

// Runs once the commit has succeeded and brings memory in line with it. It takes the snapshot the
// committer returned, so the supervisor state shown is the one that belongs to the commit.
void AgentSessionController::applyForgottenSession(const Uuid& sessionID, const SupervisorSnapshot& snapshot) {
    m_hub.update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
        std::erase_if(sessions, [&](const ExternalAgentSession& session) { return session.id == sessionID; });
    });
    m_hub.update<WorkbenchField::externalAgentSessionArchive>([&](std::vector<ExternalAgentSession>& archive) {
        std::erase_if(archive, [&](const ExternalAgentSession& session) { return session.id == sessionID; });
    });
    // Asked first, so that a field without an entry for this agent is not updated for nothing; the
    // queues below are treated the same way.
    if (m_hub.state().externalAgentReplyDrafts.contains(sessionID)) {
        m_hub.update<WorkbenchField::externalAgentReplyDrafts>([&](auto& drafts) { drafts.erase(sessionID); });
    }
    if (m_hub.state().queuedExternalAgentFollowUps.contains(sessionID)) {
        m_hub.update<WorkbenchField::queuedExternalAgentFollowUps>([&](auto& queues) { queues.erase(sessionID); });
    }
    // These maps are members of the controller and not fields of the hub, so they are erased
    // directly; erasing an absent id does nothing.
    externalSessionRunners.erase(sessionID);
    externalClaudeSessionRunners.erase(sessionID);
    externalSessionTasks.erase(sessionID);
    m_externalTallies.erase(sessionID);
    m_hub.set<WorkbenchField::supervisorSnapshot>(snapshot);
    m_hub.set<WorkbenchField::statusMessage>(std::string(forgottenMessage));
}

void AgentSessionController::upsertExternalSessionArchive(const ExternalAgentSession& session) {
    // A compatible-endpoint agent's words stay only in its encrypted history.
    const bool compatible = session.effectiveModelBinding().target &&
                            session.effectiveModelBinding().target->backend == ModelExecutionBackend::openAICompatible;
    // The choice follows the effective binding; a session without a target is archived whole.
    // Either way this is a copy, so the caller's record keeps its full transcript.
    auto archived = compatible ? session.structuralPersistenceCopy() : session;
    const auto newestFirst = [](const ExternalAgentSession& a, const ExternalAgentSession& b) {
        return a.updatedAt > b.updatedAt;
    };
    // Changed where it is: the archive holds up to hundreds of whole transcripts, too much to copy on the GUI
    // thread for every event an agent streams.
    const auto stampBefore = m_hub.fieldStamp(WorkbenchField::externalAgentSessionArchive);
    m_hub.modify<WorkbenchField::externalAgentSessionArchive>([&](std::vector<ExternalAgentSession>& archive) {
        const auto found = std::find_if(archive.begin(), archive.end(),
                                        [&](const ExternalAgentSession& held) { return held.id == archived.id; });
        if (found != archive.end()) {
            // An equal record alone is not enough to stop here: an archive that is out of order
            // still has to go on to the sort.
            if (*found == archived && std::is_sorted(archive.begin(), archive.end(), newestFirst)) return false;
            *found = std::move(archived);
        } else {
            archive.push_back(std::move(archived));
        }
        // A replaced record keeps its old position until this sort. With A at 10 and B at 20, the
        // order is B, A; once A is updated to 30 it becomes A, B. Being stable, the sort leaves
        // records with equal times in the order they had.
        std::stable_sort(archive.begin(), archive.end(), newestFirst);
        return true;
    });
    // The stamp was read before the change, so it belongs to the archive as it was. The id comes
    // from the session because archived may have been moved from by now.
    noteArchiveUpsert(session.id, stampBefore);
}

// No agent reports this state, so an event is made up here and applied to the transcript like a
// streamed one. The reason serves both as the event's text and as the status line.
void AgentSessionController::markExternalSessionNeedsInput(const Uuid& sessionID, const std::string& reason) {
    if (externalSession(sessionID) == nullptr) return;
    auto event = madeEvent(CodexAppServerEventKind::needsInput, reason, m_hub.now());
    event.identifier = "encrypted-history";
    auto& tally = m_externalTallies[sessionID];
    m_hub.update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
        for (auto& held : sessions) {
            if (held.id != sessionID) continue;
            held.transcript.apply(event, tally);
            held.updatedAt = event.createdAt;
        }
    });
    const auto marked = *externalSession(sessionID);
    saveExternalSession(marked);
    upsertExternalSessionArchive(marked);
    m_hub.set<WorkbenchField::statusMessage>(reason);
}

// A session without a worktree, or with one that is no longer managed, needs no inspection. The
// inspection works on a copy of the entry, since the list can change while it runs.
void AgentSessionController::inspectExternalAgentWorktreeIfNeeded(const ExternalAgentSession& session) {
    if (!session.worktreeID) return;
    const auto& worktrees = m_hub.state().managedWorktrees;
    const auto found = std::find_if(worktrees.begin(), worktrees.end(), [&](const ManagedWorktree& worktree) {
        return worktree.id == *session.worktreeID;
    });
    if (found == worktrees.end()) return;
    m_hub.tasks().start<ManagedWorktree>(
        [lifecycle = m_hub.services().worktreeLifecycle, worktree = *found](std::stop_token stop) {
            return lifecycle.inspect(worktree, stop);
        },
        [this](ManagedWorktree inspected) {
            // The entry is looked up again by id, because a position or pointer from before the
            // inspection may no longer fit the list.
            m_hub.update<WorkbenchField::managedWorktrees>([&](std::vector<ManagedWorktree>& held) {
                for (auto& worktree : held) {
                    if (worktree.id == inspected.id) worktree = inspected;
                }
            });
            enqueueStoreSave(m_hub, "saveManagedWorktree",
                             [inspected](LocalSQLiteStore& store) { store.saveManagedWorktree(inspected); });
        });
}

// The callback runs before this returns if none of the sessions has a turn, which includes an
// empty list; otherwise it runs from the signal that ends the last one.
void AgentSessionController::awaitExternalSessionChains(std::vector<Uuid> sessionIDs, std::function<void()> done) {
    const auto waiting = [this, sessionIDs] {
        return std::any_of(sessionIDs.begin(), sessionIDs.end(),
                           [&](const Uuid& id) { return externalSessionTasks.contains(id); });
    };
    if (!waiting()) {
        done();
        return;
    }
    // Looked at again whenever a session's turn ends: a finished turn may have started the next queued
    // follow-up under the same id, and the chain goes on.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&m_hub, &WorkbenchViewModel::externalSessionTaskEnded, &m_hub,
                                   [waiting, done = std::move(done), connection](const Uuid&) {
                                       // The end of any session's turn leads here, even one not
                                       // waited for, so the whole list is checked each time.
                                       // Waiting for A and B, the end of A returns here while B
                                       // still has a task.
                                       if (waiting()) return;
                                       // Disconnected before the callback, so that turns ending
                                       // later, including those the callback starts, cannot run it
                                       // a second time. The handle is shared because it is filled
                                       // only after the lambda was made.
                                       QObject::disconnect(*connection);
                                       done();
                                   });
}

}  // namespace tolvarine
