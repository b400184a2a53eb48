// Where a piece of knowledge came from, without any of its text: the evidence item's identity,
// namespace, trust tier, a safe relative location, fingerprints of its origin and content, when it was
// collected, whether it may still back approved knowledge, and the channels that found it.
#pragma once

#include "context/ContextEvidence.hpp"
#include "context/RAGRetrievalChannel.hpp"
#include "context/TrustTier.hpp"
#include "evidence/KnowledgeNamespace.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct KnowledgeSourceReference {
    Uuid id{};
    /// The namespace the source belongs to (`namespace` in the stored form).
    KnowledgeNamespace knowledgeNamespace{};
    TrustTier sourceType = TrustTier::currentFileFact;
    /// Never an absolute path nor one that climbs out with "..", when made by `make` or `fromEvidence`.
    std::optional<std::string> relativeLocation{};
    /// Fingerprint of the label and location the source came from.
    std::string sourceFingerprint{};
    std::string contentFingerprint{};
    /// When the evidence was collected.
    Date updatedAt{};
    bool isValid = false;
    /// Absent (only in stored documents without the key) counts as false.
    std::optional<bool> explicitCrossProjectReference{};
    /// Without repeats, ascending by case name when made by `make` or `fromEvidence`.
    std::vector<RAGRetrievalChannel> retrievalChannels{};

    /// The initializer: normalises the location and the channels (see `normalizedLocation` and
    /// `normalizedChannels`), makes the cross-project flag present (false when not given) and keeps every
    /// other value as given. Never fails.
    static KnowledgeSourceReference make(KnowledgeSourceReference fields);

    /// The source of one evidence item in `knowledgeNamespace`: the item's id, tier and collection time;
    /// its location (the source location's relative path, else the last component of the source's path);
    /// the fingerprint of its label and that location ("unavailable" without one) taken before the
    /// location is normalised; its content fingerprint (of the excerpt when it has none); valid unless
    /// it is stale or was blocked by redaction; never a cross-project reference. Never fails.
    static KnowledgeSourceReference fromEvidence(const ContextEvidence& evidence,
                                                 const KnowledgeNamespace& knowledgeNamespace);

    /// Absent for an absent or empty text. Backslashes become slashes; a relative location without a
    /// ".." component keeps its first 500 characters; an absolute or climbing one keeps only its last
    /// component, and nothing when that component is itself not a name ("/", "." or "..").
    static std::optional<std::string> normalizedLocation(const std::optional<std::string>& location);
    /// Without repeats, ascending by case name.
    static std::vector<RAGRetrievalChannel> normalizedChannels(std::vector<RAGRetrievalChannel> channels);

    static constexpr std::size_t maximumLocationCharacters = 500;

    friend bool operator==(const KnowledgeSourceReference&, const KnowledgeSourceReference&) = default;
};

/// Leaves out `relativeLocation` and `explicitCrossProjectReference` when absent.
void to_json(Json& out, const KnowledgeSourceReference& source);
/// Every key is required but those two; values are taken as stored, not normalised again.
void from_json(const Json& in, KnowledgeSourceReference& source);

}  // namespace tolvarine
