// What the live Codex and Claude Code turns share: their flags and claims, the recorded start, the events
// of a turn's end, the batched fold's reconciliation, the cancel, the close of a turn, and letting a turn
// go that a switch left behind.
#include "state/AgentSessionController.hpp"

#include "LiveAgentTurn.hpp"
#include "context/PromptPrivacy.hpp"
#include "state/ExecutionAuditEvent.hpp"
#include "state/TaskPipelineController.hpp"
#include "state/WorkbenchServices.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <string>

namespace tolvarine {
namespace {

/// Marks the live transcript of `Field` cancelled when it is running (or, with `idleToo`, idle).
template <WorkbenchField Field>
bool markTranscriptCancelled(WorkbenchViewModel& hub, TranscriptTally& tally, bool idleToo) {
    // The traits supply the member pointer of the field, which lets one body serve both transcript
    // types; the status enum is likewise taken from the transcript at hand.
    const auto& transcript = hub.state().*WorkbenchFieldTraits<Field>::member;
    if (!transcript) return false;
    using Status = decltype(transcript->status);
    // A transcript that has already ended is left alone, so a late cancel cannot turn a completed
    // or failed turn into a cancelled one. The result tells the caller whether anything was
    // marked.
    if (transcript->status != Status::running && !(idleToo && transcript->status == Status::idle)) return false;
    hub.update<Field>([&](auto& cancelled) { cancelled->markCancelled(hub.now(), tally); });
    return true;
}

}  // namespace

// The claim is taken before the flag goes up, and lowerLiveTurnFlags undoes the two in reverse, so
// between these methods the flag is not up without its claim.
void AgentSessionController::raiseLiveTurnFlags(LiveTurn turn) {
    if (turn == LiveTurn::codex) {
        m_hub.tasks().claim(std::string(liveCodexClaim));
        m_hub.set<WorkbenchField::isAppServerRunning>(true);
    } else {
        m_hub.tasks().claim(std::string(liveClaudeCodeClaim));
        m_hub.set<WorkbenchField::isClaudeCodeRunning>(true);
    }
}

void AgentSessionController::lowerLiveTurnFlags(LiveTurn turn) {
    if (turn == LiveTurn::codex) {
        m_hub.set<WorkbenchField::isAppServerRunning>(false);
        m_hub.tasks().release(std::string(liveCodexClaim));
    } else {
        m_hub.set<WorkbenchField::isClaudeCodeRunning>(false);
        m_hub.tasks().release(std::string(liveClaudeCodeClaim));
    }
}

// Replaces the run in hand and empties its events and evaluation, then appends the start's events
// in a fixed order: context, memory, policy, sandbox, model. The context pack must hold a
// manifest, which is dereferenced unchecked.
void AgentSessionController::recordLiveTurnStart(const ExecutionEnvelope& envelope, const ExecutionAuditEvent& sandbox,
                                                 std::string_view modelTurn) {
    const auto now = m_hub.now();
    // Usage and cost begin as unavailable and not as zero, so a turn that never reports them is
    // not taken for a free one.
    m_hub.set<WorkbenchField::executionRun>(ExecutionRun::make(
        envelope, TraceStatus::running, 0, 0, 0, TokenUsage::unavailable(), CostObservation::unavailable(), now));
    m_hub.set<WorkbenchField::executionEvents>({});
    m_hub.set<WorkbenchField::runEvaluation>(std::nullopt);

    // From the start's own events on, the batched fold reconciles the run once for many events.
    auto& pipeline = m_hub.pipeline();
    // This deferral has to be ended again: closeLiveTurn does so and applies what was held back,
    // abandonLiveTurn does so and drops it.
    if (m_liveFold == LiveFold::batched) pipeline.deferExecutionRunReconciliation();
    const auto& manifest = *m_hub.state().contextPack.manifest;
    pipeline.appendAuditEvent({.category = ExecutionEventCategory::context,
                               .phase = ExecutionEventPhase::completed,
                               .name = "context.manifest",
                               .fingerprint = manifest.contextFingerprint()});
    pipeline.appendAuditEvent({.category = ExecutionEventCategory::memory,
                               .phase = ExecutionEventPhase::completed,
                               .name = "memory.references",
                               .fingerprint = manifest.memoryFingerprint});
    pipeline.appendAuditEvent({.category = ExecutionEventCategory::policy,
                               .phase = ExecutionEventPhase::completed,
                               .name = "policy.resolved",
                               .fingerprint = m_hub.state().projectPolicy.policyHash});
    pipeline.appendAuditEvent(sandbox);
    pipeline.appendAuditEvent({.category = ExecutionEventCategory::model,
                               .phase = ExecutionEventPhase::started,
                               .name = std::string(modelTurn),
                               .fingerprint = envelope.promptFingerprint});
    // Settled before the save, so that the stored state already accounts for the events just
    // appended.
    pipeline.settleExecutionRun(false);
    m_hub.saveCurrentState();
}

void AgentSessionController::settleLiveTurnBatch(LiveTurn turn) {
    m_hub.pipeline().settleExecutionRun(false);
    // The handle can be empty, since closing or abandoning a turn resets it.
    if (const auto& handle = liveTurnHandle(turn)) handle->markDirty();
}

// Appends the end of the model turn followed by the end of the run. The failure text is used only
// when the turn did not complete, the duration only when it did.
void AgentSessionController::appendLiveTurnEndEvents(std::string_view modelTurn, bool completed,
                                                     const std::string& failureText,
                                                     std::optional<std::int64_t> durationMilliseconds) {
    auto& pipeline = m_hub.pipeline();
    if (completed) {
        // The model event needs the prompt fingerprint from the run's envelope. Without a run it
        // is left out, and only the completion event is appended.
        if (const auto& run = m_hub.state().executionRun) {
            pipeline.appendAuditEvent({.category = ExecutionEventCategory::model,
                                       .phase = ExecutionEventPhase::completed,
                                       .name = std::string(modelTurn),
                                       .fingerprint = run->envelope.promptFingerprint,
                                       .durationMilliseconds = durationMilliseconds});
        }
        pipeline.appendAuditEvent({.category = ExecutionEventCategory::completion,
                                   .phase = ExecutionEventPhase::completed,
                                   .name = "run.completed",
                                   .fingerprint = "unavailable"});
        return;
    }
    // Both carry the fingerprint of the failure's text, never the text.
    const auto fingerprint = PromptPrivacy::fingerprint(failureText);
    pipeline.appendAuditEvent({.category = ExecutionEventCategory::model,
                               .phase = ExecutionEventPhase::failed,
                               .name = std::string(modelTurn),
                               .fingerprint = fingerprint});
    pipeline.appendAuditEvent({.category = ExecutionEventCategory::completion,
                               .phase = ExecutionEventPhase::failed,
                               .name = "run.failed",
                               .fingerprint = fingerprint});
}

// Asks for the end but does not close the turn. The running flag and the claim stay until
// closeLiveTurn lowers them, so a new turn cannot start while the old process is still winding
// down.
void AgentSessionController::cancelLiveTurn(LiveTurn turn, std::string_view cancellingText) {
    const bool codex = turn == LiveTurn::codex;
    if (!(codex ? m_hub.state().isAppServerRunning : m_hub.state().isClaudeCodeRunning)) return;
    // The runner ends the agent's process group; the turn folds nothing more and ends when the stream does.
    if (codex) {
        m_hub.services().appServerRunner->cancel();
    } else {
        m_hub.services().claudeCodeSessionRunner->cancel();
    }
    if (const auto& handle = liveTurnHandle(turn)) handle->cancel();
    // An idle transcript counts too, as the turn may be cancelled before its first event. The run
    // is cancelled only if the transcript was marked, so a turn that had just completed keeps its
    // outcome.
    if (markLiveTranscriptCancelled(turn, true)) cancelRunningRun();
    m_hub.saveCurrentState();
    m_hub.set<WorkbenchField::statusMessage>(std::string(cancellingText));
}

bool AgentSessionController::markLiveTranscriptCancelled(LiveTurn turn, bool idleToo) {
    return turn == LiveTurn::codex
               ? markTranscriptCancelled<WorkbenchField::appServerTranscript>(m_hub, m_appServerTally, idleToo)
               : markTranscriptCancelled<WorkbenchField::claudeCodeTranscript>(m_hub, m_claudeCodeTally, idleToo);
}

// Can be called repeatedly: cancelLiveTurn marks the run first, and when closeLiveTurn calls again
// the run is no longer running, so its completion time stays that of the cancel.
void AgentSessionController::cancelRunningRun() {
    const auto& run = m_hub.state().executionRun;
    if (!run || run->status != TraceStatus::running) return;
    // Reconciliation keeps a cancelled run cancelled, and a relaunch finds nothing left running.
    m_hub.update<WorkbenchField::executionRun>([now = m_hub.now()](std::optional<ExecutionRun>& cancelled) {
        cancelled->status = TraceStatus::cancelled;
        cancelled->completedAt = now;
    });
}

// The order matters. A cancelled run is marked before the deferral ends, because the
// reconciliation that follows respects that mark; the save comes after both and after the task's
// advance, so it holds the outcome. The final text is set last and replaces any status set on the
// way.
void AgentSessionController::closeLiveTurn(LiveTurn turn, bool cancelled, bool completed, std::string_view finalText) {
    auto& pipeline = m_hub.pipeline();
    if (cancelled) cancelRunningRun();
    pipeline.endExecutionRunDeferral(true);
    if (completed) pipeline.advanceTask(TaskRunState::review);
    m_hub.saveCurrentState();
    pipeline.refreshAdvancedCapabilities();
    lowerLiveTurnFlags(turn);
    // The turn object stays alive until its end returns.
    liveTurnHandle(turn).reset();
    m_hub.set<WorkbenchField::statusMessage>(std::string(finalText));
}

// Unlike closeLiveTurn it saves nothing, advances nothing and sets no status text, since the hub
// may already show another workspace. Without a handle there is no turn to leave and the flags are
// not touched.
void AgentSessionController::abandonLiveTurn(LiveTurn turn) {
    auto& handle = liveTurnHandle(turn);
    if (!handle) return;
    handle->abandon();
    handle.reset();
    // The run in hand is no longer the left turn's once the workspace is reset: nothing it held back applies.
    m_hub.pipeline().endExecutionRunDeferral(false);
    lowerLiveTurnFlags(turn);
}

}  // namespace tolvarine
