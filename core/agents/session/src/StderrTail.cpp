/*
 * Bounds the raw bytes as they arrive and decodes them only on request, so a character split
 * between two appends is whole again.
 */
#include "agentsession/StderrTail.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

void StderrTail::append(const char* bytes, std::size_t count) {
    if (count >= limit) {
        m_bytes.assign(bytes + (count - limit), limit);
        return;
    }
    m_bytes.append(bytes, count);
    // With 23,990 bytes held, 20 more drop the oldest 10.
    if (m_bytes.size() > limit) m_bytes.erase(0, m_bytes.size() - limit);
}

std::string StderrTail::decoded(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) ++start;
    return decodeUtf8Lossy(bytes.substr(start));
}

std::string StderrTail::lastWords(std::string_view bytes, std::size_t characters) {
    // Redaction comes before the cut, which could otherwise leave an unrecognisable half of a
    // secret.
    return graphemeSuffix(trimmed(SecretRedactor{}.redact(decoded(bytes)).text), characters);
}

}  // namespace tolvarine
