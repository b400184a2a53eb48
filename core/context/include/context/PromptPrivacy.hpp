// The one fingerprint of the system: SHA-256 of trimmed UTF-8 text, and composites of several parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct PromptPrivacy {
    PromptPrivacy() = delete;

    /// Lower-case hexadecimal SHA-256 of the text after trimming the whitespace-and-newline set at
    /// both ends. Never fails.
    static std::string fingerprint(std::string_view text);

    /// The fingerprint of the parts joined by "\n" (trimming applies to the joined text as a whole).
    static std::string compositeFingerprint(const std::vector<std::string>& parts);
};

}  // namespace tolvarine
