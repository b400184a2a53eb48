#include "review/UnifiedDiffParser.hpp"

#include "evidence/GitDiffHunkParser.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace tolvarine {

namespace {

class LineClassifier {
public:
    DiffPatchLine classify(std::string_view piece) {
        DiffPatchLine line;
        line.id = Uuid::random();
        line.text = std::string(piece);
        if (m_oldLeft > 0 || m_newLeft > 0) {
            if (readCounted(piece, line)) return line;
            // Output cut short, or a hunk shorter than its header said: read on as outside a hunk.
            m_oldLeft = 0;
            m_newLeft = 0;
        }
        if (piece.starts_with("@@")) {
            openHunk(piece);
        } else if (piece.starts_with("diff --git") || piece.starts_with("index ") || piece.starts_with("--- ") ||
                   piece.starts_with("+++ ") || piece.starts_with("\\ No newline")) {
            // A header or note: no numbers.
        } else if (piece.starts_with('+')) {
            addition(line);
        } else if (piece.starts_with('-')) {
            removal(line);
        } else if (m_old || m_new) {
            context(line);
        }
        return line;
    }

private:
    void openHunk(std::string_view header) {
        const auto numbers = GitDiffHunkParser::twoWayHeader(header);
        m_old = numbers ? numbers->oldStart : std::nullopt;
        m_new = numbers ? numbers->newStart : std::nullopt;
        m_oldLeft = numbers ? numbers->oldCount.value_or(0) : 0;
        m_newLeft = numbers ? numbers->newCount.value_or(0) : 0;
    }

    // A line inside a hunk whose counts are not used up; false for a line that cannot belong to it.
    bool readCounted(std::string_view piece, DiffPatchLine& line) {
        // "\ No newline at end of file" follows the line it speaks of.
        if (piece.starts_with('\\')) return true;
        // An empty line is a blank context line written without its space (diff.suppressBlankEmpty).
        const char marker = piece.empty() ? ' ' : piece.front();
        if (marker == ' ') {
            context(line);
            --m_oldLeft;
            --m_newLeft;
        } else if (marker == '+') {
            addition(line);
            --m_newLeft;
        } else if (marker == '-') {
            removal(line);
            --m_oldLeft;
        } else {
            return false;
        }
        return true;
    }

    static void advance(std::optional<std::int64_t>& counter) {
        if (counter && *counter < std::numeric_limits<std::int64_t>::max()) ++*counter;
    }

    void addition(DiffPatchLine& line) {
        line.kind = DiffPatchLineKind::addition;
        line.newLine = m_new;
        advance(m_new);
    }

    void removal(DiffPatchLine& line) {
        line.kind = DiffPatchLineKind::removal;
        line.oldLine = m_old;
        advance(m_old);
    }

    void context(DiffPatchLine& line) {
        line.kind = DiffPatchLineKind::context;
        line.oldLine = m_old;
        line.newLine = m_new;
        advance(m_old);
        advance(m_new);
    }

    std::optional<std::int64_t> m_old;
    std::optional<std::int64_t> m_new;
    std::int64_t m_oldLeft = 0;
    std::int64_t m_newLeft = 0;
};

}  // namespace

UnifiedDiffParse UnifiedDiffParser::parse(std::string_view text, std::int64_t maxLines) const {
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(maxLines, 1));
    // A final line feed ends the last line; it does not start another.
    if (text.ends_with('\n')) text.remove_suffix(1);
    UnifiedDiffParse result;
    result.lines.reserve(std::min<std::size_t>(cap, static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1));
    LineClassifier classifier;
    std::size_t from = 0;
    for (;;) {
        const auto feed = text.find('\n', from);
        if (result.lines.size() == cap) {
            result.truncated = true;
            break;
        }
        result.lines.push_back(classifier.classify(
            text.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from)));
        if (feed == std::string_view::npos) break;
        from = feed + 1;
    }
    return result;
}

}  // namespace tolvarine
