/*
 * Turns bytes into padded Base64 text and back. Both decoders look characters up in one table,
 * computed at compile time as the inverse of the encoder's alphabet. The strict decoder returns
 * nothing unless the text is exactly what the encoder would write, while the loose one keeps
 * whatever it decoded before the first character outside the alphabet.
 */
#include "foundation/Base64.hpp"

#include <array>

namespace tolvarine {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decodingTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    // Characters not in the alphabet keep -1, '=' and line breaks included, so both decoders stop
    // at them.
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto sextets = decodingTable();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> data) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits: the single byte 0x4D splits into 19 and 16, giving
        // "TQ==".
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64DecodeStrict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Looks at the last two characters only; an '=' further left counts as data and fails the
    // lookup, as in "A===".
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t dataCharacters = text.size() - padding;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < dataCharacters; ++i) {
        const std::int8_t value = sextets[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    if (padding == 1) {
        // Three characters carry 18 bits: two bytes and two bits that must be zero.
        if ((group & 0x3) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(group >> 10));
        out.push_back(static_cast<std::uint8_t>(group >> 2));
    } else if (padding == 2) {
        // Two characters carry 12 bits: one byte and four bits that must be zero.
        if ((group & 0xF) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(group >> 4));
    }
    return out;
}

// Needs no padding and drops leftover bits unchecked: "TR==" gives the byte 77 here, but nothing
// from the strict decoder.
Bytes base64DecodeLoose(std::string_view text) {
    Bytes out;
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        const std::int8_t value = sextets[static_cast<unsigned char>(c)];
        if (value < 0) break;
        // At most 6 unwritten bits precede the new 6, so 12 are enough.
        group = ((group << 6) | static_cast<std::uint32_t>(value)) & 0xFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(group >> bits));
        }
    }
    return out;
}

}  // namespace tolvarine
