/*
 * Scores a text by how many terms it contains, their capped hits and the longest matched term,
 * gathered in one pass and weighted at the end.
 */
#include "retrieval/TermMatchScore.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

std::size_t TermMatchScore::hitCount(std::string_view text, std::string_view term) {
    // An empty term is found everywhere without moving `from`, so it would count up to the cap.
    if (term.empty()) return 0;
    std::size_t hits = 0;
    std::size_t from = 0;
    while (hits < maximumHitsPerTerm) {
        const auto found = text.find(term, from);
        if (found == std::string_view::npos) break;
        ++hits;
        // Hits don't overlap: "aa" in "aaaa" counts 2, not 3.
        from = found + term.size();
    }
    return hits;
}

TermMatchScore TermMatchScore::of(std::string_view text, std::span<const std::string> terms) {
    TermMatchScore score;
    for (const auto& term : terms) {
        const auto hits = hitCount(text, term);
        if (hits == 0) continue;
        ++score.matchedTermCount;
        score.hitSum += hits;
        // A term of no more bytes than the longest so far cannot have more characters either.
        if (term.size() > score.longestMatchedTermLength) {
            // More bytes need not mean more characters: two Han characters take 6 bytes, yet must
            // not replace a length of 5.
            score.longestMatchedTermLength = std::max(score.longestMatchedTermLength, graphemeCount(term));
        }
    }
    return score;
}

std::int64_t TermMatchScore::value() const {
    if (matchedTermCount == 0) return 0;
    // Two matched terms with 5 hits give 48 + 20 = 68 before the capped length bonus.
    return static_cast<std::int64_t>(matchedTermCount * 24 + hitSum * 4 +
                                     std::min(longestMatchedTermLength, maximumLengthBonus));
}

}  // namespace tolvarine
