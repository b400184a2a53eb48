// A SHA-256 digest of the project index held as its 32 bytes.
//
// The index holds millions of hashes and salted digests (chunk ids, content fingerprints, term,
// symbol and import digests). In memory each is this fixed-size value: half the bytes of its hex
// text and no heap allocation, compared and hashed as plain bytes. The lowercase hex text (64 digits)
// is written only where a digest leaves memory: the JSON forms and the store's tables. Ordering the
// bytes orders the hex texts exactly alike, so lists sorted here are sorted as their stored text.
#pragma once

#include "foundation/Crypto.hpp"
#include "foundation/Json.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvarine {

struct RAGDigest {
    Sha256Digest bytes{};

    /// The SHA-256 of the bytes exactly as given (no trimming, no line-end normalisation).
    static RAGDigest of(std::span<const std::uint8_t> data);
    static RAGDigest of(std::string_view text);

    /// The salted digest of a term, symbol or import target: the SHA-256 of the salt, the unit
    /// separator U+001F and the lower-cased (root locale) text. The text is not trimmed.
    static RAGDigest salted(std::string_view salt, std::string_view text);
    /// `salted` for text that is lower-case already (the tokenizer's terms), without lower-casing it again.
    static RAGDigest saltedLowerCased(std::string_view salt, std::string_view lowerCasedText);

    /// Exactly 64 hexadecimal digits (either case); nothing for any other text.
    static std::optional<RAGDigest> fromHex(std::string_view text);
    /// Exactly 64 lowercase hexadecimal digits, the one form `hex` writes; nothing for any other text.
    static std::optional<RAGDigest> fromLowercaseHex(std::string_view text);

    /// 64 lowercase hexadecimal digits, two per byte.
    std::string hex() const;

    friend bool operator==(const RAGDigest&, const RAGDigest&) = default;
    friend auto operator<=>(const RAGDigest&, const RAGDigest&) = default;
};

/// Written as its lowercase hex text; reading refuses anything but 64 hexadecimal digits.
template <>
struct JsonCodec<RAGDigest> {
    static Json encode(const RAGDigest& value) { return value.hex(); }
    static RAGDigest decode(const Json& value);
};

}  // namespace tolvarine

template <>
struct std::hash<tolvarine::RAGDigest> {
    /// The first bytes of a SHA-256 digest are already uniformly spread.
    std::size_t operator()(const tolvarine::RAGDigest& digest) const noexcept {
        std::size_t value = 0;
        std::memcpy(&value, digest.bytes.data(), sizeof value);
        return value;
    }
};
