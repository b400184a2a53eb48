// The binding of one agent run attempt: who runs what for which task, and the fingerprints of
// everything the run was given. Holds no private text, only fingerprints, ids and enumerations.
#pragma once

#include "context/ContextManifest.hpp"
#include "foundation/AgentRole.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/TaskType.hpp"
#include "foundation/Uuid.hpp"
#include "governance/ExecutionAdapter.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct ExecutionEnvelope {
    Uuid runID;
    Uuid attemptID;
    std::optional<Uuid> parentRunID;
    Uuid taskID;
    TaskType taskType = TaskType::question;
    AgentRole role = AgentRole::implementer;
    ExecutionAdapter adapter = ExecutionAdapter::codexAppServer;
    std::string protocolVersion;
    std::string promptFingerprint;
    std::string policyHash;
    std::string contextFingerprint;
    std::string queryFingerprint;
    std::string indexFingerprint;
    std::string memoryFingerprint;
    std::string toolCatalogFingerprint;
    std::string sandboxFingerprint;
    std::int64_t wave = 0;
    std::string idempotencyKey;
    Date createdAt;

    /// Binds an attempt: fingerprints the prompt, copies the context, query, index, memory,
    /// tool-catalog and sandbox fingerprints from the manifest (not its policy hash), clamps a negative
    /// wave to 0 and derives the idempotency key. The prompt and manifest are not kept. Never fails.
    static ExecutionEnvelope make(Uuid runID, Uuid attemptID, std::optional<Uuid> parentRunID, Uuid taskID,
                                  TaskType taskType, AgentRole role, ExecutionAdapter adapter,
                                  std::string protocolVersion, std::string_view prompt, std::string policyHash,
                                  const ContextManifest& manifest, std::int64_t wave, Date createdAt);

    /// The run's identity.
    const Uuid& id() const { return runID; }

    /// The key derived from the current fields: the fingerprint of the task id, wave, role, adapter
    /// and the eight binding fingerprints, one per line. Two attempts of the same work share it.
    std::string derivedIdempotencyKey() const;

    /// The fingerprint of the eight binding fingerprints (prompt through sandbox), one per line. It
    /// depends only on what the run was given; computed afresh, never stored.
    std::string bindingFingerprint() const;

    /// Nothing when the candidate is bound to the same inputs as this attempt; otherwise the candidate
    /// as a new attempt: a fresh `attemptID` and `createdAt` = now, every other field (its
    /// idempotency key included) copied unchanged.
    std::optional<ExecutionEnvelope> nextAttemptIfDrifted(const ExecutionEnvelope& candidate, Date now) const;
    std::optional<ExecutionEnvelope> nextAttemptIfDrifted(const ExecutionEnvelope& candidate) const;

    friend bool operator==(const ExecutionEnvelope&, const ExecutionEnvelope&) = default;
};

/// "parentRunID" only when present; every other key always.
void to_json(Json& out, const ExecutionEnvelope& envelope);
/// Takes the values as stored: the wave is not clamped and the key is not recomputed.
void from_json(const Json& in, ExecutionEnvelope& envelope);

}  // namespace tolvarine
