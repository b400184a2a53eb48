#include "agentsession/AgentOutputLines.hpp"

namespace tolvarine {

std::optional<std::string_view> AgentOutputLines::next(std::stop_token stop) {
    while (m_offset >= m_chunk.size()) {
        auto chunk = m_chunks.next(stop);
        if (!chunk) return std::nullopt;
        m_chunk = std::move(*chunk);
        m_offset = 0;
    }
    // Every line of a chunk ends with a line feed.
    const auto end = m_chunk.find('\n', m_offset);
    const std::string_view line(m_chunk.data() + m_offset, end - m_offset);
    m_offset = end + 1;
    return line;
}

}  // namespace tolvarine
