/*
 * Creates, reads, writes and hashes 16-byte identifiers. Random and name-based values differ in
 * their source bytes and in the version they stamp into byte 6. Parsing and text() share the
 * 8-4-4-4-12 layout, so written text reads back as the same bytes.
 */
#include "foundation/Uuid.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    const auto random = secureRandomBytes(bytes.size());
    std::copy(random.begin(), random.end(), bytes.begin());
    // Keeps the low four bits and sets version 4, so 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

// The same name gives the same id: the first 16 digest bytes are kept and marked as version 8.
Uuid Uuid::nameBased(std::string_view name) {
    const auto digest = sha256(name);
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // This length bounds the reads below: every digit group is even, so the last pair starts at 34
    // and i + 1 stops at 35.
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byteIndex = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexDigitValue(text[i]);
        const int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byteIndex++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        // Counts bytes, not characters: byte 4 follows eight digits, where parse expects its first
        // hyphen.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[m_bytes[i] >> 4]);
        out.push_back(digits[m_bytes[i] & 0x0F]);
    }
    return out;
}

bool Uuid::isNil() const {
    for (auto byte : m_bytes) {
        if (byte != 0) return false;
    }
    return true;
}

}  // namespace tolvarine

std::size_t std::hash<tolvarine::Uuid>::operator()(const tolvarine::Uuid& uuid) const noexcept {
    std::size_t value = 1469598103934665603ULL;
    for (auto byte : uuid.bytes()) {
        value ^= byte;
        value *= 1099511628211ULL;
    }
    return value;
}
