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

std::string OutputLineSplitter::append(const char* bytes, std::size_t count) {
    if (count == 0) return {};
    const void* lastFeed = nullptr;
    for (const char* scan = bytes + count; scan > bytes;) {
        --scan;
        if (*scan == '\n') {
            lastFeed = scan;
            break;
        }
    }
    if (lastFeed == nullptr) {
        m_partial.append(bytes, count);
        return {};
    }
    const auto complete = static_cast<std::size_t>(static_cast<const char*>(lastFeed) - bytes) + 1;
    std::string chunk;
    if (m_partial.empty()) {
        chunk.assign(bytes, complete);
    } else {
        chunk = std::move(m_partial);
        chunk.append(bytes, complete);
    }
    m_partial.assign(bytes + complete, count - complete);
    keepLinesThatCount(chunk);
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
