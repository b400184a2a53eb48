/*
 * Ties one attempt of a run to fingerprints of what it was started with, so that a repeat can be
 * recognised and a change noticed. make collects the fingerprints from the prompt and the
 * manifest, then derives the idempotency key from the finished fields. nextAttemptIfDrifted
 * compares a narrower fingerprint of two envelopes to decide whether a new attempt is due.
 */
#include "governance/ExecutionEnvelope.hpp"

#include "context/PromptPrivacy.hpp"

#include <algorithm>

namespace tolvarine {

// Stores a fingerprint of the prompt, not its text. The context, query, index, memory, tool
// catalog and sandbox fingerprints are those of the manifest at this moment; a later change to the
// manifest does not reach the envelope.
ExecutionEnvelope ExecutionEnvelope::make(Uuid runID, Uuid attemptID, std::optional<Uuid> parentRunID, Uuid taskID,
                                          TaskType taskType, AgentRole role, ExecutionAdapter adapter,
                                          std::string protocolVersion, std::string_view prompt, std::string policyHash,
                                          const ContextManifest& manifest, std::int64_t wave, Date createdAt) {
    // The values are matched to the fields by position, so the order here must follow the struct;
    // neighbours of the same type would swap without a compile error. A negative wave is raised to
    // 0, so with all else equal -3 and 0 lead to the same key.
    ExecutionEnvelope envelope{runID,
                               attemptID,
                               parentRunID,
                               taskID,
                               taskType,
                               role,
                               adapter,
                               std::move(protocolVersion),
                               PromptPrivacy::fingerprint(prompt),
                               std::move(policyHash),
                               manifest.contextFingerprint(),
                               manifest.queryFingerprint,
                               manifest.indexFingerprint,
                               manifest.memoryFingerprint,
                               manifest.toolCatalogFingerprint,
                               manifest.sandboxFingerprint,
                               std::max<std::int64_t>(wave, 0),
                               {},
                               createdAt};
    // The key is derived from the other fields, the floored wave among them, so it can only be
    // filled in once they are set.
    envelope.idempotencyKey = envelope.derivedIdempotencyKey();
    return envelope;
}

// Leaves out the run, attempt and parent ids, the task type, the protocol version and the creation
// time, so two attempts at the same work share a key.
std::string ExecutionEnvelope::derivedIdempotencyKey() const {
    return PromptPrivacy::compositeFingerprint({taskID.text(), std::to_string(wave), enumString(role),
                                                enumString(adapter), promptFingerprint, policyHash, contextFingerprint,
                                                queryFingerprint, indexFingerprint, memoryFingerprint,
                                                toolCatalogFingerprint, sandboxFingerprint});
}

// Takes the same inputs as the key without task, wave, role and adapter, so candidates that differ
// only in those do not count as drifted.
std::string ExecutionEnvelope::bindingFingerprint() const {
    return PromptPrivacy::compositeFingerprint({promptFingerprint, policyHash, contextFingerprint, queryFingerprint,
                                                indexFingerprint, memoryFingerprint, toolCatalogFingerprint,
                                                sandboxFingerprint});
}

std::optional<ExecutionEnvelope> ExecutionEnvelope::nextAttemptIfDrifted(const ExecutionEnvelope& candidate,
                                                                         Date now) const {
    if (bindingFingerprint() == candidate.bindingFingerprint()) return std::nullopt;
    // The new attempt takes its fields from the candidate, run id included, except the attempt id
    // and the time. The idempotency key stays valid because neither of the two goes into it.
    auto next = candidate;
    next.attemptID = Uuid::random();
    next.createdAt = now;
    return next;
}

std::optional<ExecutionEnvelope> ExecutionEnvelope::nextAttemptIfDrifted(const ExecutionEnvelope& candidate) const {
    return nextAttemptIfDrifted(candidate, currentDate());
}

void to_json(Json& out, const ExecutionEnvelope& envelope) {
    out = Json::object();
    out["runID"] = envelope.runID;
    out["attemptID"] = envelope.attemptID;
    json::setOptional(out, "parentRunID", envelope.parentRunID);
    out["taskID"] = envelope.taskID;
    out["taskType"] = envelope.taskType;
    out["role"] = envelope.role;
    out["adapter"] = envelope.adapter;
    out["protocolVersion"] = envelope.protocolVersion;
    out["promptFingerprint"] = envelope.promptFingerprint;
    out["policyHash"] = envelope.policyHash;
    out["contextFingerprint"] = envelope.contextFingerprint;
    out["queryFingerprint"] = envelope.queryFingerprint;
    out["indexFingerprint"] = envelope.indexFingerprint;
    out["memoryFingerprint"] = envelope.memoryFingerprint;
    out["toolCatalogFingerprint"] = envelope.toolCatalogFingerprint;
    out["sandboxFingerprint"] = envelope.sandboxFingerprint;
    out["wave"] = envelope.wave;
    out["idempotencyKey"] = envelope.idempotencyKey;
    out["createdAt"] = envelope.createdAt;
}

// Takes the stored key and wave as written, with no fresh derivation and no floor at 0.
void from_json(const Json& in, ExecutionEnvelope& envelope) {
    envelope.runID = json::required<Uuid>(in, "runID");
    envelope.attemptID = json::required<Uuid>(in, "attemptID");
    envelope.parentRunID = json::optional<Uuid>(in, "parentRunID");
    envelope.taskID = json::required<Uuid>(in, "taskID");
    envelope.taskType = json::required<TaskType>(in, "taskType");
    envelope.role = json::required<AgentRole>(in, "role");
    envelope.adapter = json::required<ExecutionAdapter>(in, "adapter");
    envelope.protocolVersion = json::required<std::string>(in, "protocolVersion");
    envelope.promptFingerprint = json::required<std::string>(in, "promptFingerprint");
    envelope.policyHash = json::required<std::string>(in, "policyHash");
    envelope.contextFingerprint = json::required<std::string>(in, "contextFingerprint");
    envelope.queryFingerprint = json::required<std::string>(in, "queryFingerprint");
    envelope.indexFingerprint = json::required<std::string>(in, "indexFingerprint");
    envelope.memoryFingerprint = json::required<std::string>(in, "memoryFingerprint");
    envelope.toolCatalogFingerprint = json::required<std::string>(in, "toolCatalogFingerprint");
    envelope.sandboxFingerprint = json::required<std::string>(in, "sandboxFingerprint");
    envelope.wave = json::required<std::int64_t>(in, "wave");
    envelope.idempotencyKey = json::required<std::string>(in, "idempotencyKey");
    envelope.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
