// Cuts a long text (a governance document, a memory file, a history summary) to the passages that
// match a query, in file order, within a character limit; the first lines when nothing matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvarine {

class KnowledgeExcerptSelector {
public:
    /// Between two passages of one excerpt: a line feed, U+2026 and a line feed.
    static constexpr std::string_view passageSeparator = "\n\u2026\n";

    /// The settings every selector of the workbench uses: 2 lines of context, 3 passages.
    KnowledgeExcerptSelector() = default;
    /// Keeps `contextRadius` at least 0 and `maximumPassages` at least 1.
    KnowledgeExcerptSelector(std::int64_t contextRadius, std::int64_t maximumPassages);

    std::int64_t contextRadius() const { return m_contextRadius; }
    std::int64_t maximumPassages() const { return m_maximumPassages; }

    /// The best non-overlapping passages (each matching line widened by the context radius, scored as a
    /// whole against the query's terms) in file order, joined by the separator; else the first
    /// `fallbackLineCount` lines. Trimmed, then cut to `characterLimit` user-perceived characters with
    /// the truncation marker; empty when `characterLimit` is below 1. Pure; never fails.
    std::string excerpt(std::string_view from, std::string_view query, std::int64_t fallbackLineCount,
                        std::int64_t characterLimit) const;

    friend bool operator==(const KnowledgeExcerptSelector&, const KnowledgeExcerptSelector&) = default;

private:
    std::int64_t m_contextRadius = 2;
    std::int64_t m_maximumPassages = 3;
};

}  // namespace tolvarine
