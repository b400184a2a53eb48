// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks) for keys and sealed payloads.
#pragma once

#include "foundation/Crypto.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvarine {

/// The standard alphabet with padding and without line breaks.
std::string base64Encode(std::span<const std::uint8_t> data);

/// Strict decoding: the length is a multiple of four, every character is of the standard alphabet,
/// "=" appears only as one or two final padding characters, and the bits the padding leaves over are
/// zero (so each byte sequence has exactly one text). White space, line breaks, the URL-safe alphabet
/// and unpadded text give nothing.
std::optional<Bytes> base64DecodeStrict(std::string_view text);

/// Loose decoding, to tell what a text holds: the whole bytes that the characters of the standard
/// alphabet give up to the first other character (padding among them); bits left over are dropped.
Bytes base64DecodeLoose(std::string_view text);

}  // namespace tolvarine
