// The agent sessions' operations of the state hub, and the handles of the agent work it runs: the live
// turns and the persistent sessions with their runners.
#pragma once

#include "agentsession/TranscriptTally.hpp"
#include "claude/ClaudeCodeSessionEvent.hpp"
#include "claude/ClaudeCodeSessionStreaming.hpp"
#include "codex/CodexAppServerEvent.hpp"
#include "codex/CodexPersistentSessionStreaming.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class LiveAgentTurn;
class WorkbenchRecordSaves;
class WorkbenchViewModel;
struct ExecutionAuditEvent;
struct ExecutionEnvelope;
struct SupervisorSnapshot;

/// GUI thread only. Writes the live-turn, session and supervisor fields of the hub's state.
///
/// A live turn (Codex or Claude Code) takes the hub's busy claim of its own, records its run with five
/// audit events, and hands the runner's stream to one turn object (`appServerTask`,
/// `claudeCodeSessionTask`), whose worker brings the events to the GUI thread in batches, one queued call
/// per turn of the event loop. Each batch is folded into the transcript, the run, the execution log and
/// the status line; the log's appends go to the store writer in order, and the run and the transcript are
/// saved at most every 250 ms and at the end of the turn. The end is folded like the Parts' turn: the
/// stage, the whole-state save, the capability board, the flags and the final text.
class AgentSessionController {
public:
    /// The busy claims of the live turns.
    static constexpr std::string_view liveCodexClaim = "liveCodex";
    static constexpr std::string_view liveClaudeCodeClaim = "liveClaudeCode";

    /// How a live turn folds what its agent streams: a batch at a time, saving the run and transcript at
    /// most every 250 ms (the application's way); or each event by itself with every save it makes, the
    /// plain fold that the batched one must end the same as (tests and the benchmark compare them).
    enum class LiveFold { batched, eachEvent };

    explicit AgentSessionController(WorkbenchViewModel& hub);
    ~AgentSessionController();
    AgentSessionController(const AgentSessionController&) = delete;
    AgentSessionController& operator=(const AgentSessionController&) = delete;

    // ---- the live Codex turn (AgentSessionLiveCodex.cpp) ----

    /// Starts one live Codex turn for the current task, or says on the status line why not: an empty
    /// prompt, the model-call gate, an implementer bound to no Codex runtime, other work running, no
    /// context manifest (after the stage moved to execution).
    void runLiveCodexSession();
    /// Stops the running turn: the agent's process group ends, the transcript and the run are cancelled
    /// and saved; the turn's end then reports it. Nothing when no turn runs.
    void cancelLiveCodexSession();
    /// Folds one event of the live Codex turn, with every save it makes (the plain fold). Nothing, not even
    /// the status line, without a transcript.
    void applyAppServerEvent(const CodexAppServerEvent& event);

    // ---- the live Claude Code turn (AgentSessionLiveClaudeCode.cpp) ----

    /// Starts a live Claude Code turn (a new session, or with `resume` the session of the current
    /// transcript), or says why not: as the Codex turn, with an explicit Claude Code model, and a
    /// transcript that can be resumed in this project.
    void runLiveClaudeCodeSession(bool resume);
    /// Stops the running turn as `cancelLiveCodexSession` does.
    void cancelClaudeCodeSession();
    /// Whether the resume button is enabled.
    bool canResumeClaudeCodeSession() const;
    /// Folds one event of the live Claude Code turn, with every save it makes (the plain fold). Nothing
    /// without a transcript.
    void applyClaudeCodeEvent(const ClaudeCodeSessionEvent& event);

    void setLiveFold(LiveFold fold) { m_liveFold = fold; }

    /// With a store open: the supervisor snapshot rebuilt from the persistent sessions and their queued
    /// follow-ups, published and saved (a failed save is ignored). Without a store, nothing.
    void persistSupervisorSnapshot();
    /// The same, with the save added to `saves` (the whole-state save's batch) instead of a job of its own.
    void persistSupervisorSnapshot(WorkbenchRecordSaves& saves);

    /// Stops the live turns and every persistent session without waiting for them, and forgets their
    /// handles and runners: the project they worked for is being left.
    void stopAllSessions();

    // The handles of running agent work: the turn objects of the live turns, and the stop sources of
    // the persistent sessions' turns.
    std::shared_ptr<LiveAgentTurn> appServerTask;
    std::shared_ptr<LiveAgentTurn> claudeCodeSessionTask;
    std::map<Uuid, std::stop_source> externalSessionTasks;
    std::map<Uuid, std::shared_ptr<CodexPersistentSessionStreaming>> externalSessionRunners;
    std::map<Uuid, std::shared_ptr<ClaudeCodeSessionStreaming>> externalClaudeSessionRunners;

private:
    /// The supervisor snapshot rebuilt from the persistent sessions and their queued follow-ups, published.
    SupervisorSnapshot publishRebuiltSupervisorSnapshot();

    // ---- shared by the live turns (AgentSessionLiveTurns.cpp) ----

    enum class LiveTurn { codex, claudeCode };

    std::shared_ptr<LiveAgentTurn>& liveTurnHandle(LiveTurn turn) {
        return turn == LiveTurn::codex ? appServerTask : claudeCodeSessionTask;
    }
    /// Takes the turn's claim and sets its running flag, in that order.
    void raiseLiveTurnFlags(LiveTurn turn);
    /// Clears the running flag, then releases the claim.
    void lowerLiveTurnFlags(LiveTurn turn);
    /// Publishes the run of a starting turn (`envelope`'s) with an empty log, records the events with which
    /// every live turn starts (the manifest, its memory, the policy, the sandbox as `sandbox` describes it,
    /// and the model turn named `modelTurn`), and saves the whole state. From here on a batched fold holds
    /// the run's reconciliation and saves back.
    void recordLiveTurnStart(const ExecutionEnvelope& envelope, const ExecutionAuditEvent& sandbox,
                             std::string_view modelTurn);
    /// Folds a batch as the pacing says: each event by itself through `applyOne` (the plain fold, with its
    /// saves), or the whole batch through `foldMany`, then the run reconciled once and the turn's saves due.
    template <class Event>
    void foldLiveBatch(std::span<const Event> batch, void (AgentSessionController::*applyOne)(const Event&),
                       void (AgentSessionController::*foldMany)(std::span<const Event>), LiveTurn turn) {
        if (m_liveFold == LiveFold::eachEvent) {
            for (const auto& event : batch) (this->*applyOne)(event);
            return;
        }
        (this->*foldMany)(batch);
        settleLiveTurnBatch(turn);
    }
    void settleLiveTurnBatch(LiveTurn turn);
    /// The events of a turn's terminal event: the model turn `modelTurn` completed or failed, then the run's.
    void appendLiveTurnEndEvents(std::string_view modelTurn, bool completed, const std::string& failureText,
                                 std::optional<std::int64_t> durationMilliseconds);
    /// The user's cancel of a running turn: its runner and turn stopped, its transcript (running or idle) and
    /// run cancelled, the whole state saved, the cancelling text shown. Nothing when no turn runs.
    void cancelLiveTurn(LiveTurn turn, std::string_view cancellingText);
    /// Marks the turn's transcript cancelled when it is running (or, with `idleToo`, idle); true when it did.
    bool markLiveTranscriptCancelled(LiveTurn turn, bool idleToo);
    /// A turn the user cancelled: its run, while still running, is cancelled now (and the caller saves).
    void cancelRunningRun();
    /// The end of a turn once its transcript is settled: the run cancelled with a cancelled transcript, the
    /// fold's reconciliation and saves, the stage (`review` after a completed turn), the whole-state save,
    /// the capability board, the flags, the handle and the final text.
    void closeLiveTurn(LiveTurn turn, bool cancelled, bool completed, std::string_view finalText);
    /// Lets a turn go that a switch or the hub's close left behind: its flags, its claim and what its fold
    /// held back, without its end.
    void abandonLiveTurn(LiveTurn turn);

    // ---- the live Codex turn (AgentSessionLiveCodex.cpp) ----

    void foldAppServerEvents(std::span<const CodexAppServerEvent> events);
    void finishLiveCodexTurn(const std::optional<std::string>& streamError);
    void flushLiveCodexTurn();
    /// A failed event made here (a stream error, a stream without a terminal event).
    CodexAppServerEvent synthesizedCodexFailure(std::string text) const;

    // ---- the live Claude Code turn (AgentSessionLiveClaudeCode.cpp) ----

    void foldClaudeCodeEvents(std::span<const ClaudeCodeSessionEvent> events);
    void finishLiveClaudeCodeTurn(const std::optional<std::string>& streamError);
    void flushLiveClaudeCodeTurn();
    ClaudeCodeSessionEvent synthesizedClaudeCodeFailure(std::string text) const;

    WorkbenchViewModel& m_hub;
    LiveFold m_liveFold = LiveFold::batched;
    /// The character counts of the live transcripts, kept beside them as they are folded.
    TranscriptTally m_appServerTally;
    TranscriptTally m_claudeCodeTally;
};

}  // namespace tolvarine
