#include "foundation/SecretRedactor.hpp"

#include "foundation/Base64.hpp"
#include "foundation/Text.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <optional>
#include <string>

namespace tolvarine {

namespace {

struct PatternSpec {
    std::string source;
    // A match must contain one of these literals (lower-case for case-insensitive patterns). Texts
    // without any of them skip the pattern, which keeps the common secret-free text cheap.
    std::vector<std::string_view> anchors;
    bool caseInsensitive = false;
    // The capture group that holds the secret, which alone is replaced: the rest of the match (a URL's
    // scheme, user and host, a key's name) stays readable. 0 replaces the whole match.
    int secretGroup = 0;
    // Where a match is a secret only by what it holds: nothing, or a test the match must pass.
    bool (*accepts)(const icu::RegexMatcher&) = nullptr;
    // Characters one of which every match holds besides an anchor, or nothing: a line without any of them
    // skips the pattern.
    std::string_view alsoHoldsOneOf = {};
};

bool namesCredential(const icu::RegexMatcher& match);
bool holdsBasicCredentials(const icu::RegexMatcher& match);

// A private-key block, case-sensitive whatever the flags around it. Output is often cut before it is
// redacted, so a begin marker without its end marker takes the rest of the text with it.
constexpr std::string_view privateKeyBlock = R"((?s-i:-----BEGIN (?:RSA |EC |OPENSSH |ENCRYPTED )?PRIVATE KEY-----.*?)"
                                             R"((?:-----END (?:RSA |EC |OPENSSH |ENCRYPTED )?PRIVATE KEY-----|\z)))";

// The value of a credential assignment, an optional quote on either side. A bearer credential or a
// private-key block is taken whole: a value that stopped at the first white space would leave the
// token after "Bearer", or the key after its begin marker, for no later pattern to find.
std::string assignedValue() {
    return R"(["']?(?:bearer\s+[^"'\s]+|)" + std::string(privateKeyBlock) + R"(|[^"'\s]+)["']?)";
}

// Text inside a JSON string holds its line breaks, tabs and quotes as "\n", "\r", "\t" and "\"": the
// patterns after the six take such an escape for the character it stands for, where it ends a key, a value
// or a line. They begin with a literal where they can, which the search skips to quickly; a word boundary
// is then a look back, in which a letter after a backslash is an escape and no part of the word.

// Applied in this order; the output of one is the input of the next. A pattern that asks for a number of
// characters after its prefix has a counterpart in `unfinishedTokens` below, and one that needs a later
// character to tell a secret from other text, in `unfinishedSecretStart`.
constexpr std::size_t patternCount = 11;
// The patterns from this one on never match across a line break, and run only over the lines that hold one
// of their anchors: a large text with a few candidate lines pays for those, not for every position.
constexpr std::size_t firstLinePattern = 6;
const std::array<PatternSpec, patternCount> patternSpecs{{
    // A credential assignment; the key may be quoted, as in JSON or a Python dict.
    {R"((?i)(?:api[_-]?key|token|secret|password)["']?\s*[:=]\s*)" + assignedValue(),
     {"apikey", "api_key", "api-key", "token", "secret", "password"},
     true},
    // A model vendor's secret API key. Nothing alphanumeric may stand right before the prefix, so
    // ordinary words ending in "sk-" are left alone.
    {R"((?<![A-Za-z0-9])sk-[A-Za-z0-9_\-]{20,})", {"sk-"}, false},
    // A bearer credential.
    {R"((?i)bearer\s+[A-Za-z0-9_\-.]{20,})", {"bearer"}, true},
    // Vendor access tokens: GitHub classic and fine-grained, GitLab, Slack, Google API keys, AWS key ids.
    {R"((?i)\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_\-]{20,}|xox[baprs]-[A-Za-z0-9\-]{10,}|AIza[A-Za-z0-9_\-]{30,}|AKIA[A-Za-z0-9]{16})\b)",
     {"ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_", "glpat-", "xoxb-", "xoxa-", "xoxp-", "xoxr-", "xoxs-",
      "aiza", "akia"},
     true},
    // A JSON Web Token.
    {R"(\beyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\b)", {"eyJ"}, false},
    // A private-key block.
    {std::string(privateKeyBlock), {"-----BEGIN "}, false},
    // A password in a URL's user part, whatever the scheme: scheme, user and host stay. A password may
    // hold an unescaped "@": the user part ends at the last one of the authority. The match begins at
    // "://", which the search finds fast, and looks back for the scheme.
    {R"(://(?<=[A-Za-z0-9+.\-]://)[^\s/?#@:"'<>\[\]]*:([^\s/?#"'<>]+)@)", {"://"}, false, 1, nullptr, "@"},
    // The value of a key one of whose words is a credential word ("AWS_SECRET_ACCESS_KEY",
    // "db_password_prod", "secretAccessKey"); the key's name stays. A quoted value goes to its closing
    // quote, spaces and all. The match begins at the credential word, which lets the search skip to
    // where one stands; `namesCredential` takes the whole key, the characters before it included, and
    // tells its words apart ("max_tokens" is no such key).
    {R"((?i)(?:api[_.\-]?key|token|secret|passw(?:or)?d|passphrase)[A-Za-z0-9_.\-]*)"
     R"((?:\\?["'])?[ \t]*(?:=(?![=>~])|:=?(?![:=]))[ \t]*(?:\\?["'])?)"
     R"(((?<=")(?:[^"\\\r\n]|\\(?!(?-i:["nrt])))+|(?<=')(?:[^'\\\r\n]|\\(?!(?-i:['nrt])))+|)"
     R"((?:[^"'\s\\]|\\(?!(?-i:[nrt"'])))+))",
     {"apikey", "api_key", "api-key", "api.key", "token", "secret", "password", "passwd", "passphrase"},
     true,
     1,
     namesCredential,
     ":="},
    // A netrc entry's password, separated by white space: after "machine" and its host among the entry's
    // other pairs, or on a line of its own (a line of a patch keeps its "+" or "-").
    {R"(machine(?<!(?<!\\)[A-Za-z0-9_]machine)[ \t]+\S+[ \t]+(?:\S+[ \t]+\S+[ \t]+)*?password[ \t]+((?:[^\s\\]|\\(?![nrt"]))+))",
     {"machine"},
     false,
     1},
    {R"((?m)(?:^|(?<=\\n))[+\-]?[ \t]*password[ \t]+(?=(?:[^\s\\]|\\(?![nrt"]))+(?:[ \t]*$|\\[nr])))"
     R"(((?:[^\s\\]|\\(?![nrt"]))+))",
     {"password"},
     false,
     1},
    // HTTP basic credentials in base64, after "Basic" or as the value of an "auth" key (a container
    // registry's config.json, an .npmrc): only base64 that decodes to a user and a password.
    {R"((?i)(?:auth(?<!(?<!\\)[A-Za-z0-9]auth)(?:\\?["'])?[ \t]*[:=][ \t]*(?:\\?["'])?|)"
     R"(basic(?<!(?<!\\)[A-Za-z0-9_]basic)[ \t]+)([A-Za-z0-9+/]{4,}={0,2})(?![A-Za-z0-9+/=]))",
     {"auth", "basic"},
     true,
     1,
     holdsBasicCredentials},
}};

// Characters whose case folding yields ASCII letters (long s, Kelvin sign, dotted capital I, sharp s):
// with any of them present, case-insensitive patterns cannot be skipped by a plain literal search.
bool hasAsciiFoldingCharacters(std::string_view text) {
    for (std::string_view sequence : {"\xC5\xBF", "\xE2\x84\xAA", "\xC4\xB0", "\xC3\x9F", "\xE1\xBA\x9E"}) {
        if (text.find(sequence) != std::string_view::npos) return true;
    }
    return false;
}

constexpr char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Anchors grouped by their lower-cased first byte, for one pass over the text.
struct AnchorIndex {
    struct Entry {
        std::size_t spec;
        std::string_view anchor;
        bool caseInsensitive;
    };
    std::array<std::vector<Entry>, 256> byFirstByte;
    // Lower-cased first two bytes of every anchor, a bit each: most positions are ruled out by one lookup.
    std::array<std::uint64_t, (1 << 16) / 64> leadingPairs{};

    bool hasLeadingPair(unsigned first, unsigned second) const {
        const unsigned pair = first << 8 | second;
        return (leadingPairs[pair >> 6] >> (pair & 63) & 1) != 0;
    }

    AnchorIndex() {
        for (std::size_t index = 0; index < patternSpecs.size(); ++index) {
            for (auto anchor : patternSpecs[index].anchors) {
                assert(anchor.size() <= SecretRedactor::longestLiteral);
                const auto first = static_cast<unsigned char>(asciiLower(anchor[0]));
                const auto second = static_cast<unsigned char>(asciiLower(anchor[1]));
                byFirstByte[first].push_back({index, anchor, patternSpecs[index].caseInsensitive});
                const unsigned pair = first << 8 | second;
                leadingPairs[pair >> 6] |= std::uint64_t{1} << (pair & 63);
            }
        }
    }
};

bool anchorAt(std::string_view text, std::size_t position, const AnchorIndex::Entry& entry) {
    if (text.size() - position < entry.anchor.size()) return false;
    for (std::size_t k = 0; k < entry.anchor.size(); ++k) {
        const char c = text[position + k];
        if ((entry.caseInsensitive ? asciiLower(c) : c) != entry.anchor[k]) return false;
    }
    return true;
}

// Which patterns from `firstSpec` on could match the text at all: those with an anchor in it, and every
// case-insensitive one when a character that folds to ASCII letters is present.
std::array<bool, patternCount> candidatePatterns(std::string_view text, std::size_t firstSpec = 0) {
    static const AnchorIndex index;
    std::array<bool, patternCount> candidates{};
    std::size_t remaining = patternSpecs.size() - firstSpec;
    if (hasAsciiFoldingCharacters(text)) {
        for (std::size_t spec = firstSpec; spec < patternSpecs.size(); ++spec) {
            if (patternSpecs[spec].caseInsensitive) {
                candidates[spec] = true;
                --remaining;
            }
        }
    }
    // Lower-cases an ASCII letter with one table lookup instead of two comparisons.
    static constexpr auto lower = [] {
        std::array<unsigned char, 256> table{};
        for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(asciiLower(static_cast<char>(c)));
        return table;
    }();
    for (std::size_t position = 0; position + 1 < text.size() && remaining > 0; ++position) {
        const unsigned first = lower[static_cast<unsigned char>(text[position])];
        const unsigned second = lower[static_cast<unsigned char>(text[position + 1])];
        if (!index.hasLeadingPair(first, second)) continue;
        const auto& entries = index.byFirstByte[first];
        for (const auto& entry : entries) {
            if (entry.spec >= firstSpec && !candidates[entry.spec] && anchorAt(text, position, entry)) {
                candidates[entry.spec] = true;
                --remaining;
            }
        }
    }
    return candidates;
}

// The text in both forms the redaction needs: UTF-8 for the anchor scan, UTF-16 for ICU (made only
// when a pattern has to run).
class WorkingText {
public:
    WorkingText(std::string_view text, std::array<bool, patternCount> candidates)
        : m_utf8(text), m_candidates(candidates) {}

    bool mayMatch(std::size_t spec) const { return m_candidates[spec]; }

    icu::UnicodeString& utf16() {
        if (!m_utf16) {
            m_utf16 =
                icu::UnicodeString::fromUTF8(icu::StringPiece(m_utf8.data(), static_cast<int32_t>(m_utf8.size())));
        }
        return *m_utf16;
    }

    void utf16Changed() {
        m_utf8.clear();
        m_utf16->toUTF8String(m_utf8);
        m_candidates = candidatePatterns(m_utf8);
    }

    const std::string& utf8() const { return m_utf8; }

private:
    std::string m_utf8;
    std::array<bool, patternCount> m_candidates;
    std::optional<icu::UnicodeString> m_utf16;
};

// One compiled pattern per spec; null where a pattern failed to compile (it is then skipped).
using PatternList = std::vector<std::unique_ptr<icu::RegexPattern>>;

// Compiled once for the process; a RegexPattern may hand out matchers to several threads at once.
const PatternList& compiledPatterns() {
    static const PatternList patterns = [] {
        PatternList compiled;
        for (const auto& spec : patternSpecs) {
            const std::string_view source = spec.source;
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError{};
            std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
                icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<int32_t>(source.size()))), 0,
                parseError, status));
            // Skipped in a release build; every pattern above compiles.
            assert(U_SUCCESS(status));
            if (U_FAILURE(status)) pattern.reset();
            compiled.push_back(std::move(pattern));
        }
        return compiled;
    }();
    return patterns;
}

// Replaces the secret of every accepted match with the marker; returns whether anything was replaced.
bool replaceAll(const icu::RegexPattern& pattern, const PatternSpec& spec, icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher) return false;
    static const icu::UnicodeString replacement(u"[REDACTED]");
    icu::UnicodeString out;
    int32_t copiedUpTo = 0;
    bool matched = false;
    while (matcher->find(status) && U_SUCCESS(status)) {
        if (spec.accepts != nullptr && !spec.accepts(*matcher)) continue;
        const int32_t start = matcher->start(spec.secretGroup, status);
        const int32_t end = matcher->end(spec.secretGroup, status);
        if (U_FAILURE(status) || start < 0) break;
        out.append(text, copiedUpTo, start - copiedUpTo);
        out.append(replacement);
        copiedUpTo = end;
        matched = true;
    }
    if (!matched) return false;
    out.append(text, copiedUpTo, text.length() - copiedUpTo);
    text = std::move(out);
    return true;
}

// Applies the patterns that keep within a line to the lines of `text` that hold one of their anchors;
// whether anything changed. Candidate lines less than `blockGap` bytes apart are searched together: text
// dense with them pays for one conversion and one search a block, sparse text only for its candidate
// lines. Only a changed block is written anew.
bool redactLines(std::string& text, const PatternList& patterns) {
    constexpr std::size_t blockGap = 256;
    std::string out;
    std::size_t copiedUpTo = 0;
    bool changed = false;
    std::optional<std::size_t> blockStart;
    std::size_t blockEnd = 0;
    std::array<bool, patternCount> blockCandidates{};
    const auto searchBlock = [&] {
        const std::string_view block(text.data() + *blockStart, blockEnd - *blockStart);
        auto utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(block.data(), static_cast<int32_t>(block.size())));
        bool blockChanged = false;
        for (std::size_t index = firstLinePattern; index < patternCount; ++index) {
            if (patterns[index] && blockCandidates[index])
                blockChanged = replaceAll(*patterns[index], patternSpecs[index], utf16) || blockChanged;
        }
        if (!blockChanged) return;
        out.append(text, copiedUpTo, *blockStart - copiedUpTo);
        utf16.toUTF8String(out);
        copiedUpTo = blockEnd;
        changed = true;
    };
    for (std::size_t start = 0; start < text.size();) {
        const auto newline = text.find('\n', start);
        const std::size_t end = newline == std::string::npos ? text.size() : newline;
        const std::string_view line(text.data() + start, end - start);
        // Only the line patterns run here: the whole text's scan has settled the others.
        auto candidates = candidatePatterns(line, firstLinePattern);
        bool candidate = false;
        for (std::size_t index = firstLinePattern; index < patternCount; ++index) {
            const auto oneOf = patternSpecs[index].alsoHoldsOneOf;
            candidates[index] = candidates[index] && (oneOf.empty() || line.find_first_of(oneOf) != std::string::npos);
            candidate = candidate || candidates[index];
        }
        if (candidate) {
            if (blockStart && start - blockEnd > blockGap) {
                searchBlock();
                blockStart.reset();
            }
            if (!blockStart) {
                blockStart = start;
                blockCandidates = {};
            }
            blockEnd = end;
            for (std::size_t index = firstLinePattern; index < patternCount; ++index)
                blockCandidates[index] = blockCandidates[index] || candidates[index];
        }
        start = end + 1;
    }
    if (blockStart) searchBlock();
    if (!changed) return false;
    out.append(text, copiedUpTo);
    text = std::move(out);
    return true;
}

// ---- what a match must hold ------------------------------------------------------------------------------

bool isAsciiLetterOrDigit(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiWordCharacter(char c) {
    return isAsciiLetterOrDigit(c) || c == '_';
}

// Every character a key, a token, a bearer credential or a JSON Web Token may hold; also an assigned
// key's name.
bool isTokenCharacter(char c) {
    return isAsciiWordCharacter(c) || c == '-' || c == '.';
}

// The name of an assigned key, in words folded to lower case.
struct KeyName {
    std::vector<icu::UnicodeString> words;
    /// Capitals start some of its words ("awsSecretAccessKey", "APIKey"), as in the names of code.
    bool camelCase = false;
};

// Only the name after the key's last "." counts: before it stand objects and sections, as in
// `secret.reference = ...`. It is split at "_" and "-", between letters and digits, and where a capital
// starts a word.
KeyName keyName(const icu::UnicodeString& key) {
    const icu::UnicodeString name = key.tempSubString(key.lastIndexOf(u'.') + 1);
    KeyName split;
    icu::UnicodeString word;
    const auto finish = [&] {
        if (!word.isEmpty()) split.words.push_back(word.foldCase());
        word.remove();
    };
    UChar32 previous = 0;
    for (int32_t at = 0; at < name.length(); at = name.moveIndex32(at, 1)) {
        const UChar32 c = name.char32At(at);
        if (c == '_' || c == '-') {
            finish();
            previous = 0;
            continue;
        }
        const int32_t after = name.moveIndex32(at, 1);
        const UChar32 next = after < name.length() ? name.char32At(after) : 0;
        const bool hump =
            u_isupper(c) && (u_islower(previous) || (u_isupper(previous) && next != 0 && u_islower(next)));
        split.camelCase = split.camelCase || hump;
        if (previous != 0 && (hump || u_isdigit(c) != u_isdigit(previous))) finish();
        word.append(c);
        previous = c;
    }
    finish();
    return split;
}

// Whether the key names a credential whose value (group 1) is given: one of its words is a
// credential word, and its last word does not name something about the credential ("token_url",
// "password_min_length", "secret_name", "passwordLabel"). In code a camel-case name is a variable that
// is assigned an expression, so there only a quoted text counts; and an unquoted value with a "(" is a
// call (a shell or an .env file would need such a password quoted).
bool namesCredential(const icu::RegexMatcher& match) {
    UErrorCode status = U_ZERO_ERROR;
    const auto& input = match.input();
    int32_t keyStart = match.start(status);
    int32_t keyEnd = keyStart;
    const auto value = match.group(1, status);
    const int32_t valueStart = match.start(1, status);
    if (U_FAILURE(status)) return false;
    const auto inKey = [](UChar c) { return c < 0x80 && isTokenCharacter(static_cast<char>(c)); };
    while (keyStart > 0 && inKey(input.charAt(keyStart - 1))) --keyStart;
    while (keyEnd < input.length() && inKey(input.charAt(keyEnd))) ++keyEnd;
    // A backslash before the key is an escape: "\n", "\r" and "\t" end the line or field before it,
    // any other one makes the key part of something else.
    if (keyStart > 0 && input.charAt(keyStart - 1) == u'\\') {
        const UChar escaped = input.charAt(keyStart);
        if (escaped != u'n' && escaped != u'r' && escaped != u't') return false;
        ++keyStart;
    }
    const auto name = keyName(input.tempSubStringBetween(keyStart, keyEnd));
    if (name.words.empty()) return false;
    static const std::array<icu::UnicodeString, 31> about{
        u"url",         u"uri",    u"endpoint", u"type",     u"kind",  u"name",   u"file",    u"path",
        u"dir",         u"length", u"limit",    u"count",    u"size",  u"ttl",    u"timeout", u"expiry",
        u"header",      u"prefix", u"enabled",  u"required", u"field", u"policy", u"label",   u"hint",
        u"placeholder", u"prompt", u"message",  u"text",     u"title", u"error",  u"help"};
    if (std::find(about.begin(), about.end(), name.words.back()) != about.end()) return false;
    static const std::array<icu::UnicodeString, 6> credential{u"token",  u"secret",     u"password",
                                                              u"passwd", u"passphrase", u"apikey"};
    bool credentialWord = false;
    for (std::size_t index = 0; index < name.words.size(); ++index) {
        const auto& word = name.words[index];
        credentialWord = credentialWord || std::find(credential.begin(), credential.end(), word) != credential.end() ||
                         (word == u"api" && index + 1 < name.words.size() && name.words[index + 1] == u"key");
    }
    const UChar before = valueStart > 0 ? match.input().charAt(valueStart - 1) : u' ';
    const bool quoted = before == u'"' || before == u'\'';
    return credentialWord && (quoted || (!name.camelCase && value.indexOf(u'(') < 0));
}

// Whether the base64 (group 1) decodes to "user:password": readable text holding a colon.
bool holdsBasicCredentials(const icu::RegexMatcher& match) {
    UErrorCode status = U_ZERO_ERROR;
    std::string encoded;
    match.group(1, status).toUTF8String(encoded);
    if (U_FAILURE(status)) return false;
    const auto bytes = base64DecodeLoose(encoded);
    const std::string decoded(bytes.begin(), bytes.end());
    const bool readable = std::none_of(decoded.begin(), decoded.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    return readable && decoded.find(':') != std::string::npos && isValidUtf8(decoded);
}

// ---- secrets still being written ------------------------------------------------------------------------

bool isKeyCharacter(char c) {
    return isAsciiWordCharacter(c) || c == '-';
}

bool isLetterOrDigitOrDash(char c) {
    return isAsciiLetterOrDigit(c) || c == '-';
}

// What must stand before a prefix. A byte of a multi-byte character counts as neither a letter nor a
// digit here: holding text back that the pattern would not match costs only a moment's wait.
enum class Before { noLetterOrDigit, wordBoundary };

// A key or token prefix whose pattern asks for `minimum` characters of `body` after it.
struct UnfinishedToken {
    std::string_view prefix;
    bool caseInsensitive;
    std::size_t minimum;
    bool (*body)(char);
    Before before;
};

constexpr UnfinishedToken unfinishedTokens[] = {
    {"sk-", false, 20, isKeyCharacter, Before::noLetterOrDigit},
    {"ghp_", true, 20, isAsciiLetterOrDigit, Before::wordBoundary},
    {"gho_", true, 20, isAsciiLetterOrDigit, Before::wordBoundary},
    {"ghu_", true, 20, isAsciiLetterOrDigit, Before::wordBoundary},
    {"ghs_", true, 20, isAsciiLetterOrDigit, Before::wordBoundary},
    {"ghr_", true, 20, isAsciiLetterOrDigit, Before::wordBoundary},
    {"github_pat_", true, 20, isAsciiWordCharacter, Before::wordBoundary},
    {"glpat-", true, 20, isKeyCharacter, Before::wordBoundary},
    {"xoxb-", true, 10, isLetterOrDigitOrDash, Before::wordBoundary},
    {"xoxa-", true, 10, isLetterOrDigitOrDash, Before::wordBoundary},
    {"xoxp-", true, 10, isLetterOrDigitOrDash, Before::wordBoundary},
    {"xoxr-", true, 10, isLetterOrDigitOrDash, Before::wordBoundary},
    {"xoxs-", true, 10, isLetterOrDigitOrDash, Before::wordBoundary},
    {"aiza", true, 30, isKeyCharacter, Before::wordBoundary},
    {"akia", true, 16, isAsciiLetterOrDigit, Before::wordBoundary},
};
constexpr std::size_t longestUnfinishedToken = 11 + 29;

constexpr std::string_view bearerWord = "bearer";
constexpr std::size_t bearerMinimum = 20;
constexpr std::string_view webTokenPrefix = "eyJ";

bool allowedBefore(std::string_view text, std::size_t at, Before before) {
    if (at == 0) return true;
    const char previous = text[at - 1];
    return before == Before::noLetterOrDigit ? !isAsciiLetterOrDigit(previous) : !isAsciiWordCharacter(previous);
}

bool startsWith(std::string_view text, std::string_view prefix, bool caseInsensitive) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t index = 0; index < prefix.size(); ++index) {
        const char c = caseInsensitive ? asciiLower(text[index]) : text[index];
        if (c != prefix[index]) return false;
    }
    return true;
}

// The length of the white space character (as the patterns' "\s" knows it) that ends at `end`, or 0.
std::size_t whiteSpaceBefore(std::string_view text, std::size_t end) {
    if (end == 0) return 0;
    const char last = text[end - 1];
    if (last == ' ' || (last >= '\t' && last <= '\r')) return 1;
    const auto before = text.substr(0, end);
    for (std::string_view space : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                   "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
        if (before.ends_with(space)) return space.size();
    }
    // U+2000 to U+200A.
    if (end >= 3 && before.substr(end - 3, 2) == "\xE2\x80" && static_cast<unsigned char>(last) >= 0x80 &&
        static_cast<unsigned char>(last) <= 0x8A)
        return 3;
    return 0;
}

// A key, token, bearer credential or JSON Web Token that more characters would complete.
std::size_t unfinishedTokenStart(std::string_view text) {
    const std::size_t end = text.size();
    // Every unfinished secret lies in the run of token characters that ends the text.
    std::size_t run = end;
    while (run > 0 && isTokenCharacter(text[run - 1])) --run;
    if (run == end) return end;
    std::size_t start = end;

    for (std::size_t at = std::max(run, end > longestUnfinishedToken ? end - longestUnfinishedToken : 0); at < end;
         ++at) {
        // Every prefix begins with one of these letters.
        const char first = asciiLower(text[at]);
        if (first != 's' && first != 'g' && first != 'x' && first != 'a') continue;
        for (const auto& token : unfinishedTokens) {
            if (!startsWith(text.substr(at), token.prefix, token.caseInsensitive) ||
                !allowedBefore(text, at, token.before))
                continue;
            const auto body = text.substr(at + token.prefix.size());
            if (body.size() < token.minimum && std::all_of(body.begin(), body.end(), token.body)) {
                start = std::min(start, at);
            }
        }
        if (start != end) break;
    }

    // A credential after the scheme word, fewer characters than the pattern asks for so far.
    if (end - run < bearerMinimum) {
        std::size_t word = run;
        while (const auto space = whiteSpaceBefore(text, word)) word -= space;
        if (word < run && word >= bearerWord.size() &&
            startsWith(text.substr(word - bearerWord.size()), bearerWord, true)) {
            start = std::min(start, run);
        }
    }

    // A JSON Web Token has three parts: one that has not yet begun its third dot may still become one.
    std::size_t searchFrom = run;
    std::size_t dots = 0;
    for (std::size_t at = end; at > run; --at) {
        if (text[at - 1] == '.' && ++dots == 3) {
            searchFrom = at;
            break;
        }
    }
    for (auto at = text.find(webTokenPrefix, searchFrom); at != std::string_view::npos && at < start;
         at = text.find(webTokenPrefix, at + 1)) {
        if (allowedBefore(text, at, Before::wordBoundary)) {
            start = at;
            break;
        }
    }
    return start;
}

// What follows the ":" of a URL's user part while the authority goes on: the "@" that makes it a
// password may still come.
std::size_t unfinishedPasswordStart(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && std::string_view(" \t\r\n\f\v/?#\"'<>").find(text[start - 1]) == std::string_view::npos)
        --start;
    const auto colon = text.find(':', start);
    if (colon == std::string_view::npos || !text.substr(0, start).ends_with("://")) return text.size();
    return colon + 1;
}

bool isBase64Character(char c) {
    return isAsciiLetterOrDigit(c) || c == '+' || c == '/';
}

// Drops the characters of `set` from the end of `text`, at most `most` of them.
std::string_view droppingLast(std::string_view text, std::string_view set, std::size_t most = std::string_view::npos) {
    for (std::size_t dropped = 0; dropped < most && !text.empty() && set.find(text.back()) != std::string_view::npos;
         ++dropped)
        text.remove_suffix(1);
    return text;
}

// Whether `text` ends with `word` in any letter case, with no character of the word before it.
bool endsWithWord(std::string_view text, std::string_view word, bool (*partOfWord)(char)) {
    if (text.size() < word.size()) return false;
    const auto at = text.size() - word.size();
    return startsWith(text.substr(at), word, true) && (at == 0 || !partOfWord(text[at - 1]));
}

// Base64 after "Basic " or an "auth" key that is still being written: whether it decodes to a user and a
// password shows only once it is whole.
std::size_t unfinishedBasicCredentialsStart(std::string_view text) {
    const auto encoded = droppingLast(text, "=", 2);
    std::size_t start = encoded.size();
    while (start > 0 && isBase64Character(encoded[start - 1])) --start;
    if (start == encoded.size()) return text.size();
    const auto before = text.substr(0, start);
    const auto spaced = droppingLast(before, " \t");
    if (spaced.size() < before.size() && endsWithWord(spaced, "basic", isAsciiWordCharacter)) return start;
    const auto separated = droppingLast(droppingLast(before, "\"'", 1), " \t");
    if (separated.empty() || (separated.back() != ':' && separated.back() != '=')) return text.size();
    const auto key = droppingLast(droppingLast(separated.substr(0, separated.size() - 1), " \t"), "\"'", 1);
    return endsWithWord(key, "auth", isAsciiLetterOrDigit) ? start : text.size();
}

}  // namespace

std::size_t SecretRedactor::unfinishedSecretStart(std::string_view text) const {
    return std::min({unfinishedTokenStart(text), unfinishedPasswordStart(text), unfinishedBasicCredentialsStart(text)});
}

const std::vector<std::string>& SecretRedactor::blockedPathFragments() const {
    static const std::vector<std::string> fragments{".env", "auth.json", "id_rsa", "id_ed25519",
                                                    ".ssh", "token",     "secret"};
    return fragments;
}

bool SecretRedactor::mayRedact(std::string_view text) const {
    const auto candidates = candidatePatterns(text);
    return std::any_of(candidates.begin(), candidates.end(), [](bool candidate) { return candidate; });
}

Redaction SecretRedactor::redact(std::string_view text) const {
    if (text.empty()) return {std::string(), RedactionStatus::clean};
    auto candidates = candidatePatterns(text);
    // Most text holds no anchor at all: one copy, nothing else.
    if (std::none_of(candidates.begin(), candidates.end(), [](bool candidate) { return candidate; })) {
        return {std::string(text), RedactionStatus::clean};
    }
    const auto& patterns = compiledPatterns();
    WorkingText working(text, candidates);
    bool changed = false;
    for (std::size_t index = 0; index < firstLinePattern; ++index) {
        if (!patterns[index] || !working.mayMatch(index)) continue;
        if (!replaceAll(*patterns[index], patternSpecs[index], working.utf16())) continue;
        changed = true;
        working.utf16Changed();
    }
    std::string redacted = changed ? working.utf8() : std::string(text);
    for (std::size_t index = firstLinePattern; index < patternCount; ++index) {
        if (working.mayMatch(index)) {
            changed = redactLines(redacted, patterns) || changed;
            break;
        }
    }
    if (!changed || redacted == text) return {std::string(text), RedactionStatus::clean};
    return {std::move(redacted), RedactionStatus::redacted};
}

RedactionStatus SecretRedactor::status(std::string_view forPath) const {
    const auto lowered = lowercased(forPath);
    for (const auto& fragment : blockedPathFragments()) {
        if (lowered.find(fragment) != std::string::npos) return RedactionStatus::blocked;
    }
    return RedactionStatus::clean;
}

}  // namespace tolvarine
