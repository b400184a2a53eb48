// The one redaction service: replaces secret-shaped text with "[REDACTED]" and tells secret-bearing
// paths from their name alone.
#pragma once

#include "foundation/RedactionStatus.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct Redaction {
    std::string text;
    RedactionStatus status = RedactionStatus::clean;

    friend bool operator==(const Redaction&, const Redaction&) = default;
};

class SecretRedactor {
public:
    static constexpr std::string_view marker = "[REDACTED]";

    /// Costs nothing: the patterns are compiled once for the whole application.
    SecretRedactor() = default;

    /// Replaces every match of the built-in secret patterns, applied one after another. The status is
    /// `redacted` when anything changed, else `clean`. Never fails and never truncates.
    Redaction redact(std::string_view text) const;

    /// `blocked` when the lower-cased path contains a secret-bearing fragment, else `clean`. Does not
    /// touch the file system.
    RedactionStatus status(std::string_view forPath) const;

    const std::vector<std::string>& blockedPathFragments() const;
};

}  // namespace tolvarine
