/*
 * Reduces a context evidence reference to a smaller record and moves that record to and from JSON.
 * The reduction sets both flags to fixed values, while decoding takes them from the JSON as
 * stored.
 */
#include "context/MemoryReference.hpp"

namespace tolvarine {

MemoryReference MemoryReference::fromReference(const ContextEvidenceReference& reference) {
    // Values bind by position alone, so this list must change together with the field order;
    // swapping neighbours of one type, such as the two fingerprints, would still compile.
    return MemoryReference{reference.id,
                           reference.sourceFingerprint,
                           reference.contentFingerprint,
                           reference.updatedAt,
                           reference.tokenEstimate,
                           true,
                           false};
}

void to_json(Json& out, const MemoryReference& reference) {
    out = Json::object();
    out["id"] = json::encode(reference.id);
    out["sourceFingerprint"] = reference.sourceFingerprint;
    out["contentFingerprint"] = reference.contentFingerprint;
    out["updatedAt"] = json::encode(reference.updatedAt);
    out["tokenEstimate"] = reference.tokenEstimate;
    out["advisoryOnly"] = reference.advisoryOnly;
    out["eligibleForGate"] = reference.eligibleForGate;
}

// Fields are assigned one at a time, so if a read throws, the earlier fields already hold new
// values.
void from_json(const Json& in, MemoryReference& reference) {
    reference.id = json::required<Uuid>(in, "id");
    reference.sourceFingerprint = json::required<std::string>(in, "sourceFingerprint");
    reference.contentFingerprint = json::required<std::string>(in, "contentFingerprint");
    reference.updatedAt = json::required<Date>(in, "updatedAt");
    reference.tokenEstimate = json::required<std::int64_t>(in, "tokenEstimate");
    reference.advisoryOnly = json::required<bool>(in, "advisoryOnly");
    reference.eligibleForGate = json::required<bool>(in, "eligibleForGate");
}

}  // namespace tolvarine
