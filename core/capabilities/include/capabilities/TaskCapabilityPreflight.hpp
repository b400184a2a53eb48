// The record of one capability preflight: what the local catalog scan found for a prompt in a project,
// how far it got, what the online research returned, and the fingerprint that binds the record to exactly
// that prompt and that project folder. Execution is approved only against a record that still matches.
#pragma once

#include "capabilities/CapabilityCandidate.hpp"
#include "capabilities/CapabilityPreflightOnlineStatus.hpp"
#include "capabilities/LocalCapabilityScanStatus.hpp"
#include "context/ContextEvidence.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/RedactionStatus.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Never changes once made; kept in memory only (the store has no table for it).
struct TaskCapabilityPreflight {
    /// Candidates rendered into the installed-capabilities evidence item.
    static constexpr std::size_t maximumEvidenceCandidates = 12;

    Uuid id;
    /// The project folder standardised, with symbolic links resolved.
    std::string projectPath;
    /// 64 lowercase hexadecimal digits (`fingerprint`).
    std::string promptFingerprint;
    /// The scan's candidates, in the scan's order.
    std::vector<CapabilityCandidate> localCandidates;
    LocalCapabilityScanStatus localScanStatus = LocalCapabilityScanStatus::complete;
    std::int64_t localVisitedEntryCount = 0;
    std::int64_t localMaximumVisitedEntries = 1;
    CapabilityPreflightOnlineStatus onlineStatus = CapabilityPreflightOnlineStatus::unavailable;
    /// Redacted and cut to 4,000 characters.
    std::string onlineSummary;
    /// What the redactor reported for the prompt.
    RedactionStatus queryRedactionStatus = RedactionStatus::clean;
    Date createdAt;

    TaskCapabilityPreflight() = default;
    /// Takes every field; a negative visited count is stored as 0 and a maximum below 1 as 1.
    TaskCapabilityPreflight(Uuid id, std::string projectPath, std::string promptFingerprint,
                            std::vector<CapabilityCandidate> localCandidates, LocalCapabilityScanStatus localScanStatus,
                            std::int64_t localVisitedEntryCount, std::int64_t localMaximumVisitedEntries,
                            CapabilityPreflightOnlineStatus onlineStatus, std::string onlineSummary,
                            RedactionStatus queryRedactionStatus, Date createdAt);

    /// The path of the project folder standardised with symbolic links resolved, as records hold it.
    static std::string resolvedProjectPath(const std::filesystem::path& projectRoot);

    /// Lowercase hexadecimal SHA-256 of the resolved project path, a line feed and the prompt trimmed of
    /// whitespace and line breaks at both ends. Changes with the trimmed prompt or the resolved path, and
    /// with nothing else.
    static std::string fingerprint(std::string_view prompt, const std::filesystem::path& projectRoot);

    /// Whether this record was made for that prompt in that folder: the resolved path equals
    /// `projectPath` exactly and the fingerprint equals `promptFingerprint`.
    bool matches(std::string_view prompt, const std::filesystem::path& projectRoot) const;

    /// True exactly when the scan was complete and the online research succeeded.
    bool allowsExecutionApproval() const;

    /// "Complete", or "Incomplete · <visited> / <maximum>".
    std::string localScanStatusSummary() const;

    /// Zero to three external-research evidence items, collected at `collectedAt`: the incomplete scan,
    /// the first 12 candidates (redacted) and the online summary (redacted), each only when there is
    /// something to say.
    std::vector<ContextEvidence> contextEvidence(const SecretRedactor& redactor,
                                                 Date collectedAt = currentDate()) const;

    friend bool operator==(const TaskCapabilityPreflight&, const TaskCapabilityPreflight&) = default;
};

/// Every key is written and required, counts are read as stored (without the constructor's limits);
/// other keys are ignored.
void to_json(Json& out, const TaskCapabilityPreflight& preflight);
void from_json(const Json& in, TaskCapabilityPreflight& preflight);

}  // namespace tolvarine
