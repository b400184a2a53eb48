// Cuts an agent's standard output into lines as it arrives, a whole read at a time.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace tolvarine {

/// Lines are the bytes between line feeds; a carriage return before a line feed stays part of its line.
/// Empty lines and lines that are not valid UTF-8 are dropped. Complete lines are handed out as one
/// chunk per call (each line followed by its line feed), so a reader that keeps up moves one buffer per
/// read rather than one string per line.
class OutputLineSplitter {
public:
    explicit OutputLineSplitter(std::size_t maximumLineBytes = std::numeric_limits<std::size_t>::max())
        : m_maximumLineBytes(maximumLineBytes) {}

    /// Takes the next bytes of the stream; returns the lines they complete, as one chunk (empty when
    /// they complete none).
    std::string append(const char* bytes, std::size_t count);

    /// Whether a line grew past the maximum, finished or not. That line and everything after it are
    /// never handed out: a stream that writes one cannot be read on.
    bool overLong() const { return m_overLong; }

    /// Bytes of the line not yet ended by a line feed.
    std::size_t pendingBytes() const { return m_partial.size(); }

    /// The unfinished last line as a chunk (its line feed added) when it is a line that would be kept;
    /// empty otherwise. Leaves nothing pending.
    std::string takeRest();

private:
    void markOverLong();

    std::size_t m_maximumLineBytes;
    std::string m_partial;
    bool m_overLong = false;
};

}  // namespace tolvarine
