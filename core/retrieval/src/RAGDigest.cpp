/*
 * Computes SHA-256 digests, plain or salted, and converts them to and from 64 hex digits. Salted
 * digests ignore letter case, because the text is lower-cased before it is joined to the salt and
 * hashed. Both hex readers share one decoder and differ only in whether A-F is accepted; JSON
 * decoding takes either case and turns a failed read into an exception.
 */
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

// The caller must have lower-cased the text already; it is hashed as given, so a capital left in
// gives a digest that `salted` would not produce for the same term.
RAGDigest RAGDigest::saltedLowerCased(std::string_view salt, std::string_view lowerCasedText) {
    // A salt and a term fit on the stack; the index digests millions of them.
    std::array<char, 256> buffer;
    const std::size_t size = salt.size() + 1 + lowerCasedText.size();
    // Both routes hash the same bytes, so length never changes the result. The 0x1F separator
    // keeps salt "ab" with text "c" apart from salt "a" with text "bc".
    if (size > buffer.size()) return of(std::string(salt) + '\x1F' + std::string(lowerCasedText));
    std::copy(salt.begin(), salt.end(), buffer.begin());
    buffer[salt.size()] = '\x1F';
    std::copy(lowerCasedText.begin(), lowerCasedText.end(),
              buffer.begin() + static_cast<std::ptrdiff_t>(salt.size() + 1));
    return of(std::string_view(buffer.data(), size));
}

namespace {

// Branch-free per character, so that the compiler can decode many characters at once: a store read
// decodes millions of digests.
template <bool upperCaseToo>
std::optional<RAGDigest> decodeHex(std::string_view text) {
    RAGDigest digest;
    if (text.size() != digest.bytes.size() * 2) return std::nullopt;
    std::array<std::uint8_t, 64> nibbles{};
    std::uint8_t invalid = 0;
    for (std::size_t index = 0; index < nibbles.size(); ++index) {
        const auto c = static_cast<std::uint8_t>(text[index]);
        // The cast wraps characters below the base to large values, so one comparison checks both
        // ends of a range: '/' minus '0' gives 255, which is no digit. Setting bit 0x20 turns 'A'
        // (0x41) into 'a' (0x61).
        const auto digit = static_cast<std::uint8_t>(c - '0');
        const auto letter = static_cast<std::uint8_t>((upperCaseToo ? (c | 0x20) : c) - 'a');
        const bool isDigit = digit < 10;
        const bool isLetter = letter < 6;
        nibbles[index] = isDigit ? digit : static_cast<std::uint8_t>(letter + 10);
        invalid |= static_cast<std::uint8_t>(!(isDigit || isLetter));
    }
    if (invalid != 0) return std::nullopt;
    for (std::size_t index = 0; index < digest.bytes.size(); ++index) {
        // High nibble first: "a7" becomes 10 << 4 | 7, or 167.
        digest.bytes[index] = static_cast<std::uint8_t>(nibbles[2 * index] << 4 | nibbles[2 * index + 1]);
    }
    return digest;
}

}  // namespace

std::optional<RAGDigest> RAGDigest::fromHex(std::string_view text) {
    return decodeHex<true>(text);
}

std::optional<RAGDigest> RAGDigest::fromLowercaseHex(std::string_view text) {
    return decodeHex<false>(text);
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
