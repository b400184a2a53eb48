// Envelopes, runs and events for the execution-ledger tests.
#pragma once

#include "context/PromptPrivacy.hpp"
#include "governance/ExecutionEnvelope.hpp"
#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionRun.hpp"

#include <optional>
#include <string>

namespace tolvarine::test {

// A fixed base time keeps results independent of the clock. Tests order records by offset:
// ledgerTime(2) is one second after ledgerTime(1).
inline Date ledgerTime(std::int64_t offsetSeconds = 0) {
    return dateFromUnixSeconds(1'780'000'000.0 + offsetSeconds);
}

/// An envelope bound to fixed fingerprints, with its key derived the way the constructor derives it.
inline ExecutionEnvelope sampleEnvelope(TaskType taskType = TaskType::implementation, std::int64_t wave = 0) {
    ExecutionEnvelope envelope;
    // Run and attempt ids are new on each call, while the task id below is constant. Two sample
    // envelopes therefore describe separate runs of the same task.
    envelope.runID = Uuid::random();
    envelope.attemptID = Uuid::random();
    // The parse result is dereferenced unchecked, so this literal has to remain a valid UUID.
    envelope.taskID = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
    envelope.taskType = taskType;
    envelope.role = AgentRole::implementer;
    envelope.adapter = ExecutionAdapter::codexAppServer;
    envelope.protocolVersion = "codex-app-server-v2";
    envelope.promptFingerprint = PromptPrivacy::fingerprint("Fix the build.");
    envelope.policyHash = PromptPrivacy::fingerprint("builtin-v1");
    envelope.contextFingerprint = PromptPrivacy::fingerprint("context");
    envelope.queryFingerprint = PromptPrivacy::fingerprint("query");
    envelope.indexFingerprint = PromptPrivacy::fingerprint("index");
    envelope.memoryFingerprint = PromptPrivacy::fingerprint("memory");
    envelope.toolCatalogFingerprint = PromptPrivacy::fingerprint("tools");
    envelope.sandboxFingerprint = PromptPrivacy::fingerprint("sandbox");
    envelope.wave = wave;
    // Derived from the envelope as it stands, so it comes after the fields above. A test that
    // later changes a field the key depends on must derive it again, or the old key stays in
    // place.
    envelope.idempotencyKey = envelope.derivedIdempotencyKey();
    envelope.createdAt = ledgerTime();
    return envelope;
}

// Models a run that has just begun: status running, zero counts, and usage and cost marked
// unavailable rather than reported as zero.
inline ExecutionRun startedRun(const ExecutionEnvelope& envelope) {
    return ExecutionRun::make(envelope, TraceStatus::running, 0, 0, 0, TokenUsage::unavailable(),
                              CostObservation::unavailable(), ledgerTime());
}

// The caller supplies the sequence; nothing here counts up or checks for gaps and repeats. The
// event id is random, so two calls with equal arguments still give distinct events, whereas the
// payload fingerprint is the same for each.
inline ExecutionEvent ledgerEvent(const ExecutionEnvelope& envelope, std::int64_t sequence,
                                  ExecutionEventCategory category, ExecutionEventPhase phase,
                                  std::optional<std::string> itemID = std::nullopt, std::int64_t offsetSeconds = 0) {
    // The event's name is built from its enums as category, dot, phase. Both names are wrapped in
    // std::string so that + can join them.
    return ExecutionEvent::make(Uuid::random(), envelope.runID, envelope.attemptID, sequence, std::move(itemID),
                                category, phase, std::string(enumName(category)) + "." + std::string(enumName(phase)),
                                PromptPrivacy::fingerprint("payload"), std::nullopt, std::nullopt, {},
                                ledgerTime(offsetSeconds));
}

}  // namespace tolvarine::test

#include "context/ContextManifest.hpp"

namespace tolvarine::test {

/// A ready, assembled manifest without evidence or memory.
inline ContextManifest readyManifest(const Uuid& taskID) {
    // The query, index, policy, tools and sandbox texts are the ones sampleEnvelope hashes, so the
    // manifest and envelope fingerprints agree. Change a text in both places or they stop
    // matching. The task id comes from the caller; pass the envelope's taskID to tie the two
    // together.
    return ContextManifest::make(Uuid::random(), taskID, ContextBudgetPlan::fromCounts(12000, 100, 100, 100), {},
                                 PromptPrivacy::fingerprint("query"), PromptPrivacy::fingerprint("index"),
                                 PromptPrivacy::fingerprint("builtin-v1"), PromptPrivacy::fingerprint("tools"),
                                 PromptPrivacy::fingerprint("sandbox"), ContextManifestState::assembled, ledgerTime());
}

}  // namespace tolvarine::test
