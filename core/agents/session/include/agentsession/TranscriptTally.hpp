// The character counts a bounded transcript needs of its entries, kept up to date as the entries change
// so that folding one event never recounts every entry text.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Counts are in user-perceived characters. A transcript record keeps its fields public, so its entries
/// may have been replaced since the tally last saw them (decoding, construction, an edit in place): the
/// tally keeps the texts it counted and compares them with the held ones before use (a byte comparison,
/// exact whatever was changed and far cheaper than counting characters), and recounts on any difference.
class TranscriptTally {
public:
    /// Recounts unless the entries' texts are exactly the ones counted.
    template <class Entry>
    void sync(const std::vector<Entry>& entries) {
        if (matches(entries)) return;
        clear();
        for (const auto& entry : entries) pushBack(entry.text);
    }

    /// A new last entry.
    void pushBack(const std::string& text);
    /// A new last entry whose characters the caller has counted.
    void pushBack(const std::string& text, std::size_t characters);

    /// Appends `addition` to `last`, the last entry's text, and keeps at most `keep` characters of its
    /// end; only the stretch the change touches is counted again.
    void appendToLast(std::string& last, std::string_view addition, std::size_t keep);

    /// The same after cutting `last` to its first `keptBytes` bytes: the end of the last entry's text is
    /// replaced by `addition`.
    void replaceEndOfLast(std::string& last, std::size_t keptBytes, std::string_view addition, std::size_t keep);

    /// The last entry's text was replaced by `text`.
    void replaceLast(const std::string& text);

    /// How many of the oldest entries the limits remove: down to `maximumEntries`, then more while the
    /// total exceeds `maximumCharacters` and at least two entries remain.
    std::size_t excess(std::size_t maximumEntries, std::size_t maximumCharacters) const;

    void popFront(std::size_t count);

    /// Removes the oldest entries the limits ask for (`excess`) from `entries` and from the tally.
    template <class Entry>
    void enforceLimits(std::vector<Entry>& entries, std::size_t maximumEntries, std::size_t maximumCharacters) {
        const std::size_t drop = excess(maximumEntries, maximumCharacters);
        if (drop == 0) return;
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(drop));
        popFront(drop);
    }

    std::size_t size() const { return m_texts.size(); }
    std::size_t characters(std::size_t index) const { return m_characters[index]; }
    std::size_t totalCharacters() const { return m_total; }

private:
    template <class Entry>
    bool matches(const std::vector<Entry>& entries) const {
        if (entries.size() != m_texts.size()) return false;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (entries[index].text != m_texts[index]) return false;
        }
        return true;
    }
    void clear();

    std::deque<std::string> m_texts;
    std::deque<std::size_t> m_characters;
    std::size_t m_total = 0;
};

}  // namespace tolvarine
