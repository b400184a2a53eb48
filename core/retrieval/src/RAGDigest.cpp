#include "retrieval/RAGDigest.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <array>

namespace tolvarine {

RAGDigest RAGDigest::of(std::span<const std::uint8_t> data) {
    return RAGDigest{sha256(data)};
}

RAGDigest RAGDigest::of(std::string_view text) {
    return RAGDigest{sha256(text)};
}

RAGDigest RAGDigest::salted(std::string_view salt, std::string_view text) {
    return saltedLowerCased(salt, lowercased(text));
}

RAGDigest RAGDigest::saltedLowerCased(std::string_view salt, std::string_view lowerCasedText) {
    // A salt and a term fit on the stack; the index digests millions of them.
    std::array<char, 256> buffer;
    const std::size_t size = salt.size() + 1 + lowerCasedText.size();
    if (size > buffer.size()) return of(std::string(salt) + '\x1F' + std::string(lowerCasedText));
    std::copy(salt.begin(), salt.end(), buffer.begin());
    buffer[salt.size()] = '\x1F';
    std::copy(lowerCasedText.begin(), lowerCasedText.end(),
              buffer.begin() + static_cast<std::ptrdiff_t>(salt.size() + 1));
    return of(std::string_view(buffer.data(), size));
}

namespace {

// Nibble values by character, 0xFF for a character that is no digit of the accepted form. A store read
// decodes millions of digests, so this is a table rather than a test per character.
constexpr std::array<std::uint8_t, 256> nibbleTable(bool upperCaseToo) {
    std::array<std::uint8_t, 256> table{};
    table.fill(0xFF);
    for (int digit = 0; digit < 10; ++digit) table['0' + digit] = static_cast<std::uint8_t>(digit);
    for (int letter = 0; letter < 6; ++letter) {
        table['a' + letter] = static_cast<std::uint8_t>(10 + letter);
        if (upperCaseToo) table['A' + letter] = static_cast<std::uint8_t>(10 + letter);
    }
    return table;
}

constexpr auto anyCaseNibbles = nibbleTable(true);
constexpr auto lowerCaseNibbles = nibbleTable(false);

std::optional<RAGDigest> decodeHex(std::string_view text, const std::array<std::uint8_t, 256>& nibbles) {
    RAGDigest digest;
    if (text.size() != digest.bytes.size() * 2) return std::nullopt;
    std::uint8_t invalid = 0;
    for (std::size_t index = 0; index < digest.bytes.size(); ++index) {
        const auto high = nibbles[static_cast<unsigned char>(text[2 * index])];
        const auto low = nibbles[static_cast<unsigned char>(text[2 * index + 1])];
        invalid |= static_cast<std::uint8_t>((high | low) & 0xF0);
        digest.bytes[index] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    }
    if (invalid != 0) return std::nullopt;
    return digest;
}

}  // namespace

std::optional<RAGDigest> RAGDigest::fromHex(std::string_view text) {
    return decodeHex(text, anyCaseNibbles);
}

std::optional<RAGDigest> RAGDigest::fromLowercaseHex(std::string_view text) {
    return decodeHex(text, lowerCaseNibbles);
}

std::string RAGDigest::hex() const {
    return hexLower(bytes);
}

RAGDigest JsonCodec<RAGDigest>::decode(const Json& value) {
    if (!value.is_string()) throw JsonDecodeError("expected a string");
    if (auto digest = RAGDigest::fromHex(value.get_ref<const std::string&>())) return *digest;
    throw JsonDecodeError("expected 64 hexadecimal digits");
}

}  // namespace tolvarine
