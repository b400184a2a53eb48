// The plain evidence item of a source that has no retrieval data: what it is, where it came from, its
// redacted excerpt and a rough size.
#pragma once

#include "context/ContextEvidence.hpp"
#include "foundation/SecretRedactor.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct EvidenceItem {
    EvidenceItem() = delete;

    /// A fresh id, collected now; the redaction's text and status; the excerpt's characters divided
    /// by 4 (at least 1) as its token estimate; no location, fingerprint, channels or scores.
    static ContextEvidence make(std::string title, std::string label, std::optional<std::string> path,
                                std::optional<std::string> command, Redaction excerpt, TrustTier tier, bool stale);
};

}  // namespace tolvarine
