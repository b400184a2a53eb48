/*
 * Redacts, trims and shortens text through one shared routine; the entry points differ only in
 * their limit and in the fallback for names.
 */
#include "capabilities/TaskCapabilityResearchEvidencePolicy.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

std::string TaskCapabilityResearchEvidencePolicy::sanitized(std::string_view text, std::size_t maximum) {
    // Redacted before it is measured, so that a secret never decides where the cut falls.
    auto cleaned = trimmed(SecretRedactor().redact(text).text);
    if (graphemeCount(cleaned) <= maximum) return cleaned;
    // Room for the marker comes out of the limit: a maximum of 100 and a marker of size 3 keep 97
    // graphemes. The comparison stops the unsigned subtraction from wrapping.
    const auto kept = maximum > truncationMarker.size() ? maximum - truncationMarker.size() : 0;
    return graphemePrefix(cleaned, kept) + std::string(truncationMarker);
}

// Emptiness is tested after cleaning, so text that trims to nothing also gets the fallback.
std::string TaskCapabilityResearchEvidencePolicy::candidateName(std::string_view text) {
    auto name = sanitized(text, maximumCandidateNameCharacters);
    return name.empty() ? std::string(unnamedCapability) : name;
}

// Unlike a name, a summary may come back empty.
std::string TaskCapabilityResearchEvidencePolicy::candidateSummary(std::string_view text) {
    return sanitized(text, maximumCandidateSummaryCharacters);
}

std::string TaskCapabilityResearchEvidencePolicy::onlineSummary(std::string_view text) {
    return sanitized(text, maximumOnlineSummaryCharacters);
}

}  // namespace tolvarine
