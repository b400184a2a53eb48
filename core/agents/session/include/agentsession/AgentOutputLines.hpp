// The reading side of an agent's output lines.
#pragma once

#include "foundation/EventStream.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tolvarine {

/// Lines arrive in chunks of complete lines (see OutputLineSplitter); this hands them out one by one.
/// Dropping it tells the agent's reader that nobody listens any more.
class AgentOutputLines {
public:
    explicit AgentOutputLines(EventStream<std::string> chunks) : m_chunks(std::move(chunks)) {}

    /// The next line without its line feed, valid until the next call; nothing at the end of the output
    /// or once `stop` is requested. Throws the error the output ended with.
    std::optional<std::string_view> next(std::stop_token stop = {});

    /// True when `next` can return a line without waiting.
    bool hasBuffered() const { return m_offset < m_chunk.size() || m_chunks.bufferedCount() > 0; }

private:
    EventStream<std::string> m_chunks;
    std::string m_chunk;
    std::size_t m_offset = 0;
};

}  // namespace tolvarine
