// Binds a cross-project plan to the task prompt it was made for, by fingerprint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

/// Stateless.
class CrossProjectPromptContract {
public:
    /// The shared prompt fingerprint: lower-case hexadecimal SHA-256 of the UTF-8 text with the
    /// whitespace-and-newline characters removed from both ends. An empty prompt has the fingerprint of
    /// zero bytes. Never fails.
    std::string fingerprint(std::string_view prompt) const;

    /// True when the plan has no fingerprint, or its fingerprint is exactly that of `prompt`.
    bool matches(const std::optional<std::string>& planFingerprint, std::string_view prompt) const;
};

}  // namespace tolvarine
