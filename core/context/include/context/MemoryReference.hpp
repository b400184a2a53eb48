// The advisory-only reference a context manifest derives from each selected local-memory item.
#pragma once

#include "context/ContextEvidenceReference.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <string>

namespace tolvarine {

struct MemoryReference {
    Uuid id;
    std::string sourceFingerprint;
    std::string contentFingerprint;
    Date updatedAt;
    std::int64_t tokenEstimate = 0;
    /// Memory informs the model but does not bind it.
    bool advisoryOnly = true;
    /// Memory never counts toward a gate.
    bool eligibleForGate = false;

    /// Copies identity, fingerprints, time and size; advisory only, never eligible for a gate.
    static MemoryReference fromReference(const ContextEvidenceReference& reference);

    friend bool operator==(const MemoryReference&, const MemoryReference&) = default;
};

void to_json(Json& out, const MemoryReference& reference);
/// All seven keys are required.
void from_json(const Json& in, MemoryReference& reference);

}  // namespace tolvarine
