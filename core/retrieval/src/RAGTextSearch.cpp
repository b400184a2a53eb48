#include "retrieval/RAGTextSearch.hpp"

#include "foundation/Text.hpp"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_set>

namespace tolvarine {

namespace {

// The Han script of the token pattern "[\p{Han}]+|[A-Za-z0-9_]+", taken from ICU's own property data
// so that it is the set ICU's regular expressions use. Frozen, so every thread may read it.
class HanScript {
public:
    HanScript() {
        UErrorCode status = U_ZERO_ERROR;
        m_set.applyPattern(icu::UnicodeString(u"[\\p{Han}]"), status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU Han script set unavailable");
        m_set.freeze();
    }
    bool contains(char32_t scalar) const { return m_set.contains(static_cast<UChar32>(scalar)); }

private:
    icu::UnicodeSet m_set;
};

const HanScript& hanScript() {
    static const HanScript script;
    return script;
}

bool isStopWord(std::string_view term) {
    // Every stop word has 3, 4 or 6 letters; most terms are ruled out by their length alone.
    if (term.size() != 3 && term.size() != 4 && term.size() != 6) return false;
    const auto& stopWords = RAGTextSearch::stopWords;
    return std::find(stopWords.begin(), stopWords.end(), term) != stopWords.end();
}

// The distinct terms in order of first appearance, without stop words, up to a maximum. The terms are
// seen as views of the text they come from, which outlives the list; only a kept term is copied.
class TermList {
public:
    explicit TermList(std::size_t maximum) : m_maximum(maximum) {}

    bool full() const { return m_terms.size() >= m_maximum; }

    void add(std::string_view term) {
        if (full() || isStopWord(term) || !m_seen.insert(term).second) return;
        m_terms.emplace_back(term);
    }

    std::vector<std::string> take() { return std::move(m_terms); }

private:
    std::size_t m_maximum;
    std::vector<std::string> m_terms;
    std::unordered_set<std::string_view> m_seen;
};

// Every term of a text, repeats included, without stop words.
class TermVisits {
public:
    explicit TermVisits(const std::function<void(std::string_view)>& visit) : m_visit(visit) {}

    static bool full() { return false; }
    void add(std::string_view term) {
        if (!isStopWord(term)) m_visit(term);
    }

private:
    const std::function<void(std::string_view)>& m_visit;
};

// One run of Han-script scalars: its text and the byte offset of each scalar (plus the end).
template <typename Terms>
void addHanRun(std::string_view text, const std::vector<std::size_t>& offsets, bool onlyHanScalars, Terms& terms) {
    const std::size_t count = offsets.size() - 1;
    const auto piece = [&](std::size_t first, std::size_t length) {
        return text.substr(offsets[first], offsets[first + length] - offsets[first]);
    };
    if (!onlyHanScalars) {
        // A Han-script run with a scalar outside the ideograph ranges is kept like a word.
        const auto run = piece(0, count);
        if (graphemeCount(run) >= 2) terms.add(run);
        return;
    }
    // Each Han scalar is a character of its own, so pieces are counted in scalars.
    if (count < 2) return;
    if (count <= 12) terms.add(piece(0, count));
    if (count < 3) return;
    for (std::size_t i = 0; i + 2 <= count && !terms.full(); ++i) terms.add(piece(i, 2));
    for (std::size_t i = 0; i + 3 <= count && !terms.full(); ++i) terms.add(piece(i, 3));
}

template <typename Terms>
void collectTerms(std::string_view text, Terms& terms) {
    const auto& han = hanScript();
    std::vector<std::size_t> runOffsets;
    std::size_t i = 0;
    while (i < text.size() && !terms.full()) {
        if (isAsciiByte(text[i])) {
            if (!RAGTextSearch::isAsciiWordCharacter(text[i])) {
                ++i;
                continue;
            }
            const std::size_t start = i;
            while (i < text.size() && RAGTextSearch::isAsciiWordCharacter(text[i])) ++i;
            if (i - start >= 2) terms.add(text.substr(start, i - start));
            continue;
        }
        char32_t scalar = 0;
        std::size_t length = decodeScalar(text, i, scalar);
        if (!han.contains(scalar)) {
            i += length;
            continue;
        }
        runOffsets.clear();
        bool onlyHanScalars = true;
        while (true) {
            runOffsets.push_back(i);
            onlyHanScalars = onlyHanScalars && RAGTextSearch::isHanScalar(scalar);
            i += length;
            if (i >= text.size() || isAsciiByte(text[i])) break;
            length = decodeScalar(text, i, scalar);
            if (!han.contains(scalar)) break;
        }
        runOffsets.push_back(i);
        addHanRun(text, runOffsets, onlyHanScalars, terms);
    }
}

}  // namespace

std::vector<std::string> RAGTextSearch::terms(std::string_view from, std::size_t maximumCount) {
    TermList terms(maximumCount);
    if (maximumCount == 0) return terms.take();
    const std::string lower = lowercased(from);
    collectTerms(lower, terms);
    return terms.take();
}

void RAGTextSearch::forEachTerm(std::string_view from, const std::function<void(std::string_view)>& visit) {
    forEachTermOfLowerCased(lowercased(from), visit);
}

void RAGTextSearch::forEachTermOfLowerCased(std::string_view lowerCased,
                                            const std::function<void(std::string_view)>& visit) {
    TermVisits terms(visit);
    collectTerms(lowerCased, terms);
}

}  // namespace tolvarine
