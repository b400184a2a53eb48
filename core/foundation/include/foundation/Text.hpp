// UTF-8 text helpers: user-perceived characters, Unicode lower-casing, trimming, lossy decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);

/// The first `count` user-perceived characters; the whole text when it has no more than that.
std::string graphemePrefix(std::string_view text, std::size_t count);

/// The last `count` user-perceived characters; the whole text when it has no more than that.
std::string graphemeSuffix(std::string_view text, std::size_t count);

/// Calls `visit` with each user-perceived character in order until it returns false.
void forEachGrapheme(std::string_view text, const std::function<bool(std::string_view)>& visit);

/// Canonically composed (NFC) form of the text.
std::string normalizedNFC(std::string_view text);

/// The Unicode White_Space property (wider than the whitespace-and-newline set: it has no U+200B-like
/// format characters but does include every separator and the ASCII controls 9-13).
bool hasWhiteSpaceProperty(char32_t scalar);

/// A Unicode letter (the Alphabetic property) or a character with a numeric value (digits among them).
bool isLetterOrNumber(char32_t scalar);

/// Locale-independent Unicode lower-casing (root locale).
std::string lowercased(std::string_view text);

/// Locale-independent Unicode upper-casing (root locale).
std::string uppercased(std::string_view text);

/// True for the whitespace-and-newline set: Unicode separators (Zs, Zl, Zp), U+0009..U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);

/// The text without leading and trailing characters of the whitespace-and-newline set.
std::string trimmed(std::string_view text);

/// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes);
std::string decodeUtf8Lossy(std::string_view bytes);

bool isValidUtf8(std::string_view text);

/// True when every byte is below 0x80.
bool isAscii(std::string_view text);
constexpr bool isAsciiByte(char byte) {
    return static_cast<unsigned char>(byte) < 0x80;
}

constexpr bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

/// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Number of Unicode scalar values of valid UTF-8 text.
std::size_t scalarCount(std::string_view text);

/// Decodes valid UTF-8 into scalars (invalid sequences become U+FFFD).
std::u32string toScalars(std::string_view text);
/// Decodes the scalar that starts at byte `offset` (below the text's size) and returns its length in
/// bytes. An invalid sequence gives U+FFFD and the length of its maximal invalid part (at least 1), as
/// toScalars does, so a walk by these lengths sees the same scalars.
std::size_t decodeScalar(std::string_view text, std::size_t offset, char32_t& scalar);
std::string fromScalars(std::u32string_view scalars);
void appendUtf8(std::string& out, char32_t scalar);

/// Pieces of the text between runs of the whitespace-and-newline set; no empty pieces.
std::vector<std::string_view> splitOnWhitespace(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);

std::string join(const std::vector<std::string>& parts, std::string_view separator);

/// The pieces between every occurrence of a non-empty separator, empty pieces kept: "a / b / " split at
/// " / " gives "a", "b" and "".
std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator);

/// The text with every occurrence of a non-empty `from` replaced by `to`, left to right, without
/// looking again at what was put in.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to);

/// True for a character that hides or reorders the text around it when shown: the C0 and C1 controls and
/// DEL, and the bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
/// U+2069).
bool isHiddenControl(char32_t scalar);

/// The text with every hidden control written out visibly as "<U+XXXX>" (four upper-case hexadecimal
/// digits), so that a name or an output cannot disguise itself or what follows it; with
/// `keepLineBreaks`, line feeds, tabs and a carriage return that ends a line (before a line feed or at the
/// end) stay as they are, for text shown on several lines or a line of it. Every other character, and every byte that
/// is not valid UTF-8, is kept.
std::string withVisibleControls(std::string_view text, bool keepLineBreaks = true);

/// The non-empty pieces between newline characters: line feed, vertical tab, form feed, carriage return
/// (a carriage return and line feed count once), next line U+0085, line and paragraph separators U+2028
/// and U+2029, the way readers of git's output split it. The pieces are not trimmed.
std::vector<std::string_view> nonEmptyLinePieces(std::string_view text);

}  // namespace tolvarine
