// The live Codex turn: its checks and start, the folding of what the app-server runner streams, its
// cancel and its end.
#include "state/AgentSessionController.hpp"

#include "LiveAgentTurn.hpp"
#include "StoreSaves.hpp"
#include "WholeSecondClock.hpp"
#include "codex/CodexAppServerAdapter.hpp"
#include "codex/CodexRunRequest.hpp"
#include "context/PromptAssembler.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"
#include "governance/SandboxProfileResolver.hpp"
#include "governance/W3CTraceContext.hpp"
#include "state/ExecutionAuditEvent.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvarine {
namespace {

using CodexKind = CodexAppServerEventKind;
using CodexStatus = CodexAppServerTranscriptStatus;

// These texts are constexpr views of string literals, so a view of one stays valid for the whole
// run; they are copied into a std::string only where the hub stores them.
constexpr std::string_view codexPromptEmptyMessage = "Task prompt is empty";
constexpr std::string_view codexNotCodexMessage = "The locked implementer model is not a Codex runtime";
constexpr std::string_view codexBusyMessage = "Wait for the current operation before starting a live Codex session";
constexpr std::string_view codexStartingMessage = "Starting live Codex app-server session...";
constexpr std::string_view codexManifestMissingMessage = "A fresh context manifest is required before starting Codex";
constexpr std::string_view codexCancellingMessage = "Cancelling live Codex session...";
constexpr std::string_view codexNoTerminalEventText = "Codex app-server ended without a terminal turn event.";
constexpr std::string_view codexProtocolVersion = "codex-app-server-v2";
constexpr std::string_view codexTurnEvent = "codex.turn";

/// The status text of an event of its kind.
std::string_view codexStatusText(CodexKind kind) {
    // The switch has no default, so a compiler that warns about unhandled enumerators can point at
    // a newly added kind; the return after it serves a value outside the listed ones.
    switch (kind) {
        case CodexKind::processStarted:
            return "Live Codex app-server connected";
        case CodexKind::threadStarted:
            return "Live Codex thread ready";
        case CodexKind::turnStarted:
            return "Live Codex turn running";
        case CodexKind::assistantDelta:
        case CodexKind::planDelta:
            return "Streaming live Codex output...";
        case CodexKind::commandOutput:
            return "Live Codex command activity received";
        case CodexKind::toolStarted:
            return "Live Codex tool activity started";
        case CodexKind::toolCompleted:
            return "Live Codex authoritative tool completion received";
        case CodexKind::contextCompacted:
            return "Codex compacted context; recollect before the next turn";
        case CodexKind::needsInput:
            return "Live Codex requires interactive handling";
        case CodexKind::completed:
            return "Live Codex turn completed";
        case CodexKind::failed:
            return "Live Codex turn failed";
        case CodexKind::retrying:
            return "Live Codex is retrying a model request";
    }
    return "Live Codex turn running";
}

/// The final status text of a turn whose transcript ended so.
std::string_view codexFinalText(const std::optional<CodexAppServerTranscript>& transcript) {
    // Without a transcript there is nothing to judge the end by, so the text is the same as for a
    // failed turn.
    if (!transcript) return "Live Codex session needs attention";
    switch (transcript->status) {
        case CodexStatus::needsInput:
            return "Live Codex stopped for interactive handling";
        case CodexStatus::cancelled:
            return "Live Codex session cancelled";
        case CodexStatus::completed:
            return "Live Codex session completed";
        // A failed turn lands here, and so does one left idle or still running: none of them is an
        // orderly end.
        default:
            return "Live Codex session needs attention";
    }
}

// Folds the finer tool states into audit phases. A call that was merely discovered counts as
// started, and a declined one as needsInput, so the phase alone does not tell a declined call from
// a waiting one.
ExecutionEventPhase codexToolPhase(ToolLifecycleState state) {
    switch (state) {
        case ToolLifecycleState::discovered:
        case ToolLifecycleState::started:
            return ExecutionEventPhase::started;
        case ToolLifecycleState::completed:
            return ExecutionEventPhase::completed;
        case ToolLifecycleState::failed:
            return ExecutionEventPhase::failed;
        case ToolLifecycleState::declined:
        case ToolLifecycleState::needsInput:
            return ExecutionEventPhase::needsInput;
        case ToolLifecycleState::unavailable:
            return ExecutionEventPhase::unavailable;
    }
    return ExecutionEventPhase::observed;
}

/// The tool event of a tool call the runner reported: fingerprints, size and kind only.
ExecutionAuditEvent codexToolEvent(const ToolCallRecord& call, const std::optional<std::string>& itemType) {
    // The fingerprint is that of the result once there is one and that of the arguments until
    // then. Two events of the same call can therefore differ in fingerprint, and adapterItemID is
    // what ties them together.
    return {.category = ExecutionEventCategory::tool,
            .phase = codexToolPhase(call.state),
            .name = call.descriptorID,
            .fingerprint = call.resultFingerprint.value_or(call.argumentFingerprint),
            .adapterItemID = call.adapterItemID,
            .durationMilliseconds = call.durationMilliseconds,
            .byteCount = call.outputBytes,
            .attributes = {{"tool.kind", itemType.value_or("unknown")}}};
}

}  // namespace

// The checks run from prompt to preflight to model binding to busy state, and none of them has
// raised a flag yet, so each can simply return. After raiseLiveTurnFlags an early return has to
// lower the flags again, or the session stays marked as running and later starts are refused as
// busy.
void AgentSessionController::runLiveCodexSession() {
    auto& pipeline = m_hub.pipeline();
    // The trimmed text is also what gets assembled and sent, so a prompt of nothing but blanks
    // counts as empty and outer blanks never reach the model.
    const auto prompt = trimmed(m_hub.state().taskPrompt);
    if (prompt.empty()) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(codexPromptEmptyMessage));
        return;
    }
    // Returns without a status text of its own, unlike the checks around it.
    if (!pipeline.requireApprovedCapabilityPreflight()) return;
    // Three things must hold: the binding is ready, it names a target, and that target runs on the
    // Codex app-server. A ready binding for another backend fails as well; its own reason is shown
    // if it has one, otherwise the general text.
    const auto binding = pipeline.resolvedModelBinding(AgentRole::implementer);
    if (binding.state != ModelBindingState::ready || !binding.target ||
        binding.target->backend != ModelExecutionBackend::codexAppServer) {
        m_hub.set<WorkbenchField::statusMessage>(binding.reason.value_or(std::string(codexNotCodexMessage)));
        return;
    }
    // This keeps two live Codex turns from overlapping: they would share one transcript, one tally
    // and one appServerTask handle.
    if (m_hub.state().isBusy || m_hub.state().isAppServerRunning) {
        m_hub.set<WorkbenchField::statusMessage>(std::string(codexBusyMessage));
        return;
    }

    raiseLiveTurnFlags(LiveTurn::codex);
    m_hub.set<WorkbenchField::statusMessage>(std::string(codexStartingMessage));
    pipeline.advanceTask(TaskRunState::execution);
    // The folder as it stands: the turn's working folder and the sandbox root.
    const std::filesystem::path projectURL = m_hub.state().selectedProjectPath;
    // The manifest is dereferenced without a further check when the envelope is made and again in
    // recordLiveTurnStart, so a missing one has to stop the start here.
    if (!m_hub.state().contextPack.manifest) {
        lowerLiveTurnFlags(LiveTurn::codex);
        m_hub.set<WorkbenchField::statusMessage>(std::string(codexManifestMissingMessage));
        return;
    }

    const auto& state = m_hub.state();
    const auto now = m_hub.now();
    // The same resolved sandbox is fingerprinted into the audit event and handed to the runner in
    // the request, so the record describes the policy that was asked for.
    const auto sandbox =
        SandboxProfileResolver().resolve(state.taskRun.taskType, projectURL, state.projectPolicy.policyHash);
    const WholeSecondClock clock(*m_hub.services().clock);
    auto assembly = PromptAssembler(clock).assemble(prompt, &state.taskRun, &state.contextPack);
    // Copied out before the assembly is moved into the hub. The plan, the envelope and the request
    // all use this one text, which keeps the recorded prompt fingerprint in step with what is
    // sent.
    const auto assembledPrompt = assembly.assembledPrompt;
    m_hub.set<WorkbenchField::promptAssembly>(std::move(assembly));
    const auto model = binding.target->effectiveModelID();
    std::optional<CodexAppServerTurnPlan> plan;
    try {
        plan = CodexAppServerAdapter().startTurnPlan(model, projectURL, assembledPrompt);
    } catch (const std::exception&) {
        // A prompt that cannot be encoded has no preview; the turn goes on.
    }
    // Set even when no plan could be made, so that the preview of an earlier turn does not remain.
    m_hub.set<WorkbenchField::appServerPlan>(std::move(plan));
    // The new transcript has to be in place before the stream delivers anything, because
    // foldAppServerEvents drops every event while there is none.
    m_hub.set<WorkbenchField::appServerTranscript>(CodexAppServerTranscript::newSession(state.taskRun.id, now));

    const auto envelope = ExecutionEnvelope::make(
        Uuid::random(), Uuid::random(), std::nullopt, state.taskRun.id, state.taskRun.taskType, AgentRole::implementer,
        ExecutionAdapter::codexAppServer, std::string(codexProtocolVersion), assembledPrompt,
        state.projectPolicy.policyHash, *state.contextPack.manifest, 0, now);
    // Recorded before the stream is opened, so that the first event already finds a run for its
    // usage and cost, and its audit events follow those of the start.
    recordLiveTurnStart(envelope,
                        {.category = ExecutionEventCategory::sandbox,
                         .phase = ExecutionEventPhase::completed,
                         .name = "sandbox.resolved",
                         .fingerprint = sandbox.fingerprint(),
                         .attributes = {{"sandbox.mode", enumString(sandbox.mode)}}},
                        codexTurnEvent);

    CodexRunRequest request;
    request.envelope = envelope;
    request.prompt = assembledPrompt;
    request.cwd = projectURL;
    request.model = model;
    request.sandboxPolicy = sandbox;
    request.traceContext = W3CTraceContext{W3CTraceContext::makeTraceparent(), std::nullopt};
    request.persistent = false;
    // From here on callbacks drive the turn: fold takes the batches, finish takes the end of the
    // stream with its error, if any, and flush stores what was folded. They capture this, so the
    // controller must still exist whenever one of them runs.
    auto stream = m_hub.services().appServerRunner->stream(request);

    // A previous handle is released, not cancelled: its turn has ended.
    appServerTask = LiveAgentTurn::start<CodexAppServerEvent>(
        m_hub, std::move(stream),
        {.fold =
             [this](std::vector<CodexAppServerEvent>& batch) {
                 // Both methods handed over lead to foldAppServerEvents; applyAppServerEvent only
                 // wraps a single event. Whichever is used, the events are handled by the same
                 // code.
                 foldLiveBatch<CodexAppServerEvent>(batch, &AgentSessionController::applyAppServerEvent,
                                                    &AgentSessionController::foldAppServerEvents, LiveTurn::codex);
             },
         .finish = [this](const LiveAgentTurn::End& end) { finishLiveCodexTurn(end.error); },
         .flush = [this] { flushLiveCodexTurn(); }});
}

// Does nothing unless a live Codex turn is flagged as running. The cancelling text stays until
// finishLiveCodexTurn closes the turn with its final one.
void AgentSessionController::cancelLiveCodexSession() {
    cancelLiveTurn(LiveTurn::codex, codexCancellingMessage);
}

void AgentSessionController::applyAppServerEvent(const CodexAppServerEvent& event) {
    foldAppServerEvents({&event, 1});
}

// Folds events in order. The transcript changes in a local copy, while the run, the context pack
// and the audit events change in the hub as each event passes. The transcript and the status text
// are published once at the end, so the last event decides the text: a batch of assistantDelta,
// toolStarted and completed shows only the completed one.
void AgentSessionController::foldAppServerEvents(std::span<const CodexAppServerEvent> events) {
    // A switch cleared the transcript: what still arrives is dropped whole.
    if (!m_hub.state().appServerTranscript || events.empty()) return;
    auto& pipeline = m_hub.pipeline();
    // One copy for the whole batch, published once after it.
    auto transcript = *m_hub.state().appServerTranscript;
    // A view of a literal from codexStatusText, so it outlives the loop. The batch is not empty
    // here, so it has been set by the time it is published.
    std::string_view status;
    for (const auto& event : events) {
        // The tally is the member that markLiveTranscriptCancelled passes on too, so folding and
        // cancelling work with the same one.
        transcript.apply(event, m_appServerTally);
        // Reported figures replace the earlier ones and are not added up: a usage of 100 tokens
        // followed by one of 250 leaves 250, not 350. An event that carries just one of the two
        // leaves the other as it was.
        if (m_hub.state().executionRun && (event.tokenUsage || event.cost)) {
            m_hub.update<WorkbenchField::executionRun>([&](std::optional<ExecutionRun>& run) {
                if (event.tokenUsage) run->tokenUsage = *event.tokenUsage;
                if (event.cost) run->cost = *event.cost;
            });
        }
        // Depends on the call being present and not on the kind of event, so it is recorded ahead
        // of whatever the switch below appends.
        if (event.toolCall) pipeline.appendAuditEvent(codexToolEvent(*event.toolCall, event.itemType));
        switch (event.kind) {
            case CodexKind::contextCompacted:
                // The manifest no longer describes what the model holds: the next model call needs
                // freshly collected context, and an approval of the old one counts no more.
                if (m_hub.state().contextPack.manifest) {
                    m_hub.update<WorkbenchField::contextPack>(
                        [](ContextPack& pack) { pack.manifest->markCompacted(); });
                }
                // The approval is dropped even when there is no manifest to mark.
                m_hub.degradedContextApproval().reset();
                pipeline.appendAuditEvent({.category = ExecutionEventCategory::context,
                                           .phase = ExecutionEventPhase::observed,
                                           .name = "context.compacted",
                                           .fingerprint = event.identifier.value_or("unavailable")});
                break;
            case CodexKind::needsInput:
                // The identifier is used twice, hashed as the fingerprint and plain as the adapter
                // item. Without one the fingerprint is that of the word "unknown" and the adapter
                // item stays empty.
                pipeline.appendAuditEvent(
                    {.category = ExecutionEventCategory::approval,
                     .phase = ExecutionEventPhase::needsInput,
                     .name = "approval.requested",
                     .fingerprint = PromptPrivacy::fingerprint(event.identifier.value_or("unknown")),
                     .adapterItemID = event.identifier,
                     .attributes = {{"approval.mode", "manual"}}});
                break;
            case CodexKind::completed:
            case CodexKind::failed:
                // The event's text matters only for a failure, where it is hashed. No duration is
                // passed for a Codex turn.
                appendLiveTurnEndEvents(codexTurnEvent, event.kind == CodexKind::completed, event.text, std::nullopt);
                break;
            default:
                break;
        }
        status = codexStatusText(event.kind);
        // Asked for after each event; while recordLiveTurnStart's deferral is open, the work waits
        // for the settling after the batch.
        pipeline.reconcileExecutionRun();
    }
    // Stored also where what it shows is unchanged: the folded copy knows where the agent's message ended (a
    // command between two messages adds no entry), and the next batch goes on from there.
    m_hub.modify<WorkbenchField::appServerTranscript>([&](std::optional<CodexAppServerTranscript>& held) {
        // The comparison has to come before the move, which leaves the local copy unspecified. The
        // new copy is stored in either case; the result only says whether it differs.
        const bool changed = held != transcript;
        held = std::move(transcript);
        return changed;
    });
    m_hub.set<WorkbenchField::statusMessage>(std::string(status));
}

// Builds a failure that the app-server did not send, marked as not authoritative. Passed through
// the ordinary fold, it gives the transcript, the audit events and the status text the same
// treatment as a reported failure.
CodexAppServerEvent AgentSessionController::synthesizedCodexFailure(std::string text) const {
    CodexAppServerEvent event;
    event.kind = CodexKind::failed;
    event.text = std::move(text);
    event.authoritative = false;
    event.createdAt = m_hub.now();
    return event;
}

// Makes sure the turn ends with a definite outcome before it is closed. A stream error becomes a
// failure event, a transcript still running after that becomes one too, and closeLiveTurn then
// acts on the status that results.
void AgentSessionController::finishLiveCodexTurn(const std::optional<std::string>& streamError) {
    const auto& transcript = m_hub.state().appServerTranscript;
    // A lambda and not a value, because each fold below can change the status and the next check
    // needs the current one.
    const auto status = [&transcript] { return transcript ? std::optional(transcript->status) : std::nullopt; };
    // Folded like the stream's own events, so the batched fold ends as the plain one does.
    const auto fold = [this](const CodexAppServerEvent& event) {
        foldLiveBatch<CodexAppServerEvent>({&event, 1}, &AgentSessionController::applyAppServerEvent,
                                           &AgentSessionController::foldAppServerEvents, LiveTurn::codex);
    };
    if (streamError) {
        // An error after a cancel, a stop for input or a recorded failure adds nothing, while one
        // that follows a completed turn is still folded as a failure. Without a transcript the
        // empty optional differs from all three, and the fold then drops the event.
        const auto ended = status();
        if (ended != CodexStatus::cancelled && ended != CodexStatus::needsInput && ended != CodexStatus::failed) {
            fold(synthesizedCodexFailure(*streamError));
        }
    }
    // The order of the operands matters, as marking is a side effect. If the handle was cancelled
    // while the transcript still runs, marking it succeeds and no failure is folded; otherwise a
    // user's cancel would be recorded as a turn without a terminal event. A turn that was not
    // cancelled skips the marking and fails if it is still running.
    if (!(appServerTask && appServerTask->isCancelled() && markLiveTranscriptCancelled(LiveTurn::codex, false)) &&
        status() == CodexStatus::running) {
        fold(synthesizedCodexFailure(std::string(codexNoTerminalEventText)));
    }
    // At most one of the two flags is true. After a failure or a stop for input both are false, so
    // the run is not cancelled here and the task does not advance to review.
    closeLiveTurn(LiveTurn::codex, status() == CodexStatus::cancelled, status() == CodexStatus::completed,
                  codexFinalText(transcript));
}

// Settles the run first and then queues the transcript, if a switch has not cleared it.
void AgentSessionController::flushLiveCodexTurn() {
    m_hub.pipeline().settleExecutionRun(true);
    if (const auto& transcript = m_hub.state().appServerTranscript) {
        // The copy is made now and belongs to the queued save, so events folded before the save
        // runs do not alter what it writes.
        enqueueStoreSave(m_hub, "saveCodexAppServerTranscript",
                         [stored = transcript->structuralPersistenceCopy()](LocalSQLiteStore& store) {
                             store.saveCodexAppServerTranscript(stored);
                         });
    }
}

}  // namespace tolvarine
