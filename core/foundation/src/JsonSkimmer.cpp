/*
 * Walks a JSON text once from front to back without building a tree, and gives up at the first
 * thing it cannot settle surely. A caller enters an object, asks nextKey for each member and must
 * consume that member's value, through stringValue, skipValue or enterObject, before asking again.
 * The steps share m_at, m_depth and m_sure; once m_sure is false, peek yields 0 and later steps
 * give up too. Because nextKey answers nothing both at a closing brace and on giving up, atEnd is
 * needed to tell a complete reading from an abandoned one.
 */
#include "foundation/JsonSkimmer.hpp"

#include "foundation/Text.hpp"

#include <cstring>

namespace tolvarine {
namespace {

// Integers with more digits may not fit the full parser's number types; it decides about them.
constexpr std::size_t maximumIntegerDigits = 18;

}  // namespace

// nextKey returns views into this text, so its bytes must outlive them.
JsonSkimmer::JsonSkimmer(std::string_view text) : m_text(text) {
    // Bytes outside ASCII are only sound inside strings and only as valid UTF-8, which the full parser
    // checks character by character; checking the whole text once covers every string.
    if (!isValidUtf8(text)) m_sure = false;
}

// Returns false so that a bool method can give up and answer in one statement. No step here sets
// m_sure back to true.
bool JsonSkimmer::giveUp() {
    m_sure = false;
    return false;
}

void JsonSkimmer::skipWhitespace() {
    while (m_at < m_text.size()) {
        const char c = m_text[m_at];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++m_at;
    }
}

// The next character after whitespace, left unconsumed, or 0 at the end of the text and after
// giving up. Callers compare it with the character they need, which 0 never equals.
char JsonSkimmer::peek() {
    if (!m_sure) return 0;
    skipWhitespace();
    return m_at < m_text.size() ? m_text[m_at] : 0;
}

// Deeper documents are left to the full parser, which enforces its own limit.
bool JsonSkimmer::enterObject() {
    if (peek() != '{') return giveUp();
    if (m_depth >= maximumDepth) return giveUp();
    ++m_at;
    // The depth goes up before it serves as index, so slots 1 to maximumDepth are used and depth 0
    // means outside every container.
    m_awaitsFirstMember[++m_depth] = true;
    return true;
}

std::optional<std::string_view> JsonSkimmer::nextKey() {
    char c = peek();
    if (!m_sure || m_depth == 0) {
        giveUp();
        return std::nullopt;
    }
    // A closing brace is accepted only before a comma has been consumed. In {"a":1,} the second
    // peek below yields the brace where a quote must stand, so the trailing comma is refused.
    if (c == '}') {
        ++m_at;
        --m_depth;
        return std::nullopt;
    }
    if (!m_awaitsFirstMember[m_depth]) {
        if (c != ',') {
            giveUp();
            return std::nullopt;
        }
        ++m_at;
        c = peek();
    }
    m_awaitsFirstMember[m_depth] = false;
    if (c != '"') {
        giveUp();
        return std::nullopt;
    }
    const std::size_t start = m_at + 1;
    std::size_t end = start;
    while (end < m_text.size() && m_text[end] != '"') {
        const auto byte = static_cast<unsigned char>(m_text[end]);
        // The key is handed out as a view of the raw text, so a key with an escape, which would
        // need decoding, is given up.
        if (byte == '\\' || byte < 0x20) {
            giveUp();
            return std::nullopt;
        }
        ++end;
    }
    if (end >= m_text.size()) {
        giveUp();
        return std::nullopt;
    }
    m_at = end + 1;
    if (peek() != ':') {
        giveUp();
        return std::nullopt;
    }
    ++m_at;
    return m_text.substr(start, end - start);
}

// Every break out of the outer loop ends at the giveUp after it, so a partly decoded value is
// never returned.
std::optional<std::string> JsonSkimmer::stringValue() {
    if (peek() != '"') {
        giveUp();
        return std::nullopt;
    }
    ++m_at;
    std::string value;
    while (m_at < m_text.size()) {
        // Plain runs are copied whole.
        std::size_t run = m_at;
        while (run < m_text.size()) {
            const auto byte = static_cast<unsigned char>(m_text[run]);
            if (byte == '"' || byte == '\\' || byte < 0x20) break;
            ++run;
        }
        value.append(m_text.data() + m_at, run - m_at);
        m_at = run;
        if (m_at >= m_text.size()) break;
        const char c = m_text[m_at];
        if (c == '"') {
            ++m_at;
            return value;
        }
        if (c != '\\' || m_at + 1 >= m_text.size()) break;  // A control character, or a cut escape.
        const char escaped = m_text[m_at + 1];
        m_at += 2;
        switch (escaped) {
            case '"':
            case '\\':
            case '/':
                value.push_back(escaped);
                continue;
            case 'b':
                value.push_back('\b');
                continue;
            case 'f':
                value.push_back('\f');
                continue;
            case 'n':
                value.push_back('\n');
                continue;
            case 'r':
                value.push_back('\r');
                continue;
            case 't':
                value.push_back('\t');
                continue;
            // This break leaves only the switch, and the code below decodes the four digits; the
            // later breaks leave the loop and so give up.
            case 'u':
                break;
            default:
                giveUp();
                return std::nullopt;
        }
        const auto readHex = [&]() -> int {
            if (m_at + 4 > m_text.size()) return -1;
            int code = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const int digit = hexDigitValue(m_text[m_at + k]);
                if (digit < 0) return -1;
                code = code * 16 + digit;
            }
            m_at += 4;
            return code;
        };
        int code = readHex();
        // A low surrogate cannot come first, and a high one must be followed directly by a second
        // escape holding a low one.
        if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) break;
        char32_t scalar = static_cast<char32_t>(code);
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (m_at + 2 > m_text.size() || m_text[m_at] != '\\' || m_text[m_at + 1] != 'u') break;
            m_at += 2;
            const int low = readHex();
            if (low < 0xDC00 || low > 0xDFFF) break;
            // Each half carries ten bits. For D83D and DE00, 0x3D shifted by ten is 0xF400 and the
            // low part is 0x200, which with 0x10000 gives 0x1F600.
            scalar = 0x10000 + ((static_cast<char32_t>(code) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        }
        appendUtf8(value, scalar);
    }
    giveUp();
    return std::nullopt;
}

void JsonSkimmer::skipString() {
    // Decoding and dropping keeps one copy of the escape rules.
    stringValue();
}

// Expects m_at on the first character, where the peek in skipValue left it. What follows the
// number is not checked here: in 12x the next peek meets the x where a comma or a closing bracket
// must stand.
void JsonSkimmer::skipNumber() {
    std::size_t at = m_at;
    if (at < m_text.size() && m_text[at] == '-') ++at;
    const std::size_t digitsStart = at;
    while (at < m_text.size() && isAsciiDigit(m_text[at])) ++at;
    const std::size_t digits = at - digitsStart;
    // JSON allows no leading zero, so 0 and -0 pass while 01 is given up.
    if (digits == 0 || digits > maximumIntegerDigits || (digits > 1 && m_text[digitsStart] == '0')) {
        giveUp();
        return;
    }
    if (at < m_text.size() && m_text[at] == '.') {
        const std::size_t fractionStart = ++at;
        while (at < m_text.size() && isAsciiDigit(m_text[at])) ++at;
        if (at == fractionStart) {
            giveUp();
            return;
        }
    }
    // An exponent may take a number beyond what the full parser represents: left to it.
    if (at < m_text.size() && (m_text[at] == 'e' || m_text[at] == 'E')) {
        giveUp();
        return;
    }
    m_at = at;
}

void JsonSkimmer::skipLiteral(std::string_view literal) {
    if (m_text.substr(m_at, literal.size()) != literal) {
        giveUp();
        return;
    }
    m_at += literal.size();
}

// Recurses through skipValue for nested values; the depth limit checked for both kinds of
// container also bounds the call stack. An array takes a level without setting its
// m_awaitsFirstMember slot, which is harmless because enterObject sets the slot before nextKey
// reads it.
void JsonSkimmer::skipContainer(char open) {
    if (open == '{') {
        if (!enterObject()) return;
        while (nextKey()) skipValue();
        return;
    }
    if (m_depth >= maximumDepth) {
        giveUp();
        return;
    }
    ++m_depth;
    ++m_at;
    // The empty array is settled before the loop, so that inside it a bracket directly after a
    // comma, as in [1,], reaches skipValue and is given up.
    if (peek() == ']') {
        ++m_at;
        --m_depth;
        return;
    }
    while (m_sure) {
        skipValue();
        const char c = peek();
        if (c == ']') {
            ++m_at;
            --m_depth;
            return;
        }
        if (c != ',') {
            giveUp();
            return;
        }
        ++m_at;
    }
}

void JsonSkimmer::skipValue() {
    const char c = peek();
    if (!m_sure) return;
    switch (c) {
        case '{':
        case '[':
            skipContainer(c);
            return;
        case '"':
            skipString();
            return;
        case 't':
            skipLiteral("true");
            return;
        case 'f':
            skipLiteral("false");
            return;
        case 'n':
            skipLiteral("null");
            return;
        default:
            if (c == '-' || isAsciiDigit(c)) {
                skipNumber();
                return;
            }
            giveUp();
    }
}

// Trailing text after the value, such as a second document, makes this false, as does having given
// up at any earlier step.
bool JsonSkimmer::atEnd() {
    if (!m_sure) return false;
    skipWhitespace();
    return m_at == m_text.size();
}

}  // namespace tolvarine
