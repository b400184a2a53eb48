// How well a text matches a list of search terms: the one score behind excerpt passages, history
// ranking, file content ranking and the capability preflight's ranking of skills and plugins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvarine {

struct TermMatchScore {
    /// Hits counted per term; a term found more often still counts this many.
    static constexpr std::size_t maximumHitsPerTerm = 4;
    /// The longest matched term adds its length up to this many characters.
    static constexpr std::size_t maximumLengthBonus = 24;

    std::size_t matchedTermCount = 0;
    std::size_t hitSum = 0;
    /// In user-perceived characters.
    std::size_t longestMatchedTermLength = 0;

    /// Searches each term as it is, case-sensitively, in `text` (callers pass lower-cased text and, as
    /// the tokenizer gives them, lower-cased terms).
    static TermMatchScore of(std::string_view text, std::span<const std::string> terms);

    /// Non-overlapping occurrences of `term` in `text`, from the start and each time after the end of
    /// the previous one, at most `maximumHitsPerTerm`; 0 for an empty term.
    static std::size_t hitCount(std::string_view text, std::string_view term);

    /// matched terms x 24 + hits x 4 + the longest matched term's length up to 24; 0 without a match.
    std::int64_t value() const;

    friend bool operator==(const TermMatchScore&, const TermMatchScore&) = default;
};

}  // namespace tolvarine
