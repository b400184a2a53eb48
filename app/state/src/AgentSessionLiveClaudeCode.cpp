// The live Claude Code turn: its checks and start (a new session, or the recorded one resumed), the
// folding of what the session runner streams, its cancel and its end.
#include "state/AgentSessionController.hpp"

#include "LiveAgentTurn.hpp"
#include "StoreSaves.hpp"
#include "WholeSecondClock.hpp"
#include "claude/ClaudeCodeSessionRequest.hpp"
#include "context/PromptAssembler.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "state/ExecutionAuditEvent.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvarine {
namespace {

using ClaudeKind = ClaudeCodeSessionEventKind;
using ClaudeStatus = ClaudeCodeSessionStatus;

constexpr std::string_view claudePromptEmptyMessage = "Task prompt is empty";
constexpr std::string_view claudeNotClaudeCodeMessage =
    "The locked implementer model is not an explicit Claude Code model";
constexpr std::string_view claudeBusyMessage = "Wait for the current operation before starting Claude Code";
constexpr std::string_view claudeCannotResumeMessage = "Claude Code session cannot be resumed in this project";
constexpr std::string_view claudeResumingMessage = "Resuming Claude Code in the original project...";
constexpr std::string_view claudeStartingMessage = "Starting a live Claude Code session...";
constexpr std::string_view claudeManifestMissingMessage =
    "A fresh context manifest is required before starting Claude Code";
constexpr std::string_view claudeCancellingMessage = "Cancelling Claude Code session...";
// This is the text of a synthesized failure event, not a status line: finishLiveClaudeCodeTurn
// folds it in when the stream ends while the transcript is still running or idle.
constexpr std::string_view claudeNoTerminalEventText = "Claude Code ended without a terminal result event.";
// Shown when the completed event itself is folded; the longer final text below is chosen at the
// end of the turn from the run's logged events.
constexpr std::string_view claudeCompletedWithRefusalsMessage = "Claude Code turn completed with refused tool requests";
constexpr std::string_view claudeFinalCompletedMessage = "Claude Code turn completed; run local verification next";
constexpr std::string_view claudeFinalCompletedWithRefusalsMessage =
    "Claude Code turn completed with refused tool requests; review them before local verification";
constexpr std::string_view claudeProtocolVersion = "claude-stream-json-v1";
// The start record and the end events of a turn are both written under this name, so a change here
// applies to both.
constexpr std::string_view claudeTurnEvent = "claude.turn";
/// The classification of a tool request Claude Code refused.
constexpr std::string_view claudePermissionDenied = "permission-denied";

// Picks the status line for one streamed event. The returned views point at string literals, so
// they stay valid after the event is gone, which lets foldClaudeCodeEvents keep the last one past
// its loop.
std::string_view claudeStatusText(const ClaudeCodeSessionEvent& event) {
    switch (event.kind) {
        case ClaudeKind::processStarted:
            return "Claude Code streaming process started";
        case ClaudeKind::sessionStarted:
            return "Claude Code session ready";
        case ClaudeKind::assistantDelta:
            return "Streaming Claude Code output...";
        case ClaudeKind::toolActivity:
            return "Claude Code tool activity received";
        case ClaudeKind::retrying:
            return "Claude Code is retrying an API request";
        case ClaudeKind::completed:
            // A completed turn can still carry refused tool requests: with one denial in the event
            // the text mentions refusals, with none it is the plain completion.
            return event.permissionDenials.empty() ? "Claude Code turn completed" : claudeCompletedWithRefusalsMessage;
        case ClaudeKind::failed:
            return "Claude Code turn failed";
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a new kind.
    return "Claude Code session ready";
}

/// Whether the run logged a tool request that Claude Code refused.
bool claudeRefusedToolRequests(const std::vector<ExecutionEvent>& events) {
    // Matches the classification that foldClaudeCodeEvents writes for each denial, so key and
    // value must stay the same in both places. A run without events counts as having no refusals.
    return std::any_of(events.begin(), events.end(), [](const ExecutionEvent& event) {
        const auto found = event.attributes.find(std::string(ExecutionEvent::failureClassificationKey));
        return found != event.attributes.end() && found->second == claudePermissionDenied;
    });
}

/// The final status text of a turn whose transcript ended so, with the events of its run.
std::string_view claudeFinalText(const std::optional<ClaudeCodeSessionTranscript>& transcript,
                                 const std::vector<ExecutionEvent>& events) {
    if (!transcript) return "Claude Code session needs attention";
    switch (transcript->status) {
        case ClaudeStatus::cancelled:
            return "Claude Code session cancelled";
        case ClaudeStatus::completed:
            return claudeRefusedToolRequests(events) ? claudeFinalCompletedWithRefusalsMessage
                                                     : claudeFinalCompletedMessage;
        // Covers a failed transcript as well as one still marked running or idle.
        default:
            return "Claude Code session needs attention";
    }
}

}  // namespace

// Tells whether a resume can be offered now. It tests the transcript, the project, the busy flags
// and the prompt, but not the capability preflight or the model binding, so
// runLiveClaudeCodeSession can still turn down a resume after this returned true.
bool AgentSessionController::canResumeClaudeCodeSession() const {
    const auto& state = m_hub.state();
    return state.claudeCodeTranscript && state.claudeCodeTranscript->canResume() &&
           state.claudeCodeTranscript->matchesProject(standardizedPath(state.selectedProjectPath)) && !state.isBusy &&
           !state.isClaudeCodeRunning && !trimmed(state.taskPrompt).empty();
}

// Starts a turn in two stages. The prompt, preflight, model, busy and resume checks come first,
// and the first that fails ends the call with the task and transcript untouched by this method.
// Then the flags go up, the prompt is assembled, the run is recorded and the stream is handed to a
// LiveAgentTurn, whose callbacks fold, finish and flush it.
void AgentSessionController::runLiveClaudeCodeSession(bool resume) {
    auto& pipeline = m_hub.pipeline();
    const auto prompt = trimmed(m_hub.state().taskPrompt);
    if (prompt.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(claudePromptEmptyMessage));
        return;
    }
    if (!pipeline.requireApprovedCapabilityPreflight()) return;
    const auto binding = pipeline.resolvedModelBinding(AgentRole::implementer);
    // Empty both when the binding has no target and when the target names no effective model, so
    // the test below covers the two cases with one check.
    const auto model = binding.target ? binding.target->effectiveModelID() : std::nullopt;
    if (binding.state != ModelBindingState::ready || !binding.target ||
        binding.target->backend != ModelExecutionBackend::claudeCode || !model) {
        // The binding's own reason wins over the general message. A ready binding to another
        // backend that gives no reason, for example, shows the general one.
        m_hub.set<WorkbenchField::statusMessage>(binding.reason.value_or(std::string(claudeNotClaudeCodeMessage)));
        return;
    }
    if (m_hub.state().isBusy || m_hub.state().isClaudeCodeRunning) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(claudeBusyMessage));
        return;
    }
    // The same standardized form is used for matching a recorded transcript, for a new
    // transcript's project and for the working directory of the request, so a later resume
    // compares like with like.
    const std::filesystem::path projectURL = standardizedPath(m_hub.state().selectedProjectPath);
    std::optional<std::string> resumeSessionID;
    if (resume) {
        const auto& recorded = m_hub.state().claudeCodeTranscript;
        // The session ID is tested on its own because the request needs its value; the transcript
        // must exist before any of the other tests may read it.
        if (!recorded || !recorded->canResume() || !recorded->matchesProject(projectURL) || !recorded->sessionID) {
            m_hub.set<WorkbenchField::statusMessage>(std::string(claudeCannotResumeMessage));
            return;
        }
        resumeSessionID = recorded->sessionID;
    }

    // Raised only after the checks above, so their early returns have nothing to undo. A return
    // added below this line has to lower the flags again, as the manifest check does, or later
    // starts would be refused as busy.
    raiseLiveTurnFlags(LiveTurn::claudeCode);
    m_hub.set<WorkbenchField::statusMessage>(std::string(resume ? claudeResumingMessage : claudeStartingMessage));
    pipeline.advanceTask(TaskRunState::execution);
    const auto now = m_hub.now();
    const WholeSecondClock clock(*m_hub.services().clock);
    auto assembly = PromptAssembler(clock).assemble(prompt, &m_hub.state().taskRun, &m_hub.state().contextPack);
    // Copied out before the assembly is moved into the state; the envelope and the request then
    // both carry exactly this text.
    const auto assembledPrompt = assembly.assembledPrompt;
    m_hub.set<WorkbenchField::promptAssembly>(std::move(assembly));
    // A resumed turn goes on folding into the recorded transcript. A new one needs its transcript
    // in the state before the stream starts, because foldClaudeCodeEvents drops events when there
    // is none. Its idle status also lets the finish recognise a stream that ended before sending
    // anything.
    if (!resume) {
        m_hub.set<WorkbenchField::claudeCodeTranscript>(
            ClaudeCodeSessionTranscript(Uuid::random(), m_hub.state().taskRun.id, projectURL.string(), std::nullopt,
                                        ClaudeCodePermissionMode::acceptEdits, ClaudeStatus::idle, {}, 0, std::nullopt,
                                        std::nullopt, std::nullopt, now, now, std::nullopt, std::nullopt));
    }
    // The envelope below dereferences the manifest, so this check must stay ahead of it.
    if (!m_hub.state().contextPack.manifest) {
        lowerLiveTurnFlags(LiveTurn::claudeCode);
        m_hub.set<WorkbenchField::statusMessage>(std::string(claudeManifestMissingMessage));
        return;
    }

    const auto& state = m_hub.state();
    const auto sandbox =
        SandboxProfileResolver().resolve(state.taskRun.taskType, projectURL, state.projectPolicy.policyHash);
    // A resumed session continues the previous run; a new one starts a lineage of its own.
    const auto parentRunID =
        resume && state.executionRun ? std::optional(state.executionRun->envelope.runID) : std::nullopt;
    const auto envelope = ExecutionEnvelope::make(
        Uuid::random(), Uuid::random(), parentRunID, state.taskRun.id, state.taskRun.taskType, AgentRole::implementer,
        ExecutionAdapter::claudeCode, std::string(claudeProtocolVersion), assembledPrompt,
        state.projectPolicy.policyHash, *state.contextPack.manifest, 0, now);
    // The start record carries the fingerprint of the resolved sandbox profile while its mode is
    // logged as unavailable. It is written before the stream is created, so the run's start
    // precedes whatever the stream delivers.
    recordLiveTurnStart(envelope,
                        {.category = ExecutionEventCategory::sandbox,
                         .phase = ExecutionEventPhase::unavailable,
                         .name = "claude.sandbox-detail",
                         .fingerprint = sandbox.fingerprint(),
                         .attributes = {{"sandbox.mode", "unavailable"}}},
                        claudeTurnEvent);

    ClaudeCodeSessionRequest request;
    request.prompt = assembledPrompt;
    request.cwd = projectURL;
    request.model = model;
    request.permissionMode = ClaudeCodePermissionMode::acceptEdits;
    // Empty for a new session; for a resume it is the ID copied from the recorded transcript
    // during the checks.
    request.resumeSessionID = resumeSessionID;
    auto stream = m_hub.services().claudeCodeSessionRunner->stream(request);

    // The turn is kept in a member because finishLiveClaudeCodeTurn asks it whether it was
    // cancelled.
    claudeCodeSessionTask = LiveAgentTurn::start<ClaudeCodeSessionEvent>(
        m_hub, std::move(stream),
        {.fold =
             [this](std::vector<ClaudeCodeSessionEvent>& batch) {
                 // Both forms of the fold are passed along: applyClaudeCodeEvent takes one event
                 // and queues a save of the transcript after it, foldClaudeCodeEvents takes a
                 // whole span and queues no transcript save itself.
                 foldLiveBatch<ClaudeCodeSessionEvent>(batch, &AgentSessionController::applyClaudeCodeEvent,
                                                       &AgentSessionController::foldClaudeCodeEvents,
                                                       LiveTurn::claudeCode);
             },
         .finish = [this](const LiveAgentTurn::End& end) { finishLiveClaudeCodeTurn(end.error); },
         .flush = [this] { flushLiveClaudeCodeTurn(); }});
}

void AgentSessionController::cancelClaudeCodeSession() {
    cancelLiveTurn(LiveTurn::claudeCode, claudeCancellingMessage);
}

// Folds first and saves second, so the stored transcript already contains the event.
void AgentSessionController::applyClaudeCodeEvent(const ClaudeCodeSessionEvent& event) {
    foldClaudeCodeEvents({&event, 1});
    // The plain fold saves the transcript with every event.
    if (const auto& transcript = m_hub.state().claudeCodeTranscript) {
        // The job captures its own copy of the transcript, so later folds don't change what this
        // save writes.
        enqueueStoreSave(m_hub, "saveClaudeCodeSessionTranscript", [stored = *transcript](LocalSQLiteStore& store) {
            store.saveClaudeCodeSessionTranscript(stored);
        });
    }
}

// Folds a batch in order. Run figures and audit events are written as each event is met, while
// transcript and status are published once at the end: a batch of 50 events sets each of those two
// fields once, and the status is that of the last event.
void AgentSessionController::foldClaudeCodeEvents(std::span<const ClaudeCodeSessionEvent> events) {
    // Without the test for an empty batch, the end of the function would replace the status
    // message with an empty text.
    if (!m_hub.state().claudeCodeTranscript || events.empty()) return;
    auto& pipeline = m_hub.pipeline();
    // The events are applied to this local copy. Until the loop is over the function leaves the
    // state's transcript as it was before the batch, so code that needs the folded one must read
    // this copy.
    auto transcript = *m_hub.state().claudeCodeTranscript;
    std::string_view status;
    for (const auto& event : events) {
        // The tally is a member handed to every apply, so it carries over from one batch to the
        // next.
        transcript.apply(event, m_claudeCodeTally);
        // The run is tested here because the update dereferences it. Each reported usage or cost
        // replaces the previous value rather than adding to it, and an event with only one of the
        // two leaves the other as it was.
        if (m_hub.state().executionRun && (event.tokenUsage || event.totalCostUSD)) {
            m_hub.update<WorkbenchField::executionRun>([&](std::optional<ExecutionRun>& run) {
                if (event.tokenUsage) run->tokenUsage = *event.tokenUsage;
                if (event.totalCostUSD) {
                    run->cost = CostObservation::make(MetricAvailability::providerReported,
                                                      Decimal::fromDouble(*event.totalCostUSD), "USD");
                }
            });
        }
        // Each refused tool request is a tool event that failed, whatever the turn's outcome.
        for (const auto& denial : event.permissionDenials) {
            // A denial without an ID is numbered from the events logged so far: with 7 in the
            // state it becomes "claude-tool-8".
            const auto item =
                denial.toolUseID.value_or("claude-tool-" + std::to_string(m_hub.state().executionEvents.size() + 1));
            pipeline.appendAuditEvent(
                {.category = ExecutionEventCategory::tool,
                 .phase = ExecutionEventPhase::failed,
                 .name = "claude.tool-permission-denied",
                 .fingerprint = PromptPrivacy::fingerprint(denial.detail.value_or(denial.toolName)),
                 .adapterItemID = item,
                 .attributes = {
                     {"tool.kind", denial.toolName},
                     {"tool.protocol", "claudeCode"},
                     {std::string(ExecutionEvent::failureClassificationKey), std::string(claudePermissionDenied)}}});
        }
        // This comes after the denials, so the refusals of a completing event are logged ahead of
        // the turn's end events. Kinds without a case add no audit event here but still set the
        // status below.
        switch (event.kind) {
            case ClaudeKind::toolActivity:
                // Of a tool activity only the fingerprint of its text is logged.
                pipeline.appendAuditEvent(
                    {.category = ExecutionEventCategory::tool,
                     .phase = ExecutionEventPhase::unavailable,
                     .name = "claude.tool-detail-unavailable",
                     .fingerprint = PromptPrivacy::fingerprint(event.text),
                     .adapterItemID = "claude-tool-" + std::to_string(m_hub.state().executionEvents.size() + 1),
                     .attributes = {{"tool.protocol", "claudeCode"}}});
                break;
            case ClaudeKind::completed:
            case ClaudeKind::failed:
                appendLiveTurnEndEvents(claudeTurnEvent, event.kind == ClaudeKind::completed, event.text,
                                        event.durationMilliseconds);
                break;
            default:
                break;
        }
        status = claudeStatusText(event);
        // Runs once per event, after that event's usage, cost and audit events have been handed
        // over.
        pipeline.reconcileExecutionRun();
    }
    m_hub.set<WorkbenchField::claudeCodeTranscript>(std::move(transcript));
    m_hub.set<WorkbenchField::statusMessage>(std::string(status));
}

// Builds a failure in the shape of a streamed one, so a turn that broke off passes through the
// same fold and gets the same end events and status as a failure Claude Code reported.
ClaudeCodeSessionEvent AgentSessionController::synthesizedClaudeCodeFailure(std::string text) const {
    ClaudeCodeSessionEvent event;
    event.kind = ClaudeKind::failed;
    event.text = std::move(text);
    event.createdAt = m_hub.now();
    return event;
}

// Brings the transcript to an end state before closing the turn: first a stream error is folded
// in, then a cancel is marked, and last a turn still without an end is made a failure. The final
// flags and text are read after these steps.
void AgentSessionController::finishLiveClaudeCodeTurn(const std::optional<std::string>& streamError) {
    const auto& transcript = m_hub.state().claudeCodeTranscript;
    // A function rather than a value, because the folds below replace the transcript and each
    // later test needs the status as it then is. Without a transcript it is empty and equals none
    // of the statuses compared.
    const auto status = [&transcript] { return transcript ? std::optional(transcript->status) : std::nullopt; };
    const auto fold = [this](const ClaudeCodeSessionEvent& event) {
        foldLiveBatch<ClaudeCodeSessionEvent>({&event, 1}, &AgentSessionController::applyClaudeCodeEvent,
                                              &AgentSessionController::foldClaudeCodeEvents, LiveTurn::claudeCode);
    };
    if (streamError && transcript) {
        const auto ended = status();
        // A transcript already cancelled or failed keeps its ending, so no second failure is added
        // for the same turn. A completed one does take the stream's error.
        if (ended != ClaudeStatus::cancelled && ended != ClaudeStatus::failed) {
            fold(synthesizedClaudeCodeFailure(*streamError));
        }
    }
    // The cancel is marked only if the task was cancelled, and when that marking succeeds no
    // failure is made. If the task wasn't cancelled, or the marking returned false, a status of
    // running or idle means no terminal event was folded. A stream that closes right after its
    // start, with the status still idle, therefore ends as a failure.
    if (!(claudeCodeSessionTask && claudeCodeSessionTask->isCancelled() &&
          markLiveTranscriptCancelled(LiveTurn::claudeCode, false)) &&
        (status() == ClaudeStatus::running || status() == ClaudeStatus::idle)) {
        fold(synthesizedClaudeCodeFailure(std::string(claudeNoTerminalEventText)));
    }
    closeLiveTurn(LiveTurn::claudeCode, status() == ClaudeStatus::cancelled, status() == ClaudeStatus::completed,
                  claudeFinalText(transcript, m_hub.state().executionEvents));
}

// Settles the run before queueing the transcript's save. Unlike the save after a single event,
// this one stores the transcript's structural persistence copy, made now and owned by the job.
void AgentSessionController::flushLiveClaudeCodeTurn() {
    m_hub.pipeline().settleExecutionRun(true);
    if (const auto& transcript = m_hub.state().claudeCodeTranscript) {
        enqueueStoreSave(m_hub, "saveClaudeCodeSessionTranscript",
                         [stored = transcript->structuralPersistenceCopy()](LocalSQLiteStore& store) {
                             store.saveClaudeCodeSessionTranscript(stored);
                         });
    }
}

}  // namespace tolvarine
