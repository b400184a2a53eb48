#include "foundation/SecretRedactor.hpp"

#include "foundation/Text.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

namespace tolvarine {

namespace {

// Applied in this order; the output of one is the input of the next.
constexpr std::array<std::string_view, 6> patternSources{
    // A credential assignment; the key may be quoted, as in JSON or a Python dict.
    R"((?i)(?:api[_-]?key|token|secret|password)["']?\s*[:=]\s*["']?[^"'\s]+["']?)",
    // A model vendor's secret API key. Nothing alphanumeric may stand right before the prefix, so
    // ordinary words ending in "sk-" are left alone.
    R"((?<![A-Za-z0-9])sk-[A-Za-z0-9_\-]{20,})",
    // A bearer credential.
    R"((?i)bearer\s+[A-Za-z0-9_\-.]{20,})",
    // Vendor access tokens: GitHub classic and fine-grained, GitLab, Slack, Google API keys, AWS key ids.
    R"((?i)\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_\-]{20,}|xox[baprs]-[A-Za-z0-9\-]{10,}|AIza[A-Za-z0-9_\-]{30,}|AKIA[A-Za-z0-9]{16})\b)",
    // A JSON Web Token.
    R"(\beyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\b)",
    // A private-key block. Output is often cut before it is redacted, so a begin marker without its
    // end marker takes the rest of the text with it.
    R"((?s)-----BEGIN (?:RSA |EC |OPENSSH |ENCRYPTED )?PRIVATE KEY-----.*?(?:-----END (?:RSA |EC |OPENSSH |ENCRYPTED )?PRIVATE KEY-----|\z))",
};

using PatternList = std::vector<std::unique_ptr<icu::RegexPattern>>;

// Compiled once for the process; a RegexPattern may hand out matchers to several threads at once.
const PatternList& compiledPatterns() {
    static const PatternList patterns = [] {
        PatternList compiled;
        for (auto source : patternSources) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError{};
            std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
                icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<int32_t>(source.size()))), 0,
                parseError, status));
            if (U_SUCCESS(status) && pattern) compiled.push_back(std::move(pattern));
        }
        return compiled;
    }();
    return patterns;
}

// Replaces every match with the marker; returns whether anything matched.
bool replaceAll(const icu::RegexPattern& pattern, icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    if (U_FAILURE(status) || !matcher) return false;
    static const icu::UnicodeString replacement(u"[REDACTED]");
    icu::UnicodeString out;
    int32_t copiedUpTo = 0;
    bool matched = false;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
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

}  // namespace

SecretRedactor::SecretRedactor()
    : m_blockedPathFragments{".env", "auth.json", "id_rsa", "id_ed25519", ".ssh", "token", "secret"} {}

Redaction SecretRedactor::redact(std::string_view text) const {
    if (text.empty()) return {std::string(), RedactionStatus::clean};
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString original = unicode;
    bool changed = false;
    for (const auto& pattern : compiledPatterns()) {
        changed = replaceAll(*pattern, unicode) || changed;
    }
    if (!changed || unicode == original) return {std::string(text), RedactionStatus::clean};
    std::string out;
    unicode.toUTF8String(out);
    return {std::move(out), RedactionStatus::redacted};
}

RedactionStatus SecretRedactor::status(std::string_view forPath) const {
    const auto lowered = lowercased(forPath);
    for (const auto& fragment : m_blockedPathFragments) {
        if (lowered.find(fragment) != std::string::npos) return RedactionStatus::blocked;
    }
    return RedactionStatus::clean;
}

}  // namespace tolvarine
