#include "agentsession/OutputLineSplitter.hpp"

#include "foundation/Text.hpp"

#include <cstring>
#include <string_view>

namespace tolvarine {
namespace {

// Drops the empty and undecodable lines of a chunk of complete lines. Valid UTF-8 split at line feeds
// gives valid pieces, so a chunk that is valid as a whole only needs its empty lines looked for.
void keepLinesThatCount(std::string& chunk) {
    const bool valid = isValidUtf8(chunk);
    if (valid && chunk.front() != '\n' && chunk.find("\n\n") == std::string::npos) return;
    std::string kept;
    kept.reserve(chunk.size());
    std::size_t start = 0;
    while (start < chunk.size()) {
        const auto end = chunk.find('\n', start);
        const std::string_view line(chunk.data() + start, end - start);
        if (!line.empty() && (valid || isValidUtf8(line))) {
            kept.append(line);
            kept.push_back('\n');
        }
        start = end + 1;
    }
    chunk = std::move(kept);
}

}  // namespace

void OutputLineSplitter::markOverLong() {
    m_overLong = true;
    m_partial.clear();
    m_partial.shrink_to_fit();
}

std::string OutputLineSplitter::append(const char* bytes, std::size_t count) {
    if (count == 0 || m_overLong) return {};
    const void* lastFeed = nullptr;
    for (const char* scan = bytes + count; scan > bytes;) {
        --scan;
        if (*scan == '\n') {
            lastFeed = scan;
            break;
        }
    }
    if (lastFeed == nullptr) {
        if (m_partial.size() + count > m_maximumLineBytes) {
            markOverLong();
        } else {
            m_partial.append(bytes, count);
        }
        return {};
    }
    auto complete = static_cast<std::size_t>(static_cast<const char*>(lastFeed) - bytes) + 1;
    // The first line these bytes end began with what was pending; the others are no longer than the bytes,
    // so they need looking at only when the maximum is smaller.
    bool overLong = false;
    for (std::size_t start = 0, carried = m_partial.size(); start < complete;) {
        const auto end = static_cast<std::size_t>(
            static_cast<const char*>(std::memchr(bytes + start, '\n', complete - start)) - bytes);
        if (carried + (end - start) > m_maximumLineBytes) {
            overLong = true;
            complete = start;
            break;
        }
        if (count <= m_maximumLineBytes) break;
        carried = 0;
        start = end + 1;
    }
    std::string chunk;
    if (complete > 0) {
        if (m_partial.empty()) {
            chunk.assign(bytes, complete);
        } else {
            chunk = std::move(m_partial);
            chunk.append(bytes, complete);
        }
        keepLinesThatCount(chunk);
    }
    if (overLong) {
        markOverLong();
        return chunk;
    }
    m_partial.assign(bytes + complete, count - complete);
    if (m_partial.size() > m_maximumLineBytes) markOverLong();
    return chunk;
}

std::string OutputLineSplitter::takeRest() {
    std::string rest = std::move(m_partial);
    m_partial.clear();
    if (rest.empty()) return {};
    rest.push_back('\n');
    keepLinesThatCount(rest);
    return rest;
}

}  // namespace tolvarine
