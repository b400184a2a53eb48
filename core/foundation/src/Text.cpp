/*
 * Provides the Unicode text operations on UTF-8 strings: counting and cutting by grapheme, case
 * mapping, normalization, trimming, splitting, decoding and making control characters visible.
 * Grapheme work goes through one ICU iterator per thread, while scalar work goes through
 * decodeOne(), which gives a length of at least 1 even for bad bytes, so loops built on it move
 * forward. Several functions first test for pure ASCII and then skip ICU. Functions that return
 * string_view pieces point into the caller's text, which must outlive them.
 */
#include "foundation/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tolvarine {

namespace {

// One character break iterator per thread: creating one is costly, and they are not thread-safe.
icu::BreakIterator& characterIterator() {
    // If creation throws, the variable stays uninitialized and the next call on this thread tries
    // again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) throw std::runtime_error("ICU character break iterator unavailable");
        return created;
    }();
    // The whole thread shares this one object, so a visitor must not start another boundary walk
    // while one is running: that would replace the text under the outer loop.
    return *iterator;
}

// Walks grapheme boundaries of UTF-8 text; calls `visit(byteOffset)` for each boundary after the start
// until it returns false.
template <typename Visit>
void forEachBoundary(std::string_view text, Visit visit) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU could not open UTF-8 text");
    auto& iterator = characterIterator();
    iterator.setText(utext, status);
    if (U_FAILURE(status)) {
        utext_close(utext);
        throw std::runtime_error("ICU could not iterate text");
    }
    iterator.first();
    // Boundaries of a UTF-8 UText are byte offsets, so callers can cut the string with them
    // directly. Each one ends a grapheme and the last equals the text size, so there is one visit
    // per grapheme and none for empty text.
    for (int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE; boundary = iterator.next()) {
        if (!visit(static_cast<std::size_t>(boundary))) break;
    }
    // Detach the iterator from the UText before closing it.
    icu::UnicodeString empty;
    iterator.setText(empty);
    utext_close(utext);
}

// Byte length of the UTF-8 sequence that starts with `lead`, or 0 for a byte that cannot start one.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    // Leads above 0xF4 would encode values beyond U+10FFFF.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Valid range of the second byte after a given lead byte (the rest are always 0x80..0xBF).
bool secondByteValid(unsigned char lead, unsigned char second) {
    // A smaller second byte would be an overlong form of a value that fits in two bytes.
    if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
    // A larger second byte would give the surrogates U+D800 to U+DFFF, which are not scalars.
    if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
    // A smaller second byte would be an overlong form of a value that fits in three bytes.
    if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
    // A larger second byte would pass U+10FFFF.
    if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
    return second >= 0x80 && second <= 0xBF;
}

// Decodes one scalar at `i`; returns its length, or the length of the maximal invalid subpart
// (at least 1) with `valid` false.
std::size_t decodeOne(const unsigned char* data, std::size_t size, std::size_t i, char32_t& scalar, bool& valid) {
    const unsigned char lead = data[i];
    const int length = sequenceLength(lead);
    // On failure scalar is left untouched, so callers must look at valid before using it.
    valid = false;
    if (length == 0) return 1;
    if (length == 1) {
        scalar = lead;
        valid = true;
        return 1;
    }
    std::size_t consumed = 1;
    // Keeps the payload bits of the lead: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For E4 BD A0 the value goes 0x4, then 0x13D, then 0x4F60.
    char32_t value = lead & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) {
        // The text ends inside the sequence: E2 82 at the end returns 2, so both bytes count as
        // one error.
        if (i + consumed >= size) return consumed;
        const unsigned char next = data[i + consumed];
        const bool ok = (k == 1) ? secondByteValid(lead, next) : (next >= 0x80 && next <= 0xBF);
        // The offending byte is not consumed, so it is decoded afresh next time: in E2 41 only E2
        // is invalid and 'A' survives.
        if (!ok) return consumed;
        value = (value << 6) | (next & 0x3F);
        ++consumed;
    }
    scalar = value;
    valid = true;
    return consumed;
}

}  // namespace

bool isAscii(std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    // Machine output is mostly ASCII: eight bytes at a time.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // Copying into a word avoids any alignment demand on the text pointer.
        std::memcpy(&word, data + i, sizeof word);
        // The mask picks the top bit of each of the eight bytes, which is set only in non-ASCII
        // bytes.
        if ((word & 0x8080808080808080ULL) != 0) return false;
    }
    for (; i < text.size(); ++i) {
        if (data[i] >= 0x80) return false;
    }
    return true;
}

std::size_t graphemeCount(std::string_view text) {
    if (isAscii(text)) {
        std::size_t count = text.size();
        // CR LF is the only ASCII pair that forms a single grapheme: "a\r\nb" has 4 bytes and
        // counts 3. Writing i + 1 < size rather than size - 1 keeps empty text from wrapping
        // around.
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '\r' && text[i + 1] == '\n') --count;
        }
        return count;
    }
    std::size_t count = 0;
    forEachBoundary(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    if (count == 0) return {};
    if (text.size() <= count) {
        // Every character takes at least one byte, so the whole text fits.
        return std::string(text);
    }
    if (isAscii(text)) {
        std::size_t seen = 0;
        std::size_t i = 0;
        while (i < text.size() && seen < count) {
            // Steps over CR LF as one unit, so the prefix never ends between the two.
            i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            ++seen;
        }
        return std::string(text.substr(0, i));
    }
    std::size_t seen = 0;
    // Stays at the full size if the text has fewer graphemes than asked for.
    std::size_t end = text.size();
    forEachBoundary(text, [&](std::size_t boundary) {
        if (++seen == count) {
            end = boundary;
            return false;
        }
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string graphemeSuffix(std::string_view text, std::size_t count) {
    const std::size_t total = graphemeCount(text);
    if (total <= count) return std::string(text);
    // At least 1 here, because total exceeds count. With 5 graphemes and a count of 2, the third
    // boundary starts the suffix; with a count of 0 the last boundary does, which gives an empty
    // string.
    const std::size_t skip = total - count;
    std::size_t seen = 0;
    std::size_t start = 0;
    forEachBoundary(text, [&](std::size_t boundary) {
        if (++seen == skip) {
            start = boundary;
            return false;
        }
        return true;
    });
    return std::string(text.substr(start));
}

// Passes the graphemes in order until visit returns false. The views point into text and are valid
// only as long as it is.
void forEachGrapheme(std::string_view text, const std::function<bool(std::string_view)>& visit) {
    if (isAscii(text)) {
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            if (!visit(text.substr(i, length))) return;
            i += length;
        }
        return;
    }
    std::size_t start = 0;
    forEachBoundary(text, [&](std::size_t boundary) {
        // The boundary ends the current grapheme and starts the next one.
        const bool more = visit(text.substr(start, boundary - start));
        start = boundary;
        return more;
    });
}

std::string normalizedNFC(std::string_view text) {
    // ASCII text is already in NFC.
    if (isAscii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr) throw std::runtime_error("ICU NFC normalizer unavailable");
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    // A failed normalization falls back to the input unchanged, whereas a missing normalizer
    // throws above.
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

bool isLetterOrNumber(char32_t scalar) {
    const auto codePoint = static_cast<UChar32>(scalar);
    // Any numeric type counts, so characters such as ½ are accepted besides the decimal digits.
    return u_hasBinaryProperty(codePoint, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(codePoint, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool hasWhiteSpaceProperty(char32_t scalar) {
    return u_isUWhiteSpace(static_cast<UChar32>(scalar));
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (auto& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the user's language, for example for the
    // Turkish dotted and dotless i.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string uppercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (auto& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Full case mapping can change the number of characters: "ß" becomes "SS".
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

bool isWhitespaceOrNewline(char32_t scalar) {
    if (scalar >= 0x09 && scalar <= 0x0D) return true;
    if (scalar == 0x20 || scalar == 0x85) return true;
    // The remaining ASCII characters are not white space, which spares them the ICU lookup.
    if (scalar < 0x80) return false;
    const auto type = u_charType(static_cast<UChar32>(scalar));
    // Decided by general category: the no-break space U+00A0 counts, while the zero width space
    // U+200B, a format character, does not.
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmed(std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t scalar = 0;
        bool valid = false;
        const auto length = decodeOne(data, text.size(), start, scalar, valid);
        // An invalid byte is not white space, so trimming stops there and keeps it.
        if (!valid || !isWhitespaceOrNewline(scalar)) break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last scalar.
        std::size_t begin = end - 1;
        while (begin > start && (data[begin] & 0xC0) == 0x80 && end - begin < 4) --begin;
        char32_t scalar = 0;
        bool valid = false;
        const auto length = decodeOne(data, text.size(), begin, scalar, valid);
        // The decoded scalar must reach exactly to end. In "a " followed by a stray 0x80, stepping
        // back lands on the space, whose length of 1 falls short of the 2 bytes covered, so
        // nothing is cut.
        if (!valid || begin + length != end || !isWhitespaceOrNewline(scalar)) break;
        end = begin;
    }
    return std::string(text.substr(start, end - start));
}

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t scalar = 0;
        bool valid = false;
        const auto length = decodeOne(bytes.data(), bytes.size(), i, scalar, valid);
        if (valid) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            // One U+FFFD replaces each invalid run found by decodeOne(): 61 E2 82 62 becomes "a",
            // one replacement character and "b".
            out.append("\xEF\xBF\xBD");
        }
        i += length;
    }
    return out;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    return decodeUtf8Lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool isValidUtf8(std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII, the common case for machine output, are skipped eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            // The word holds a non-ASCII byte somewhere; the single steps below walk up to it.
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i < text.size() && data[i] < 0x80) {
            ++i;
            continue;
        }
        // The eight-byte loop may have used up the text, and decodeOne() must not read past its
        // end.
        if (i >= text.size()) break;
        char32_t scalar = 0;
        bool valid = false;
        i += decodeOne(data, text.size(), i, scalar, valid);
        if (!valid) return false;
    }
    return true;
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        // Counts the bytes that are not continuation bytes, so the result equals the number of
        // scalars only for valid UTF-8.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::u32string toScalars(std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is an upper limit and the string need
    // not grow.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t scalar = 0;
        bool valid = false;
        i += decodeOne(data, text.size(), i, scalar, valid);
        out.push_back(valid ? scalar : U'\uFFFD');
    }
    return out;
}

// The offset must be below text.size(), because the lead byte is read without a check. An invalid
// sequence yields U+FFFD and the length to skip.
std::size_t decodeScalar(std::string_view text, std::size_t offset, char32_t& scalar) {
    bool valid = false;
    const auto length =
        decodeOne(reinterpret_cast<const unsigned char*>(text.data()), text.size(), offset, scalar, valid);
    if (!valid) scalar = U'\uFFFD';
    return length;
}

// Expects a Unicode scalar value, since the branches only look at its size. U+4F60 takes the
// three-byte form: 0xE0 | 0x4, 0x80 | 0x3D and 0x80 | 0x20 give E4 BD A0.
void appendUtf8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string fromScalars(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (auto scalar : scalars) appendUtf8(out, scalar);
    return out;
}

std::vector<std::string_view> splitOnWhitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    // npos means that no piece is open, so runs of white space and white space at either end
    // produce no empty pieces.
    std::size_t pieceStart = std::string_view::npos;
    while (i < text.size()) {
        char32_t scalar = 0;
        bool valid = false;
        const auto length = decodeOne(data, text.size(), i, scalar, valid);
        const bool space = valid && isWhitespaceOrNewline(scalar);
        if (space) {
            if (pieceStart != std::string_view::npos) {
                pieces.push_back(text.substr(pieceStart, i - pieceStart));
                pieceStart = std::string_view::npos;
            }
        } else if (pieceStart == std::string_view::npos) {
            pieceStart = i;
        }
        i += length;
    }
    // Text that does not end in white space still has its last piece open.
    if (pieceStart != std::string_view::npos) pieces.push_back(text.substr(pieceStart));
    return pieces;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    // An empty separator would match at begin again and again without moving forward, so the loop
    // would not end.
    if (separator.empty()) return {text};
    std::size_t begin = 0;
    for (std::size_t found = text.find(separator); found != std::string_view::npos;
         found = text.find(separator, begin)) {
        pieces.push_back(text.substr(begin, found - begin));
        begin = found + separator.size();
    }
    // The rest is added even when empty: "a,,b" gives "a", "" and "b", "a," gives "a" and "", and
    // empty text gives one empty piece.
    pieces.push_back(text.substr(begin));
    return pieces;
}

std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern would match forever without advancing.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t begin = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, begin)) {
        out.append(text.substr(begin, found - begin));
        out.append(to);
        // The search resumes after the match in the source, so inserted text is not searched
        // again: replacing "aa" by "a" in "aaa" gives "aa".
        begin = found + from.size();
    }
    out.append(text.substr(begin));
    return out;
}

// Covers the C0 controls, DEL, the C1 controls and the bidirectional marks, embeddings, overrides
// and isolates, which can change the order in which text is displayed.
bool isHiddenControl(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x061C || scalar == 0x200E ||
           scalar == 0x200F || (scalar >= 0x202A && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
}

std::string withVisibleControls(std::string_view text, bool keepLineBreaks) {
    // Every hidden control starts with one of these bytes (a C0 control or DEL itself, or the lead byte of
    // U+0080 to U+009F, U+061C or U+2000 to U+2FFF): most texts have none and are copied as they are.
    const auto mayHide = [](char byte) {
        const auto value = static_cast<unsigned char>(byte);
        return value < 0x20 || value == 0x7F || value == 0xC2 || value == 0xD8 || value == 0xE2;
    };
    if (std::none_of(text.begin(), text.end(), mayHide)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t at = 0; at < text.size();) {
        char32_t scalar = 0;
        const auto length = decodeScalar(text, at, scalar);
        // Tab is treated like a line break here. A CR qualifies only before LF or at the end of
        // the text; elsewhere it is shown as <U+000D> even when line breaks are kept.
        const bool lineBreak =
            scalar == U'\n' || scalar == U'\t' || (scalar == U'\r' && (at + 1 == text.size() || text[at + 1] == '\n'));
        if (isHiddenControl(scalar) && !(keepLineBreaks && lineBreak)) {
            constexpr std::string_view digits = "0123456789ABCDEF";
            out += "<U+";
            // Four digits are enough because the hidden controls all lie below U+10000: U+202E
            // yields 2, 0, 2 and E.
            for (int shift = 12; shift >= 0; shift -= 4) out += digits[(scalar >> shift) & 0xF];
            out += '>';
        } else {
            // Copies the source bytes rather than the decoded scalar, so invalid sequences pass
            // through unchanged.
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::vector<std::string_view> nonEmptyLinePieces(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Closes the line that ends at end and starts the next one at next. Empty lines are dropped,
    // so CR LF makes two cuts but adds one line at most; a line of spaces is kept.
    const auto cut = [&](std::size_t end, std::size_t next) {
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = next;
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // LF, VT, FF and CR. Comparing single bytes works because UTF-8 uses no ASCII byte inside
        // a longer sequence.
        if (byte >= 0x0A && byte <= 0x0D) {
            cut(at, at + 1);
            // The two-byte NEL, U+0085.
            ++at;
        } else if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
            cut(at, at + 2);
            // The three-byte line and paragraph separators, U+2028 and U+2029.
            at += 2;
        } else if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
            cut(at, at + 3);
            at += 3;
        } else {
            ++at;
        }
    }
    // Adds the last line when the text does not end in a break.
    cut(text.size(), text.size());
    return lines;
}

}  // namespace tolvarine
