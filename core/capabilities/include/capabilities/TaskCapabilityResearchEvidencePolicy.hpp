// The one sanitising rule for every text that enters a capability preflight from outside: skill and
// plugin names and descriptions, and the online research text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvarine {

struct TaskCapabilityResearchEvidencePolicy {
    TaskCapabilityResearchEvidencePolicy() = delete;

    static constexpr std::size_t maximumCandidateNameCharacters = 120;
    static constexpr std::size_t maximumCandidateSummaryCharacters = 320;
    static constexpr std::size_t maximumOnlineSummaryCharacters = 4'000;
    /// 41 characters; a cut text ends with it and stays within its limit.
    static constexpr std::string_view truncationMarker = "\n[capability research evidence truncated]";
    /// The name of a capability whose name comes out empty.
    static constexpr std::string_view unnamedCapability = "Unnamed capability";

    /// `sanitized` to 120 characters; "Unnamed capability" when that is empty.
    static std::string candidateName(std::string_view text);
    /// `sanitized` to 320 characters; may be empty.
    static std::string candidateSummary(std::string_view text);
    /// `sanitized` to 4,000 characters.
    static std::string onlineSummary(std::string_view text);

    /// Redacted, then trimmed of whitespace and line breaks; a text of more than `maximum` user-perceived
    /// characters keeps its first `maximum` - 41 (none when `maximum` is smaller) followed by the marker,
    /// and so has exactly `maximum` characters when `maximum` is 41 or more. Never fails.
    static std::string sanitized(std::string_view text, std::size_t maximum);
};

}  // namespace tolvarine
