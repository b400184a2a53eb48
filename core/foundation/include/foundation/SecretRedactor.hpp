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

    /// Replaces every match of the built-in secret patterns, applied one after another: the whole match,
    /// or only its secret where the rest tells what it was (a URL's scheme, user and host, a key's name). The
    /// status is `redacted` when anything changed, else `clean`. Never fails and never truncates.
    Redaction redact(std::string_view text) const;

    /// False when no pattern can match anywhere in `text`, so that `redact` gives it back unchanged: it
    /// holds none of the literals every match contains. Cheaper than `redact`; a text joined from two
    /// without such a literal needs the check only over the join (`longestLiteral` - 1 bytes before it).
    bool mayRedact(std::string_view text) const;
    /// The length of the longest of those literals.
    static constexpr std::size_t longestLiteral = 11;

    /// For text that is still being written: where a secret may begin at the end of `text` (already
    /// redacted) that more text would complete into a match, so that what precedes it may be shown and
    /// the rest must wait. That is a key or token whose prefix has come but fewer characters than its
    /// pattern asks ("sk-" and under 20, "ghp_" and under 20, ...), the credential after "Bearer" while
    /// under 20 characters, a JSON Web Token still being written, what follows the ":" of a URL's user
    /// part whose "@" may still come, or base64 after "Basic" or an "auth" key, which is a secret only
    /// once it decodes to a user and a password. `text.size()` when nothing at the end can become a secret: the other
    /// patterns match as soon as a secret's first character has come.
    std::size_t unfinishedSecretStart(std::string_view text) const;

    /// `blocked` when the lower-cased path contains a secret-bearing fragment, else `clean`. Does not
    /// touch the file system.
    RedactionStatus status(std::string_view forPath) const;

    const std::vector<std::string>& blockedPathFragments() const;
};

}  // namespace tolvarine
