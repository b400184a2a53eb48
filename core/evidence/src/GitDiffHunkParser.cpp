#include "evidence/GitDiffHunkParser.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tolvarine {

namespace {

constexpr auto largest = std::numeric_limits<std::int64_t>::max();

// Decimal digits from `at`; nothing when there are none or the number does not fit.
std::optional<std::int64_t> readNumber(std::string_view text, std::size_t& at, bool& overflowed) {
    const auto begin = at;
    std::int64_t value = 0;
    overflowed = false;
    while (at < text.size() && isAsciiDigit(text[at])) {
        const int digit = text[at] - '0';
        if (value > (largest - digit) / 10) overflowed = true;
        if (!overflowed) value = value * 10 + digit;
        ++at;
    }
    if (at == begin || overflowed) return std::nullopt;
    return value;
}

// Whether `start + count`, the number of the line after the range, fits in 64 bits (a reader counting the
// range's lines reaches it). A header whose range does not fit is malformed: no diff has that many lines,
// and the sum would overflow. Both numbers are never negative.
bool rangeFits(std::int64_t start, std::int64_t count) {
    return count <= largest - start;
}

// The first "+start[,count]" of a header, as the regular expression \+(\d+)(?:,(\d+))? finds it: a start
// that does not fit reads as 1, and so does a count that is absent or does not fit. `malformed` is set when
// its start plus count does not fit.
std::optional<std::pair<std::int64_t, std::int64_t>> newSideRange(std::string_view header, bool& malformed) {
    malformed = false;
    for (std::size_t plus = header.find('+'); plus != std::string_view::npos; plus = header.find('+', plus + 1)) {
        std::size_t at = plus + 1;
        if (at >= header.size() || !isAsciiDigit(header[at])) continue;
        bool overflowed = false;
        const auto start = readNumber(header, at, overflowed).value_or(1);
        std::int64_t count = 1;
        if (at + 1 < header.size() && header[at] == ',' && isAsciiDigit(header[at + 1])) {
            ++at;
            count = readNumber(header, at, overflowed).value_or(1);
        }
        if (!rangeFits(start, count)) {
            malformed = true;
            return std::nullopt;
        }
        return std::make_pair(start, std::max(start, start + (count - 1)));
    }
    return std::nullopt;
}

// The first match in the line of "@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@"; a match with a side whose
// start plus count does not fit is malformed and gives no header.
struct TwoWayRead {
    std::optional<GitDiffHunkHeader> header;
    bool malformed = false;
};

TwoWayRead readTwoWayHeader(std::string_view line) {
    for (auto at = line.find("@@ -"); at != std::string_view::npos; at = line.find("@@ -", at + 1)) {
        std::size_t position = at + 4;
        bool overflowed = false;
        // Digits, then an optional ",digits": a number that does not fit still matches, and is absent.
        const auto number = [&](std::optional<std::int64_t>& start, std::optional<std::int64_t>& count) {
            const auto begin = position;
            start = readNumber(line, position, overflowed);
            if (position == begin) return false;
            count = 1;
            if (position + 1 < line.size() && line[position] == ',' && isAsciiDigit(line[position + 1])) {
                ++position;
                count = readNumber(line, position, overflowed);
            }
            return true;
        };
        GitDiffHunkHeader header;
        if (!number(header.oldStart, header.oldCount)) continue;
        if (!line.substr(position).starts_with(" +")) continue;
        position += 2;
        if (!number(header.newStart, header.newCount)) continue;
        if (!line.substr(position).starts_with(" @@")) continue;
        const auto fits = [](const std::optional<std::int64_t>& start, const std::optional<std::int64_t>& count) {
            return !start || !count || rangeFits(*start, *count);
        };
        if (!fits(header.oldStart, header.oldCount) || !fits(header.newStart, header.newCount)) return {{}, true};
        return {header, false};
    }
    return {};
}

// Both line counts of a two-way header, or nothing for any other shape or a number that does not fit.
std::optional<std::pair<std::int64_t, std::int64_t>> twoWayLineCounts(std::string_view header) {
    const auto numbers = GitDiffHunkParser::twoWayHeader(header);
    if (!numbers || !numbers->oldStart || !numbers->oldCount || !numbers->newStart || !numbers->newCount) {
        return std::nullopt;
    }
    return std::make_pair(*numbers->oldCount, *numbers->newCount);
}

// The path after a "--- " or "+++ " marker without its side prefix; nothing for /dev/null, another
// prefix or a malformed name.
std::optional<std::string> sidePath(std::string_view written, std::string_view prefix) {
    auto path = GitDiffHunkParser::unquotedPath(written);
    if (!path || *path == "/dev/null" || !path->starts_with(prefix)) return std::nullopt;
    return path->substr(prefix.size());
}

class Reader {
public:
    void read(std::string_view line) {
        if (m_open && takesLine(line)) return;
        closeHunk();
        if (line.starts_with("diff ")) {
            m_currentPath.reset();
            m_oldPath.reset();
        } else if (line.starts_with("--- ")) {
            m_oldPath = sidePath(line.substr(4), "a/");
        } else if (line.starts_with("+++ ")) {
            const auto written = line.substr(4);
            m_currentPath = unquotedIsDevNull(written) ? m_oldPath : sidePath(written, "b/");
        } else if (line.starts_with("@@")) {
            openHunk(line);
        }
    }

    std::vector<GitDiffHunk> finish() {
        closeHunk();
        return std::move(m_hunks);
    }

private:
    static bool unquotedIsDevNull(std::string_view written) {
        const auto path = GitDiffHunkParser::unquotedPath(written);
        return path && *path == "/dev/null";
    }

    // Whether the open hunk keeps the line.
    bool takesLine(std::string_view line) {
        if (!m_counted) {
            // A combined hunk: every line up to the next header.
            if (line.starts_with("diff ") || line.starts_with("@@") || line.starts_with("--- ") ||
                line.starts_with("+++ ")) {
                return false;
            }
            m_hunk.lines.emplace_back(line);
            return true;
        }
        // "\ No newline at end of file" follows the line it speaks of, also the last one.
        if (line.starts_with('\\')) {
            m_hunk.lines.emplace_back(line);
            return true;
        }
        if (m_oldLeft <= 0 && m_newLeft <= 0) return false;
        const char marker = line.empty() ? ' ' : line.front();
        if (marker == ' ') {
            // An empty line is a blank context line written without its space (diff.suppressBlankEmpty).
            --m_oldLeft;
            --m_newLeft;
        } else if (marker == '-') {
            --m_oldLeft;
        } else if (marker == '+') {
            --m_newLeft;
        } else {
            // Output cut short (the runner's truncation marker) or malformed: the hunk ends here.
            return false;
        }
        m_hunk.lines.emplace_back(line);
        return true;
    }

    void openHunk(std::string_view header) {
        const bool combined = header.starts_with("@@@");
        bool malformed = false;
        const auto range = newSideRange(header, malformed);
        // A header whose ranges cannot be numbered opens no hunk: the lines after it belong to none.
        if (malformed || (!combined && readTwoWayHeader(header).malformed)) return;
        if (range) {
            m_start = range->first;
            m_end = range->second;
        }
        m_hunk = GitDiffHunk{};
        m_hunk.relativePath = m_currentPath.value_or(std::string());
        m_hunk.startLine = m_start;
        m_hunk.endLine = m_end;
        m_hunk.lines.emplace_back(header);
        m_open = true;
        m_hasPath = m_currentPath.has_value();
        const auto counts = combined ? std::nullopt : twoWayLineCounts(header);
        m_counted = counts.has_value();
        m_oldLeft = counts ? counts->first : 0;
        m_newLeft = counts ? counts->second : 0;
    }

    void closeHunk() {
        if (!m_open) return;
        m_open = false;
        if (m_hasPath) m_hunks.push_back(std::move(m_hunk));
    }

    std::optional<std::string> m_currentPath;
    std::optional<std::string> m_oldPath;
    std::int64_t m_start = 1;
    std::int64_t m_end = 1;
    bool m_open = false;
    bool m_hasPath = false;
    bool m_counted = false;
    std::int64_t m_oldLeft = 0;
    std::int64_t m_newLeft = 0;
    GitDiffHunk m_hunk;
    std::vector<GitDiffHunk> m_hunks;
};

}  // namespace

std::optional<std::string> GitDiffHunkParser::unquotedPath(std::string_view written) {
    if (!written.starts_with('"')) {
        // Git ends a name holding a space with a tab, for patch programs that read up to white space.
        if (written.ends_with('\t')) written.remove_suffix(1);
        return std::string(written);
    }
    std::string path;
    for (std::size_t at = 1; at < written.size(); ++at) {
        const char c = written[at];
        if (c == '"') return at + 1 == written.size() ? std::optional<std::string>(path) : std::nullopt;
        if (c != '\\') {
            path += c;
            continue;
        }
        if (++at >= written.size()) return std::nullopt;
        const char escaped = written[at];
        switch (escaped) {
            case 'a':
                path += '\a';
                break;
            case 'b':
                path += '\b';
                break;
            case 't':
                path += '\t';
                break;
            case 'n':
                path += '\n';
                break;
            case 'v':
                path += '\v';
                break;
            case 'f':
                path += '\f';
                break;
            case 'r':
                path += '\r';
                break;
            case '"':
                path += '"';
                break;
            case '\\':
                path += '\\';
                break;
            default: {
                // Three octal digits: one byte of a name git would not write raw.
                if (at + 2 >= written.size()) return std::nullopt;
                int value = 0;
                for (std::size_t digit = at; digit < at + 3; ++digit) {
                    if (written[digit] < '0' || written[digit] > '7') return std::nullopt;
                    value = value * 8 + (written[digit] - '0');
                }
                if (value > 0xFF) return std::nullopt;
                path += static_cast<char>(value);
                at += 2;
            }
        }
    }
    return std::nullopt;
}

std::optional<GitDiffHunkHeader> GitDiffHunkParser::twoWayHeader(std::string_view line) {
    return readTwoWayHeader(line).header;
}

std::vector<GitDiffHunk> GitDiffHunkParser::parse(std::string_view output) {
    Reader reader;
    std::size_t from = 0;
    for (;;) {
        const auto feed = output.find('\n', from);
        reader.read(output.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from));
        if (feed == std::string_view::npos) break;
        from = feed + 1;
    }
    return reader.finish();
}

}  // namespace tolvarine
