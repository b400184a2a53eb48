// The Codex and Claude Code turns of persistent external agents: a fresh runner per turn, one turn object
// that brings the stream's events to the GUI thread in batches, the fold of those events into the agent's
// record, and the end of the turn (the transcript settled, the record saved, the worktree inspected, the
// turn's own runner and task let go, and the queue and the capability board told).
#include "state/AgentSessionController.hpp"

#include "LiveAgentTurn.hpp"
#include "StoreSaves.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {
namespace {

using CodexKind = CodexAppServerEventKind;
using CodexStatus = CodexAppServerTranscriptStatus;
using ClaudeKind = ClaudeCodeSessionEventKind;

constexpr std::string_view codexStartingText = "Starting persistent external agent ";
constexpr std::string_view codexResumingText = "Resuming persistent external agent ";
constexpr std::string_view claudeStartingText = "Starting persistent Claude Agent ";
constexpr std::string_view claudeResumingText = "Resuming persistent Claude Agent ";
// This and the next text go into the failed event that finishPersistentTurn makes up when a stream
// ends while the record is still open.
constexpr std::string_view codexEndText = "Persistent Codex process ended without a terminal turn event.";
constexpr std::string_view claudeEndText = "Persistent Claude Code ended without a terminal result event.";
// A Claude Code agent's transcript names the program it runs, where a Codex agent's keeps its Codex line.
constexpr std::string_view claudeSessionText = "Claude Code session started or resumed.";

/// The status line after an event of its kind.
std::string externalStatusText(const CodexAppServerEvent& event) {
    // The failed kind leaves the switch and shares the last return, which also covers a value
    // outside the enumeration.
    switch (event.kind) {
        case CodexKind::processStarted:
            return "External agent process connected";
        case CodexKind::threadStarted:
            // Without an identifier the line reads "Persistent thread ready".
            return "Persistent thread " + event.identifier.value_or("ready");
        case CodexKind::turnStarted:
            return "External agent turn running";
        case CodexKind::assistantDelta:
        case CodexKind::planDelta:
        case CodexKind::retrying:
            return "Streaming external agent output...";
        case CodexKind::commandOutput:
            return "External agent command activity observed";
        case CodexKind::toolStarted:
            return "External agent tool activity started";
        case CodexKind::toolCompleted:
            return "External agent tool activity completed";
        case CodexKind::contextCompacted:
            return "External agent context compacted; recollect before continuing";
        case CodexKind::needsInput:
            return "External agent requires user handling";
        case CodexKind::completed:
            return "External agent turn completed";
        case CodexKind::failed:
            break;
    }
    return "External agent turn failed";
}

}  // namespace

// The time is passed in, so a caller can give the event and the record the same one. Identifier
// and token usage stay unset; callers that have them add them afterwards.
CodexAppServerEvent AgentSessionController::madeEvent(CodexAppServerEventKind kind, std::string text, Date at) {
    CodexAppServerEvent event;
    event.kind = kind;
    event.text = std::move(text);
    event.createdAt = at;
    return event;
}

// Claude Code events are turned into Codex ones, so one fold, one transcript and one set of status
// lines serve both backends. The time is that of the translation, not one carried by the event.
CodexAppServerEvent AgentSessionController::translatedClaudeEvent(const ClaudeCodeSessionEvent& event) const {
    const auto now = m_hub.now();
    switch (event.kind) {
        case ClaudeKind::processStarted:
            return madeEvent(CodexKind::processStarted, "Claude Code process connected.", now);
        case ClaudeKind::sessionStarted: {
            auto started = madeEvent(CodexKind::threadStarted, std::string(claudeSessionText), now);
            // The session id takes the place of the thread id, which is what the status line for a
            // started thread shows.
            started.identifier = event.sessionID;
            return started;
        }
        case ClaudeKind::assistantDelta:
            return madeEvent(CodexKind::assistantDelta, event.text, now);
        case ClaudeKind::toolActivity:
            // The activity is recorded without its text: the event's own text is dropped here.
            return madeEvent(CodexKind::commandOutput, {}, now);
        case ClaudeKind::retrying:
            // A retry becomes a plan delta and not the Codex retrying kind, and it gets a text of
            // its own if the event brings none. Both kinds give the same status line.
            return madeEvent(CodexKind::planDelta, event.text.empty() ? "Claude Code is retrying." : event.text, now);
        case ClaudeKind::completed: {
            auto completed = madeEvent(CodexKind::completed, "Claude Code turn completed.", now);
            completed.tokenUsage = event.tokenUsage;
            return completed;
        }
        case ClaudeKind::failed:
            break;
    }
    return madeEvent(CodexKind::failed, event.text, now);
}

// Changes the record in memory and in the archive but does not save the session; that is left to
// the caller or to the turn's flush. It returns a copy of the folded record, or nothing if the
// session is gone or there was nothing to fold, which callers take as nothing to save.
std::optional<ExternalAgentSession> AgentSessionController::foldIntoExternalSession(
    const Uuid& sessionID, std::span<const CodexAppServerEvent> events,
    const std::optional<std::string>& runtimeSessionID) {
    // A batch without events still goes on if it brings a runtime session id, as that alone
    // changes the record.
    if (externalSession(sessionID) == nullptr || (events.empty() && !runtimeSessionID)) return std::nullopt;
    auto& tally = m_externalTallies[sessionID];
    std::optional<ExternalAgentSession> folded;
    // Folded where the record is, without copying every agent's transcript for each batch.
    m_hub.modify<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
        for (auto& session : sessions) {
            if (session.id != sessionID) continue;
            if (runtimeSessionID) session.runtimeSessionID = runtimeSessionID;
            for (const auto& event : events) {
                session.transcript.apply(event, tally);
                // The last event of the batch decides: events at 5, 6 and 7 leave updatedAt at 7,
                // and this is the time the archive sorts by.
                session.updatedAt = event.createdAt;
            }
            folded = session;
        }
        return true;
    });
    // The check at the top found the session, so the loop has filled the copy by now.
    upsertExternalSessionArchive(*folded);
    // Only the last event sets the line: a batch of a started thread followed by an assistant
    // delta shows the streaming text. The check is needed because an empty span has no last
    // element.
    if (!events.empty()) m_hub.set<WorkbenchField::statusMessage>(externalStatusText(events.back()));
    return folded;
}

// Folds a single event and saves at once, unlike the batches of a running turn, which only mark
// the turn dirty.
void AgentSessionController::applyExternalAgentEvent(const CodexAppServerEvent& event, const Uuid& sessionID) {
    const auto folded = foldIntoExternalSession(sessionID, {&event, 1}, std::nullopt);
    if (!folded) return;
    saveExternalSession(*folded);
    persistSupervisorSnapshot();
}

void AgentSessionController::applyExternalClaudeEvent(const ClaudeCodeSessionEvent& event, const Uuid& sessionID) {
    // The id is stored before the event is applied, so the save that follows already contains it.
    if (event.sessionID && externalSession(sessionID) != nullptr) {
        m_hub.update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
            for (auto& session : sessions) {
                if (session.id == sessionID) session.runtimeSessionID = event.sessionID;
            }
        });
    }
    applyExternalAgentEvent(translatedClaudeEvent(event), sessionID);
}

// Returns as soon as the turn is registered; its outcome arrives later through
// finishPersistentTurn.
std::optional<Uuid> AgentSessionController::startPersistentCodex(const ExternalAgentSession& session,
                                                                 const std::string& prompt, const std::string& root,
                                                                 const ModelTarget& target) {
    auto runner = m_hub.services().externalSessionRunnerFactory();
    // Held in the map so that cancelling can reach it. It replaces an entry left by an earlier
    // turn, which is why the end of a turn compares runners before it erases one.
    externalSessionRunners[session.id] = runner;
    CodexPersistentSessionRequest request;
    request.prompt = prompt;
    request.cwd = root;
    request.model = target.effectiveModelID();
    // A session without a thread id starts a new thread; the same value picks the starting or the
    // resuming text below.
    request.resumeThreadID = session.persistentThreadID();
    m_hub.set<WorkbenchField::statusMessage>(
        std::string(request.resumeThreadID ? codexResumingText : codexStartingText) + session.name + "...");

    const auto sessionID = session.id;
    // The number tells turns of the same session apart. If turn 7 ends after turn 8 was registered
    // for the session, the numbers differ and turn 7 leaves the entries of turn 8 alone.
    const auto serial = ++m_externalTurnSerial;
    // The agent's program starts on the turn's worker: a runner of its own, so no other start races it.
    auto turn = LiveAgentTurn::start<CodexAppServerEvent>(
        m_hub, [runner, request] { return runner->stream(request); },
        {.fold =
             [this, sessionID](std::vector<CodexAppServerEvent>& batch) {
                 if (foldIntoExternalSession(sessionID, batch, std::nullopt)) markExternalTurnDirty(sessionID);
             },
         .finish =
             [this, sessionID, serial, runner](const LiveAgentTurn::End& end) {
                 // The lambda holds the runner itself, not just its address, so the runner lives
                 // until the end was handled and no newer runner can have the same address when
                 // the two are compared.
                 finishPersistentTurn(sessionID, serial, runner.get(), ExternalBackend::codex, end.error);
             },
         .flush = [this, sessionID] { flushExternalSession(sessionID); }});
    // The dirty mark and the end of the turn both find the turn through this entry, by session id.
    registerExternalTurn(sessionID, serial, std::move(turn));
    return sessionID;
}

// Takes the same path as a Codex turn, but each batch is translated before the fold, and the role
// of the agent sets what the program may do.
std::optional<Uuid> AgentSessionController::startPersistentClaude(const ExternalAgentSession& session,
                                                                  const std::string& prompt, const std::string& root,
                                                                  const ModelTarget& target) {
    auto runner = m_hub.services().externalClaudeSessionRunnerFactory();
    externalClaudeSessionRunners[session.id] = runner;
    ClaudeCodeSessionRequest request;
    request.prompt = prompt;
    request.cwd = root;
    request.model = target.effectiveModelID();
    // Only an implementer runs with edits accepted; every other role gets plan mode.
    request.permissionMode =
        session.role == AgentRole::implementer ? ClaudeCodePermissionMode::acceptEdits : ClaudeCodePermissionMode::plan;
    request.resumeSessionID = session.persistentThreadID();
    m_hub.set<WorkbenchField::statusMessage>(
        std::string(request.resumeSessionID ? claudeResumingText : claudeStartingText) + session.name + "...");

    const auto sessionID = session.id;
    const auto serial = ++m_externalTurnSerial;
    auto turn = LiveAgentTurn::start<ClaudeCodeSessionEvent>(
        m_hub, [runner, request] { return runner->stream(request); },
        {.fold =
             [this, sessionID](std::vector<ClaudeCodeSessionEvent>& batch) {
                 std::vector<CodexAppServerEvent> translated;
                 translated.reserve(batch.size());
                 std::optional<std::string> runtimeSessionID;
                 for (const auto& event : batch) {
                     // The last id in the batch wins: events with x, none and y give y. It is
                     // passed along with the events, so both reach the record in one change.
                     if (event.sessionID) runtimeSessionID = event.sessionID;
                     translated.push_back(translatedClaudeEvent(event));
                 }
                 if (foldIntoExternalSession(sessionID, translated, runtimeSessionID)) markExternalTurnDirty(sessionID);
             },
         .finish =
             [this, sessionID, serial, runner](const LiveAgentTurn::End& end) {
                 finishPersistentTurn(sessionID, serial, runner.get(), ExternalBackend::claudeCode, end.error);
             },
         .flush = [this, sessionID] { flushExternalSession(sessionID); }});
    registerExternalTurn(sessionID, serial, std::move(turn));
    return sessionID;
}

// An entry of an earlier turn is overwritten, and that turn then no longer matches by serial when
// it ends. The stop source is read first because the turn is moved into the map afterwards.
void AgentSessionController::registerExternalTurn(const Uuid& sessionID, std::uint64_t serial,
                                                  std::shared_ptr<LiveAgentTurn> turn) {
    // The session counts as running from here on, before its agent said anything.
    const auto stop = turn->stopSource();
    // This is the entry that cancelling uses to request a stop and that awaitExternalSessionChains
    // watches.
    externalSessionTasks[sessionID] = stop;
    m_externalTurns[sessionID] = ExternalTurn{serial, std::move(turn), stop};
}

// A session without a registered turn is passed over silently.
void AgentSessionController::markExternalTurnDirty(const Uuid& sessionID) {
    if (const auto found = m_externalTurns.find(sessionID); found != m_externalTurns.end()) {
        found->second.turn->markDirty();
    }
}

// Saves the record as it stands at the time of the call and not a particular batch, so several
// batches folded in between can go out in one save.
void AgentSessionController::flushExternalSession(const Uuid& sessionID) {
    const auto* session = externalSession(sessionID);
    if (session == nullptr) return;
    saveExternalSession(*session);
    persistSupervisorSnapshot();
}

// The order matters: a reported error is folded in, a record still open is closed, the result is
// saved, the turn's entries are removed, and only then may the next follow-up start and the
// waiting chains be told. Settling depends on the session still existing; the cleanup and the
// signal do not.
void AgentSessionController::finishPersistentTurn(const Uuid& sessionID, std::uint64_t serial, const void* runner,
                                                  ExternalBackend backend, const std::optional<std::string>& error) {
    const auto own = m_externalTurns.find(sessionID);
    const bool ours = own != m_externalTurns.end() && own->second.serial == serial;
    // The check for ours comes first, since without a registered turn there is nothing to ask.
    const bool cancelled = ours && own->second.turn->isCancelled();
    const bool codex = backend == ExternalBackend::codex;

    if (error && externalSession(sessionID) != nullptr) {
        // A Codex record that already says failed, cancelled or needs input keeps that status, and
        // the error is not added on top. A Claude Code error is applied without looking at the
        // status.
        const auto status = externalSession(sessionID)->status();
        if (!codex) {
            applyExternalAgentEvent(madeEvent(CodexKind::failed, *error, m_hub.now()), sessionID);
        } else if (status != CodexStatus::failed && status != CodexStatus::cancelled &&
                   status != CodexStatus::needsInput) {
            const auto failed = madeEvent(CodexKind::failed, *error, m_hub.now());
            // Folded without saving, because the settled record is saved further down anyway.
            foldIntoExternalSession(sessionID, {&failed, 1}, std::nullopt);
        }
    }

    if (const auto* session = externalSession(sessionID)) {
        const auto status = session->status();
        // Idle counts as unfinished for Claude Code only. A Claude Code stream that ends while the
        // record is idle is therefore closed with claudeEndText, while an idle Codex record stays
        // as it is.
        const bool unfinished = status == CodexStatus::running || (!codex && status == CodexStatus::idle);
        auto& tally = m_externalTallies[sessionID];
        // A turn that was stopped while its record still says running is closed as cancelled, so
        // it does not get the failed event of the next branch.
        if (cancelled && status == CodexStatus::running) {
            m_hub.update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
                for (auto& held : sessions) {
                    if (held.id != sessionID) continue;
                    held.transcript.markCancelled(m_hub.now(), tally);
                    held.updatedAt = m_hub.now();
                }
            });
        } else if (unfinished) {
            const auto failed =
                madeEvent(CodexKind::failed, std::string(codex ? codexEndText : claudeEndText), m_hub.now());
            m_hub.update<WorkbenchField::externalAgentSessions>([&](std::vector<ExternalAgentSession>& sessions) {
                for (auto& held : sessions) {
                    if (held.id != sessionID) continue;
                    held.transcript.apply(failed, tally);
                    held.updatedAt = failed.createdAt;
                }
            });
        }
        // Read again after the branches, so it holds the final status. It is saved on every end,
        // even if neither branch applied, so changes folded since the last flush are stored too.
        const auto settled = *externalSession(sessionID);
        saveExternalSession(settled);
        upsertExternalSessionArchive(settled);
        persistSupervisorSnapshot();
        // For Claude Code the line set by the last folded event stays.
        if (codex) {
            m_hub.set<WorkbenchField::statusMessage>(
                "External agent " + settled.name +
                (settled.status() == CodexStatus::completed ? " completed" : " needs attention"));
        }
        inspectExternalAgentWorktreeIfNeeded(settled);
    }

    // Only this turn's own entries go: a later turn of the same session may already have its own.
    auto& runners = externalSessionRunners;
    // Both maps are searched by address whatever the backend is; the map of the other backend
    // simply holds no match.
    if (const auto found = runners.find(sessionID); found != runners.end() && found->second.get() == runner) {
        runners.erase(found);
    }
    auto& claudeRunners = externalClaudeSessionRunners;
    if (const auto found = claudeRunners.find(sessionID);
        found != claudeRunners.end() && found->second.get() == runner) {
        claudeRunners.erase(found);
    }
    // The turn object stays alive until this returns (its end holds it).
    if (ours) {
        // Both entries go together, and only for the turn that registered them; a late end of an
        // older turn leaves the session counted as running.
        m_externalTurns.erase(own);
        externalSessionTasks.erase(sessionID);
    }
    m_hub.workspace().updateCrossProjectPlanStatus(false);
    // Has to follow the removals above: a follow-up started here registers under the same session
    // id, and removing by id afterwards would take out its new entry.
    startNextQueuedExternalAgentFollowUpIfEligible(sessionID);
    m_hub.pipeline().refreshAdvancedCapabilities();
    // Sent last, so a listener sees the final state. If a follow-up has just been registered, the
    // session is in externalSessionTasks again and awaitExternalSessionChains goes on waiting.
    emit m_hub.externalSessionTaskEnded(sessionID);
}

}  // namespace tolvarine
