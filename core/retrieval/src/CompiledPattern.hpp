// ICU regular expressions of the retrieval library, each compiled once for the process. A compiled
// pattern hands out matchers to any thread; a matcher belongs to the thread that made it.
#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class CompiledPattern {
public:
    /// A pattern that does not compile is kept as none: it matches nothing.
    explicit CompiledPattern(std::string_view source, std::uint32_t flags = 0);

    /// A matcher over `text` (which must outlive it); null when the pattern did not compile.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const;

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

icu::UnicodeString utf16(std::string_view text);
std::string utf8(const icu::UnicodeString& text);

/// The text of capture group `group` of every non-overlapping match, left to right; a match in which
/// the group did not take part adds nothing.
std::vector<std::string> captures(const CompiledPattern& pattern, const icu::UnicodeString& text, int32_t group);

}  // namespace tolvarine
