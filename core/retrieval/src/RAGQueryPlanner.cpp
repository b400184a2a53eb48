/*
 * Turns a prompt into a bounded set of search hints: terms, Chinese n-grams, symbols, paths,
 * hashed error signatures, test names and module names. The prompt is redacted first and every
 * hint is drawn from the redacted text; only the fingerprint is taken from the prompt as given.
 * Regular expressions, compiled once and shared, yield raw candidates, which are filtered,
 * de-duplicated and cut to a maximum for their kind. The plan also records how many candidates did
 * not make it.
 */
#include "retrieval/RAGQueryPlanner.hpp"

#include "CompiledPattern.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGTextSearch.hpp"

#include <unicode/uregex.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace tolvarine {

namespace {

using Texts = std::vector<std::string>;

CompiledPattern caseInsensitive(std::string_view source) {
    return CompiledPattern(source, UREGEX_CASE_INSENSITIVE);
}

// Every pattern of the planner, compiled case-insensitive once for the process.
struct PlannerPatterns {
    // The first pattern takes a name in backticks, the second a dotted name anywhere. `Store.load`
    // in backticks matches both and is counted once after de-duplication.
    std::array<CompiledPattern, 2> symbols{
        caseInsensitive(R"(`([A-Za-z_][A-Za-z0-9_.:]*)`)"),
        caseInsensitive(R"(\b([A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)+)\b)"),
    };
    // At least one slash is required, and the path must follow the start, white space or a quote
    // character: src/a.cpp is captured, a bare a.cpp is not.
    std::array<CompiledPattern, 1> paths{
        caseInsensitive(R"((?:^|[\s`\"'])([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.@+-]+)+))"),
    };
    // Letter case is ignored, so the capital classes accept small letters as well: sha256 fits the
    // third pattern, while utf8 has too few digits for it.
    std::array<CompiledPattern, 3> errors{
        caseInsensitive(R"(\b(?:error|fatal error|exception)\s*[:\[]\s*([A-Za-z0-9_.-]{2,80}))"),
        caseInsensitive(R"(\b([A-Z][A-Za-z0-9]+(?:Error|Exception))\b)"),
        caseInsensitive(R"(\b([A-Z]{1,8}-?\d{2,6})\b)"),
    };
    // The second test pattern backtracks over every start inside a long run of name characters, which
    // costs time quadratic in the run; every match of it holds "tests." or "spec.", so a text without
    // either (in any letter case) skips it.
    std::array<CompiledPattern, 2> tests{
        caseInsensitive(R"(\b(test[A-Za-z0-9_]{2,}|[A-Za-z0-9_]+Tests?)\b)"),
        caseInsensitive(R"(([A-Za-z0-9_.-]+(?:Tests|Spec)\.(?:swift|tsx?|jsx?|py)))"),
    };
    // The colon may be ASCII, full-width or absent, so "target Core" and "模块：Core" both give Core.
    std::array<CompiledPattern, 1> modules{
        caseInsensitive(R"((?:module|target|模块|目标)\s*[:：]?\s*`?([A-Za-z_][A-Za-z0-9_.-]*)`?)"),
    };
};

const PlannerPatterns& plannerPatterns() {
    // A local static is initialized on the first call, once even when several threads arrive
    // together.
    static const PlannerPatterns patterns;
    return patterns;
}

// Capture group 1 of every match of every pattern, patterns in order, matches in text order, through
// the plan's de-duplication.
template <std::size_t count>
Texts matches(const icu::UnicodeString& text, const std::array<CompiledPattern, count>& patterns,
              std::size_t skippedPattern = count) {
    Texts found;
    for (std::size_t index = 0; index < count; ++index) {
        // The default skippedPattern equals count, which no index reaches, so nothing is skipped
        // unless a caller asks.
        if (index == skippedPattern) continue;
        auto captured = captures(patterns[index], text, 1);
        found.insert(found.end(), std::make_move_iterator(captured.begin()), std::make_move_iterator(captured.end()));
    }
    return RAGQueryPlan::unique(found);
}

bool mayNameTestFile(const icu::UnicodeString& text) {
    // Folding works in place, so it is done on a copy and the caller's text keeps its letter case
    // for the captures.
    icu::UnicodeString folded(text);
    folded.foldCase();
    return folded.indexOf(u"tests.") >= 0 || folded.indexOf(u"spec.") >= 0;
}

// A term counts as Chinese only when all its scalars are Han, so a mix of Han and Latin goes with
// the other terms. An empty term would pass, since all_of holds for an empty range.
bool isChineseNGram(std::string_view term) {
    const auto scalars = toScalars(term);
    return std::all_of(scalars.begin(), scalars.end(), RAGTextSearch::isHanScalar);
}

// The result is compared with root as text, so root must already be in standardized form, as plan
// passes it. The root itself is accepted.
bool staysInsideProject(std::string_view candidate, const std::string& root) {
    const auto resolved = standardizedPath(appendingPathComponent(root, candidate));
    return resolved == root || pathBelow(resolved, root).has_value();
}

// Cuts from the end, so the candidates found earliest survive.
Texts firstOf(Texts texts, std::size_t maximum) {
    if (texts.size() > maximum) texts.resize(maximum);
    return texts;
}

}  // namespace

RAGQueryPlan RAGQueryPlanner::plan(std::string_view prompt, TaskType taskType, std::string_view projectRoot) const {
    const SecretRedactor redactor;
    const auto& patterns = plannerPatterns();
    // Redaction has to come before any extraction: a hint drawn from the raw prompt could carry a
    // secret into the plan.
    const std::string redacted = redactor.redact(prompt).text;
    const auto text = utf16(redacted);

    const Texts tokens = RAGTextSearch::terms(redacted);
    Texts chineseTokens;
    Texts otherTokens;
    for (const auto& token : tokens) (isChineseNGram(token) ? chineseTokens : otherTokens).push_back(token);

    const Texts symbolCandidates = matches(text, patterns.symbols);
    const std::string root = standardizedPath(projectRoot);
    Texts pathCandidates;
    for (auto& candidate : matches(text, patterns.paths)) {
        // Two dots are refused wherever they stand, so a..b/c is dropped as well as ../c.
        if (candidate.starts_with('/') || contains(candidate, "..") || contains(candidate, "\\")) continue;
        // The candidate is judged again on its own, because a path can be blocked even though the
        // text around it has been redacted.
        if (redactor.status(candidate) == RedactionStatus::blocked) continue;
        if (!staysInsideProject(candidate, root)) continue;
        pathCandidates.push_back(std::move(candidate));
    }
    const Texts errorCandidates = matches(text, patterns.errors);
    const Texts testCandidates =
        mayNameTestFile(text) ? matches(text, patterns.tests) : matches(text, patterns.tests, 1);
    const Texts moduleCandidates = matches(text, patterns.modules);

    Texts errorHashes;
    // The signature is the hash of the trimmed text, not the text itself. Letter case still
    // matters: E1234 and e1234 give different signatures.
    for (const auto& candidate : errorCandidates) errorHashes.push_back(sha256Hex(trimmed(candidate)));

    auto plan = RAGQueryPlan::make(PromptPrivacy::fingerprint(prompt), taskType,
                                   firstOf(RAGQueryPlan::unique(otherTokens), RAGQueryPlan::maximumTerms),
                                   firstOf(RAGQueryPlan::unique(chineseTokens), RAGQueryPlan::maximumChineseNGrams),
                                   firstOf(RAGQueryPlan::unique(symbolCandidates), RAGQueryPlan::maximumSymbols),
                                   firstOf(RAGQueryPlan::unique(pathCandidates), RAGQueryPlan::maximumPathHints),
                                   firstOf(RAGQueryPlan::unique(errorHashes), RAGQueryPlan::maximumErrorSignatures),
                                   firstOf(RAGQueryPlan::unique(testCandidates), RAGQueryPlan::maximumTestTargets),
                                   firstOf(RAGQueryPlan::unique(moduleCandidates), RAGQueryPlan::maximumTargetModules),
                                   0, false);

    // Candidates are counted before the cuts but after the path filters, so a path refused above
    // is not reported as omitted.
    const std::size_t candidates = tokens.size() + symbolCandidates.size() + pathCandidates.size() +
                                   errorCandidates.size() + testCandidates.size() + moduleCandidates.size();
    const std::size_t kept = plan.terms.size() + plan.chineseNGrams.size() + plan.symbols.size() +
                             plan.pathHints.size() + plan.errorSignatures.size() + plan.testTargets.size() +
                             plan.targetModules.size();
    // With 12 candidates and 9 kept the count is 3. The comparison guards the subtraction, which
    // would wrap around on these unsigned sizes.
    plan.omittedCount = candidates > kept ? static_cast<std::int64_t>(candidates - kept) : 0;
    return plan;
}

}  // namespace tolvarine
