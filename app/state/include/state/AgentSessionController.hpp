// The agent sessions' operations of the state hub, and the handles of the agent work it runs: the live
// turns and the persistent sessions with their runners.
#pragma once

#include "agentsession/TranscriptTally.hpp"
#include "claude/ClaudeCodeSessionEvent.hpp"
#include "claude/ClaudeCodeSessionStreaming.hpp"
#include "codex/CodexAppServerEvent.hpp"
#include "codex/CodexPersistentSessionStreaming.hpp"
#include "foundation/AgentRole.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/Uuid.hpp"
#include "models/EncryptedConversationRecord.hpp"
#include "models/ModelTarget.hpp"
#include "models/ProjectModelSettings.hpp"
#include "models/ResolvedModelBinding.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "sessions/ExternalSessionSearchResult.hpp"
#include "sessions/SearchableSession.hpp"
#include "sessions/SupervisorQueueItem.hpp"
#include "sessions/SupervisorSnapshot.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class EncryptedConversationVault;
class LiveAgentTurn;
struct CompatibleConversation;
class WorkbenchRecordSaves;
class WorkbenchViewModel;
struct ExecutionAuditEvent;
struct ExecutionEnvelope;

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

    // ---- persistent external agents (AgentSessionExternalStart.cpp) ----

    /// Starts an agent in the selected project with the new-agent form's role and model, after the gate.
    void startAgentInSelectedProject();
    /// Starts an agent in a managed worktree that is ready or has changes and whose folder exists.
    void startAgentInWorktree(const Uuid& worktreeID);
    /// Starts the next turn of an agent that has a thread to resume and is not running.
    void resumeExternalAgentSession(const Uuid& sessionID);
    /// Every turn of every persistent agent starts here: the checks in their order (store, gate, prompt,
    /// folder, one writer per folder, already running), the record made or reopened and saved, and the turn
    /// handed to the backend of the agent's locked target. The session's id when a turn was handed over;
    /// none, with the reason on the status line, when it was refused. A new agent of another roster project
    /// waits for its binding, read from that project's store: its start goes on then and this returns none.
    std::optional<Uuid> startExternalAgentSession(const std::string& projectPath, AgentRole role,
                                                  const std::optional<Uuid>& projectID,
                                                  const std::optional<Uuid>& worktreeID,
                                                  const std::optional<Uuid>& existingSessionID,
                                                  const std::optional<std::string>& promptOverride,
                                                  const std::optional<std::string>& modelTargetID);
    /// The same start, whose outcome `started` is told once: at once, or, for a new agent of another roster
    /// project, when its binding has been read (not at all when the workspace was left meanwhile).
    void startExternalAgentSession(const std::string& projectPath, AgentRole role, const std::optional<Uuid>& projectID,
                                   const std::optional<Uuid>& worktreeID, const std::optional<Uuid>& existingSessionID,
                                   const std::optional<std::string>& promptOverride,
                                   const std::optional<std::string>& modelTargetID,
                                   std::function<void(std::optional<Uuid>)> started);
    /// The fixed preamble, then the task or the follow-up under its heading.
    static std::string persistentAgentPrompt(AgentRole role, std::string_view projectPath, bool followUp,
                                             std::string_view source);
    /// Running from the start of its turn (its task is registered) until the turn ended, also before the
    /// agent said anything; or its transcript says it runs.
    bool isExternalSessionRunning(const Uuid& sessionID) const;
    bool anyExternalSessionRunning() const;

    // ---- persistent Codex and Claude Code runs (AgentSessionExternalRuns.cpp) ----

    std::optional<Uuid> startPersistentCodex(const ExternalAgentSession& session, const std::string& prompt,
                                             const std::string& root, const ModelTarget& target);
    std::optional<Uuid> startPersistentClaude(const ExternalAgentSession& session, const std::string& prompt,
                                              const std::string& root, const ModelTarget& target);
    /// Folds one event into the agent's record, saves it, and updates the archive, the supervisor snapshot
    /// and the status line. Nothing for an unknown session.
    void applyExternalAgentEvent(const CodexAppServerEvent& event, const Uuid& sessionID);
    /// The same for a Claude Code event, translated; its session id becomes the agent's runtime session id.
    void applyExternalClaudeEvent(const ClaudeCodeSessionEvent& event, const Uuid& sessionID);

    // ---- persistent compatible-endpoint runs (AgentSessionExternalCompatible.cpp) ----

    /// Checks the current context, the endpoint, the policy, the key and the sealed history, then sends
    /// one request on a worker, the history kept under `settings` (the limits of the agent's project); none
    /// when it refused (a context, key or history refusal marks the agent as needing input).
    std::optional<Uuid> startPersistentCompatibleAPI(const ExternalAgentSession& session, const std::string& prompt,
                                                     const std::string& root, const ModelTarget& target,
                                                     const ProjectModelSettings& settings);

    // ---- follow-ups and the queue (AgentSessionFollowUps.cpp) ----

    void sendExternalAgentFollowUp(const Uuid& sessionID);
    void queueExternalAgentFollowUp(const Uuid& sessionID);
    void removeQueuedExternalAgentFollowUp(const Uuid& sessionID, const Uuid& followUpID);
    void restoreNextQueuedExternalAgentFollowUp(const Uuid& sessionID);
    /// At the end of every persistent turn: settles the item the turn ran and dispatches the next queued
    /// one after a completed turn.
    void startNextQueuedExternalAgentFollowUpIfEligible(const Uuid& sessionID);
    SupervisorSnapshot makeSupervisorSnapshot(
        const std::vector<ExternalAgentSession>& sessions,
        const std::map<Uuid, std::vector<SupervisorQueueItem>>& queuedFollowUps) const;

    // ---- the sessions' lifecycle (AgentSessionExternalLifecycle.cpp) ----

    void cancelExternalAgentSession(const Uuid& sessionID);
    /// Forgets an agent that is not running: its row, its encrypted history and the snapshot without it in
    /// one store transaction on the writer; memory follows once it committed, and nothing changes when it
    /// failed. Until the commit's answer is back no turn of the agent starts.
    void forgetExternalAgentSession(const Uuid& sessionID);
    /// Whether the agent's forget was handed to the store and its answer has not come back yet.
    bool isExternalSessionBeingForgotten(const Uuid& sessionID) const { return m_forgetting.contains(sessionID); }
    void upsertExternalSessionArchive(const ExternalAgentSession& session);
    /// The session-history search for the query and archive as they are now. Searching 500 full sessions
    /// takes longer than a GUI-thread step, so it runs on a worker and its answer is kept per query and
    /// archive revision: a kept answer is returned at once; otherwise the search starts (once per query
    /// and revision) and the results last published in `externalSessionSearchHits` stand until it lands
    /// there.
    std::vector<ExternalSessionSearchResult> externalSessionSearchResults() const;
    /// Whether every session of the copy the next search reads has its searched texts made, so that the search
    /// only scans them.
    bool externalSessionSearchPrepared() const;
    void markExternalSessionNeedsInput(const Uuid& sessionID, const std::string& reason);
    void inspectExternalAgentWorktreeIfNeeded(const ExternalAgentSession& session);
    /// Calls `done` on the GUI thread once none of the sessions has a task, whole follow-up chains
    /// included; it waits on the hub's `externalSessionTaskEnded`, never in an event loop of its own.
    void awaitExternalSessionChains(std::vector<Uuid> sessionIDs, std::function<void()> done);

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

    // ---- persistent agents ----

    /// What a turn of a persistent agent needs from its start on.
    struct ExternalTurnStart {
        std::string folder;
        AgentRole role = AgentRole::implementer;
        bool worktreeGiven = false;
        std::string prompt;
    };
    /// A running turn of a persistent agent: its number (a turn removes only its own entries), its turn
    /// object (none for a compatible-endpoint request) and its stop.
    struct ExternalTurn {
        std::uint64_t serial = 0;
        std::shared_ptr<LiveAgentTurn> turn;
        std::stop_source stop;
    };
    enum class ExternalBackend { codex, claudeCode };

    /// The start itself: the session's id when a turn was handed over now; none when it was refused, or, with
    /// `pending` set, when it waits for another roster project's binding and tells `later` its outcome then.
    std::optional<Uuid> startExternalAgentSessionNow(const std::string& projectPath, AgentRole role,
                                                     const std::optional<Uuid>& projectID,
                                                     const std::optional<Uuid>& worktreeID,
                                                     const std::optional<Uuid>& existingSessionID,
                                                     const std::optional<std::string>& promptOverride,
                                                     const std::optional<std::string>& modelTargetID,
                                                     std::function<void(std::optional<Uuid>)> later, bool& pending);
    const ExternalAgentSession* externalSession(const Uuid& sessionID) const;
    std::optional<std::string> folderWriterConflict(const std::string& folder,
                                                    const std::optional<Uuid>& existingSessionID) const;
    std::optional<Uuid> launchExternalTurn(ExternalAgentSession session, const ResolvedModelBinding& binding,
                                           const ExternalTurnStart& start);
    /// A compatible-endpoint turn under its project's conversation limits.
    std::optional<Uuid> startCompatibleTurn(const ExternalAgentSession& session, const ExternalTurnStart& start,
                                            const ModelTarget& target);
    void saveExternalSession(const ExternalAgentSession& session);
    /// An event made here, with nothing but its kind, text and time.
    static CodexAppServerEvent madeEvent(CodexAppServerEventKind kind, std::string text, Date at);
    CodexAppServerEvent translatedClaudeEvent(const ClaudeCodeSessionEvent& event) const;
    /// Folds a batch into the session's record in memory (archive and status line included); the saved
    /// record, or none for an unknown session.
    std::optional<ExternalAgentSession> foldIntoExternalSession(const Uuid& sessionID,
                                                                std::span<const CodexAppServerEvent> events,
                                                                const std::optional<std::string>& runtimeSessionID);
    void registerExternalTurn(const Uuid& sessionID, std::uint64_t serial, std::shared_ptr<LiveAgentTurn> turn);
    void markExternalTurnDirty(const Uuid& sessionID);
    void flushExternalSession(const Uuid& sessionID);
    void finishPersistentTurn(const Uuid& sessionID, std::uint64_t serial, const void* runner, ExternalBackend backend,
                              const std::optional<std::string>& error);
    /// A compatible-endpoint turn past its checks on the GUI thread, on its way to its request.
    struct CompatibleTurnPlan {
        Uuid sessionID;
        std::uint64_t serial = 0;
        std::string prompt;
        std::string root;
        ModelTarget target;
        ProjectModelSettings settings;
    };
    /// The stored history as the store writer read it: whether the read succeeded, and the record found; then
    /// the project's key from the keyring, when it was read there.
    struct StoredConversationRead {
        bool succeeded = true;
        std::optional<EncryptedConversationRecord> record;
        bool keyRead = false;
        std::optional<Bytes> key;
    };
    /// Whether the turn numbered `serial` is the session's running one.
    bool ownsExternalTurn(const Uuid& sessionID, std::uint64_t serial) const;
    /// Reads the key and opens the history on a worker, then sends the turn or refuses it.
    void prepareCompatibleTurn(CompatibleTurnPlan plan, StoredConversationRead read);
    void refuseCompatibleTurn(const CompatibleTurnPlan& plan, std::string_view reason);
    /// A follow-up whose compatible-endpoint turn ended before it was sent goes back into the empty draft.
    void restoreUnsentFollowUp(const Uuid& sessionID);
    void sendCompatibleTurn(const CompatibleTurnPlan& plan, CompatibleConversation history,
                            std::shared_ptr<EncryptedConversationVault> vault);
    /// The end of a turn's own entries, then the cross-project plan, the queue, the board and the signal.
    void endExternalTurn(const Uuid& sessionID, std::uint64_t serial);
    void finishCompatibleTurn(const Uuid& sessionID, std::uint64_t serial, bool cancelled,
                              const std::optional<std::string>& error, const std::optional<std::string>& reply);
    void applyForgottenSession(const Uuid& sessionID, const SupervisorSnapshot& snapshot);
    std::string replyDraft(const Uuid& sessionID) const;
    void setReplyDraft(const Uuid& sessionID, std::string text);
    void writeQueue(const Uuid& sessionID, std::vector<SupervisorQueueItem> items);

    // ---- the session-history search (AgentSessionHistorySearch.cpp) ----

    /// What a search answer is kept for: the workspace, the archive's revision and the query.
    struct HistorySearchKey {
        std::uint64_t generation = 0;
        std::uint64_t archiveStamp = 0;
        std::string query;
        friend bool operator==(const HistorySearchKey&, const HistorySearchKey&) = default;
    };
    HistorySearchKey currentHistorySearchKey() const;
    void landHistorySearch(const HistorySearchKey& key, std::vector<ExternalSessionSearchResult> results) const;
    /// Copies the archive for the search in flight for `key` (a part per step of the GUI thread), then starts
    /// the search on a worker.
    void continueHistorySearch(HistorySearchKey key) const;
    /// Makes the archive copy the workers read for the archive's revision in `archiveKey`; false when only a
    /// part was copied in this step.
    bool refreshSearchedArchive(const HistorySearchKey& archiveKey) const;
    /// Makes the searched texts of the archive copy's sessions that lack them on a worker, ahead of the next query.
    void prepareSearchedArchive() const;
    /// Notes that an upsert wrote the session into the archive, whose stamp was `stampBefore` before it.
    void noteArchiveUpsert(const Uuid& sessionID, std::uint64_t stampBefore);

    /// Answers by key, the newest last; a few are kept so that going back to a query costs nothing.
    mutable std::vector<std::pair<HistorySearchKey, std::vector<ExternalSessionSearchResult>>> m_historySearches;
    mutable std::vector<HistorySearchKey> m_historySearchesInFlight;
    /// The archive copy the workers read, made once per revision and shared by every query on it; each
    /// session's copy is immutable and kept across revisions while the session stays the same, and with it the
    /// redacted, lower-cased texts the first search made of it (about as large as the transcripts).
    mutable std::shared_ptr<const std::vector<std::shared_ptr<const SearchableSession>>> m_searchedArchive;
    mutable HistorySearchKey m_searchedArchiveKey;
    /// The archive copy a worker last prepared the texts of.
    mutable std::weak_ptr<const std::vector<std::shared_ptr<const SearchableSession>>> m_preparedArchive;
    /// The sessions that upserts wrote into the archive since its last copy; whether anything else wrote it
    /// meanwhile; and the archive's stamp after the last upsert.
    mutable std::set<Uuid> m_archiveUpserted;
    mutable bool m_archiveWrittenElsewhere = false;
    mutable std::uint64_t m_archiveStampOfUpserts = 0;
    /// The copies made by the steps of an unfinished refresh, and the workspace they belong to.
    mutable std::map<Uuid, std::shared_ptr<const SearchableSession>> m_partialCopies;
    mutable std::uint64_t m_partialCopiesGeneration = 0;
    /// The archive's stamp when the last step of a refresh ended.
    mutable std::uint64_t m_partialCopiesStamp = 0;
    /// Whose answer `externalSessionSearchHits` holds.
    mutable HistorySearchKey m_shownHistorySearch;

    std::map<Uuid, ExternalTurn> m_externalTurns;
    /// The text of a follow-up sent to a compatible-endpoint agent whose request has not gone out yet.
    std::map<Uuid, std::string> m_unsentFollowUps;
    /// Agents whose forget is committing on the store writer.
    std::set<Uuid> m_forgetting;
    std::map<Uuid, TranscriptTally> m_externalTallies;
    std::uint64_t m_externalTurnSerial = 0;
};

}  // namespace tolvarine
