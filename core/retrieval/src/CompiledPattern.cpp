/*
 * Compiles UTF-8 regular expressions with ICU, matches them against UTF-16 text and returns
 * captured groups as UTF-8. A pattern that fails to compile is held as null; matcher() then
 * returns null and captures() an empty list, so callers see no matches rather than an error.
 */
#include "CompiledPattern.hpp"

#include <algorithm>
#include <limits>

namespace tolvarine {

CompiledPattern::CompiledPattern(std::string_view source, std::uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    m_pattern.reset(icu::RegexPattern::compile(utf16(source), flags, parseError, status));
    if (U_FAILURE(status)) m_pattern.reset();
}

std::unique_ptr<icu::RegexMatcher> CompiledPattern::matcher(const icu::UnicodeString& text) const {
    if (!m_pattern) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> created(m_pattern->matcher(text, status));
    if (U_FAILURE(status)) return nullptr;
    return created;
}

icu::UnicodeString utf16(std::string_view text) {
    // ICU counts in 32 bits; no prompt or indexed file comes near 2 GiB, but a longer text is cut there
    // rather than read with a wrapped length.
    const auto size = std::min<std::size_t>(text.size(), std::numeric_limits<int32_t>::max());
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(size)));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::vector<std::string> captures(const CompiledPattern& pattern, const icu::UnicodeString& text, int32_t group) {
    std::vector<std::string> found;
    auto matcher = pattern.matcher(text);
    if (!matcher) return found;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) {
        // ICU sets an error status for a group number the pattern lacks, so such a group is
        // skipped before it is asked for.
        if (matcher->groupCount() < group) continue;
        const int32_t start = matcher->start(group, status);
        const int32_t end = matcher->end(group, status);
        if (U_FAILURE(status)) break;
        // ICU gives start -1 for a group that took no part: group 1 of `(a)|b` on "b" adds
        // nothing.
        if (start < 0) continue;
        // The substring only aliases `text`; utf8() copies it out.
        found.push_back(utf8(text.tempSubStringBetween(start, end)));
    }
    return found;
}

}  // namespace tolvarine
