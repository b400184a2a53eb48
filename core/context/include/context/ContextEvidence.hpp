// One piece of context for a task (an excerpt, a diff hunk, a memory note, a retrieval hit) with its
// provenance, size, redaction status and retrieval data. The excerpt lives in memory only: the JSON
// form stores a content fingerprint in its place.
#pragma once

#include "context/CapabilitySource.hpp"
#include "context/RAGRetrievalChannel.hpp"
#include "context/RAGScoreBreakdown.hpp"
#include "context/RAGSourceLocation.hpp"
#include "foundation/Json.hpp"
#include "foundation/RedactionStatus.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ContextEvidence {
    Uuid id;
    std::string title;
    /// Already redacted and cut by the builder; empty after reading back from JSON.
    std::string excerpt;
    CapabilitySource source;
    std::int64_t tokenEstimate = 0;
    bool stale = false;
    RedactionStatus redactionStatus = RedactionStatus::clean;
    std::optional<RAGSourceLocation> sourceLocation;
    std::optional<std::string> contentFingerprint;
    std::vector<RAGRetrievalChannel> retrievalChannels;
    std::optional<RAGScoreBreakdown> scoreBreakdown;
    std::optional<std::int64_t> structuralDistance;
    std::vector<std::string> matchReasons;

    /// `contentFingerprint` when present, else the fingerprint of `excerpt`.
    std::string effectiveContentFingerprint() const;

    friend bool operator==(const ContextEvidence&, const ContextEvidence&) = default;
};

/// Never writes the excerpt; writes the effective content fingerprint as `contentFingerprint`.
void to_json(Json& out, const ContextEvidence& evidence);
/// `title` and `source` are required; every other key has a default (a fresh id, no excerpt, 0 tokens,
/// not stale, clean, no retrieval data). An `excerpt` key of an older stored form is kept.
void from_json(const Json& in, ContextEvidence& evidence);

}  // namespace tolvarine
