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

std::optional<RAGDigest> RAGDigest::fromHex(std::string_view text) {
    RAGDigest digest;
    if (text.size() != digest.bytes.size() * 2) return std::nullopt;
    for (std::size_t index = 0; index < digest.bytes.size(); ++index) {
        const int high = hexDigitValue(text[2 * index]);
        const int low = hexDigitValue(text[2 * index + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest.bytes[index] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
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
