// The body-free reference a context manifest keeps for one evidence item: identity, trust tier, a safe
// short location, fingerprints, selection disposition and size.
#pragma once

#include "context/ContextEvidence.hpp"
#include "context/ContextSelectionDisposition.hpp"
#include "context/RAGRetrievalChannel.hpp"
#include "context/TrustTier.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ContextEvidenceReference {
    static constexpr std::size_t maximumLocationCharacters = 500;
    static constexpr std::size_t maximumReasonCodeCharacters = 80;

    Uuid id;
    TrustTier sourceType = TrustTier::currentFileFact;
    std::optional<std::string> relativeLocation;
    std::string sourceFingerprint;
    std::string contentFingerprint;
    Date updatedAt;
    ContextSelectionDisposition disposition = ContextSelectionDisposition::selected;
    std::string reasonCode;
    /// No value twice, in ascending order of raw value when made by a constructor.
    std::vector<RAGRetrievalChannel> retrievalChannels;
    std::int64_t tokenEstimate = 0;

    /// Stores the values, normalising four of them: the raw location becomes a safe relative location
    /// (absolute paths and paths with ".." keep only their last component, backslashes become slashes,
    /// at most 500 characters), the reason code keeps 80 characters, channels are de-duplicated and
    /// sorted by raw value, and a negative token estimate becomes 0. Never fails.
    static ContextEvidenceReference make(Uuid id, TrustTier sourceType, std::optional<std::string> rawLocation,
                                         std::string sourceFingerprint, std::string contentFingerprint, Date updatedAt,
                                         ContextSelectionDisposition disposition, std::string_view reasonCode,
                                         std::vector<RAGRetrievalChannel> retrievalChannels,
                                         std::int64_t tokenEstimate);

    /// The reference of an evidence item; a blocked item is always `excludedSensitive` with the reason
    /// "sensitive-content", whatever the caller passed. Never fails.
    static ContextEvidenceReference fromEvidence(const ContextEvidence& evidence,
                                                 ContextSelectionDisposition disposition, std::string_view reasonCode);

    friend bool operator==(const ContextEvidenceReference&, const ContextEvidenceReference&) = default;
};

void to_json(Json& out, const ContextEvidenceReference& reference);
/// Every key except `relativeLocation` is required; values are kept as stored (no normalisation).
void from_json(const Json& in, ContextEvidenceReference& reference);

}  // namespace tolvarine
