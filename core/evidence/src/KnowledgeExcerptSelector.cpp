/*
 * Cuts a text down to the passages that best match a query, or to its opening lines when nothing
 * matches. Passages are ranges of line indexes: the lower-cased lines are used for scoring and the
 * original lines for output, so both lists must line up. Matching lines grow into passages, which
 * are ranked, thinned of overlaps, put back in text order and cut to the character limit.
 */
#include "evidence/KnowledgeExcerptSelector.hpp"

#include "evidence/EvidenceText.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGTextSearch.hpp"
#include "retrieval/TermMatchScore.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace tolvarine {

namespace {

// Both bounds are line indexes and inclusive, so a one-line passage has start equal to end.
struct Passage {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t score = 0;
};

// Every line, empty ones included: an empty text is one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    for (;;) {
        const auto feed = text.find('\n', from);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(from));
            return lines;
        }
        lines.push_back(text.substr(from, feed - from));
        from = feed + 1;
    }
}

std::string joinLines(const std::vector<std::string_view>& lines, std::int64_t start, std::int64_t end) {
    std::string joined;
    for (auto index = start; index <= end; ++index) {
        if (index > start) joined += '\n';
        joined += lines[static_cast<std::size_t>(index)];
    }
    return joined;
}

// A negative limit would turn into a huge unsigned one here; excerpt returns before this point
// when the limit is below 1.
std::string cutToLimit(std::string_view text, std::int64_t characterLimit) {
    return EvidenceText::cut(text, static_cast<std::size_t>(characterLimit));
}

}  // namespace

// A negative radius becomes 0, the matching line alone, and at least one passage is allowed, so an
// empty selection later can mean only that no line matched.
KnowledgeExcerptSelector::KnowledgeExcerptSelector(std::int64_t contextRadius, std::int64_t maximumPassages)
    : m_contextRadius(std::max<std::int64_t>(0, contextRadius)),
      m_maximumPassages(std::max<std::int64_t>(1, maximumPassages)) {}

std::string KnowledgeExcerptSelector::excerpt(std::string_view from, std::string_view query,
                                              std::int64_t fallbackLineCount, std::int64_t characterLimit) const {
    if (characterLimit < 1) return {};
    const auto lines = splitLines(from);
    // The count is held between 0 and the number of lines; 0 is handled apart and gives an empty
    // excerpt.
    const auto fallback = [&] {
        const auto count = std::min<std::int64_t>(std::max<std::int64_t>(0, fallbackLineCount),
                                                  static_cast<std::int64_t>(lines.size()));
        return cutToLimit(count == 0 ? std::string() : joinLines(lines, 0, count - 1), characterLimit);
    };
    const auto terms = RAGTextSearch::terms(query);
    if (terms.empty()) return fallback();

    // Lower-casing keeps every line feed where it was (case mappings never cross one), so the lines of
    // the lower-cased text are the lower-cased lines, and a passage's score can be taken from them.
    const std::string lowered = lowercased(from);
    auto loweredLines = splitLines(lowered);
    std::vector<std::string> perLine;
    // Should the line counts differ after all, each line is lower-cased by itself so that indexes
    // agree again. The views then point into perLine, which is why it is declared outside this
    // block.
    if (loweredLines.size() != lines.size()) {
        perLine.reserve(lines.size());
        for (const auto line : lines) perLine.push_back(lowercased(line));
        loweredLines.assign(perLine.begin(), perLine.end());
    }

    const auto last = static_cast<std::int64_t>(lines.size()) - 1;
    std::map<std::pair<std::int64_t, std::int64_t>, Passage> byRange;
    for (std::int64_t index = 0; index <= last; ++index) {
        if (TermMatchScore::of(loweredLines[static_cast<std::size_t>(index)], terms).value() == 0) continue;
        Passage passage;
        passage.start = index - std::min(index, m_contextRadius);
        passage.end = m_contextRadius >= last - index ? last : index + m_contextRadius;
        // Different matches share a range only when their windows reach both ends of the text, as
        // with three lines and radius 2.
        if (byRange.contains({passage.start, passage.end})) continue;
        // The whole passage is scored, so terms on neighbouring lines count towards its rank too.
        passage.score = TermMatchScore::of(joinLines(loweredLines, passage.start, passage.end), terms).value();
        byRange.emplace(std::make_pair(passage.start, passage.end), passage);
    }

    std::vector<Passage> ranked;
    ranked.reserve(byRange.size());
    for (const auto& entry : byRange) ranked.push_back(entry.second);
    std::stable_sort(ranked.begin(), ranked.end(), [](const Passage& left, const Passage& right) {
        if (left.score != right.score) return left.score > right.score;
        return left.start < right.start;
    });

    std::vector<Passage> selected;
    // Best passages choose first, and one that shares a line with a chosen passage is skipped
    // without using up a place. Ranges 0 to 2 and 3 to 5 merely touch, so both can stay.
    for (const auto& passage : ranked) {
        if (static_cast<std::int64_t>(selected.size()) >= m_maximumPassages) break;
        const bool overlaps = std::any_of(selected.begin(), selected.end(), [&](const Passage& chosen) {
            return passage.start <= chosen.end && chosen.start <= passage.end;
        });
        if (!overlaps) selected.push_back(passage);
    }
    if (selected.empty()) return fallback();

    std::sort(selected.begin(), selected.end(),
              [](const Passage& left, const Passage& right) { return left.start < right.start; });
    std::string joined;
    for (const auto& passage : selected) {
        if (&passage != &selected.front()) joined += passageSeparator;
        joined += joinLines(lines, passage.start, passage.end);
    }
    // The limit covers the separators as well, and cuts from the end of the text order, whatever
    // the scores.
    return cutToLimit(joined, characterLimit);
}

}  // namespace tolvarine
