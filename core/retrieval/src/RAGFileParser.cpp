#include "retrieval/RAGFileParser.hpp"

#include "CompiledPattern.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGIndexFileSelection.hpp"
#include "retrieval/RAGQueryPlan.hpp"
#include "retrieval/RAGTextSearch.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace tolvarine {

namespace {

// A pattern with the literal words one of which every match contains: a text without any of them is
// not handed to the regular-expression engine at all (the patterns are case-sensitive).
struct FilteredPattern {
    CompiledPattern pattern;
    std::vector<std::string_view> requiredWords;

    bool mayMatch(std::string_view text) const {
        return std::any_of(requiredWords.begin(), requiredWords.end(),
                           [&](std::string_view word) { return contains(text, word); });
    }
};

// The languages that have declaration and import patterns, in three families of one syntax each.
enum class CodeFamily { swift, script, python };

std::optional<CodeFamily> codeFamily(RAGIndexLanguage language) {
    switch (language) {
        case RAGIndexLanguage::swift:
            return CodeFamily::swift;
        case RAGIndexLanguage::javascript:
        case RAGIndexLanguage::typescript:
        case RAGIndexLanguage::tsx:
        case RAGIndexLanguage::mjs:
            return CodeFamily::script;
        case RAGIndexLanguage::python:
            return CodeFamily::python;
        default:
            return std::nullopt;
    }
}

const FilteredPattern* declarationPattern(RAGIndexLanguage language) {
    static const std::array<FilteredPattern, 3> patterns{{
        {CompiledPattern(R"(^\s*(?:(?:public|private|internal|fileprivate|open|final|static|class|actor|)"
                         R"(nonisolated|override)\s+)*(class|actor|struct|enum|protocol|extension|func|typealias|)"
                         R"(var|let)\s+([A-Za-z_][A-Za-z0-9_]*))"),
         {"class", "actor", "struct", "enum", "protocol", "extension", "func", "typealias", "var", "let"}},
        {CompiledPattern(R"(^\s*(?:(?:export|default|declare|async)\s+)*(class|function|interface|type|enum|const|)"
                         R"(let|var)\s+([A-Za-z_$][A-Za-z0-9_$]*))"),
         {"class", "function", "interface", "type", "enum", "const", "let", "var"}},
        {CompiledPattern(R"(^\s*(class|def|async\s+def)\s+([A-Za-z_][A-Za-z0-9_]*))"), {"class", "def"}},
    }};
    const auto family = codeFamily(language);
    return family ? &patterns[static_cast<std::size_t>(*family)] : nullptr;
}

const FilteredPattern* importPattern(RAGIndexLanguage language) {
    static const std::array<FilteredPattern, 3> patterns{{
        {CompiledPattern(R"((?m)^\s*import\s+([A-Za-z_][A-Za-z0-9_.]*))"), {"import"}},
        {CompiledPattern(R"((?:from\s+|require\s*\(\s*)["']([^"']+)["'])"), {"from", "require"}},
        {CompiledPattern(R"((?m)^\s*(?:from|import)\s+([A-Za-z_][A-Za-z0-9_.]*))"), {"from", "import"}},
    }};
    const auto family = codeFamily(language);
    return family ? &patterns[static_cast<std::size_t>(*family)] : nullptr;
}

// "^#{1,6}\s+": only a line that starts with "#" can match.
bool isHeading(std::string_view line) {
    static const CompiledPattern heading(R"(^#{1,6}\s+)");
    if (!line.starts_with('#')) return false;
    const auto text = utf16(line);
    auto matcher = heading.matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    return matcher && matcher->find(status) && U_SUCCESS(status);
}

std::size_t plusOne(std::size_t count) {
    return count == std::numeric_limits<std::size_t>::max() ? count : count + 1;
}

RAGPostingField postingField(const RAGDigest& digest, const RAGIndexedChunk& chunk, bool isPathTerm) {
    if (chunk.symbolDigest == digest) return RAGPostingField::definition;
    if (chunk.isTest) return RAGPostingField::test;
    if (isPathTerm) return RAGPostingField::path;
    return RAGPostingField::content;
}

bool sortedContains(const std::vector<RAGDigest>& sorted, const RAGDigest& digest) {
    return std::binary_search(sorted.begin(), sorted.end(), digest);
}

}  // namespace

std::vector<std::string_view> RAGFileParser::lines(std::string_view body, std::size_t maximumCount) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (out.size() < maximumCount) {
        const auto feed = body.find('\n', start);
        if (feed == std::string_view::npos) {
            out.push_back(body.substr(start));
            return out;
        }
        const std::size_t end = feed > start && body[feed - 1] == '\r' ? feed - 1 : feed;
        out.push_back(body.substr(start, end - start));
        start = feed + 1;
    }
    return out;
}

std::string RAGFileParser::joinedLines(const std::vector<std::string_view>& lines, std::int64_t start,
                                       std::int64_t end) {
    std::size_t size = 0;
    for (auto line = start; line <= end; ++line) size += lines[static_cast<std::size_t>(line - 1)].size() + 1;
    std::string text;
    text.reserve(size);
    for (auto line = start; line <= end; ++line) {
        if (line > start) text.push_back('\n');
        text.append(lines[static_cast<std::size_t>(line - 1)]);
    }
    return text;
}

std::vector<RAGFileParser::DeclarationLine> RAGFileParser::declarationLines(const std::vector<std::string_view>& lines,
                                                                            RAGIndexLanguage language,
                                                                            std::size_t maximumCount) {
    std::vector<DeclarationLine> declarations;
    const auto* declaration = declarationPattern(language);
    if (declaration == nullptr) return declarations;
    for (std::size_t index = 0; index < lines.size() && declarations.size() < maximumCount; ++index) {
        if (!declaration->mayMatch(lines[index])) continue;
        const auto text = utf16(lines[index]);
        auto matcher = declaration->pattern.matcher(text);
        if (!matcher) return declarations;
        UErrorCode status = U_ZERO_ERROR;
        if (!matcher->find(status) || U_FAILURE(status) || matcher->groupCount() < 2) continue;
        if (matcher->start(1, status) < 0 || matcher->start(2, status) < 0) continue;
        auto kind = utf8(matcher->group(1, status));
        auto symbol = utf8(matcher->group(2, status));
        if (U_FAILURE(status)) continue;
        declarations.push_back({static_cast<std::int64_t>(index + 1), std::move(kind), std::move(symbol)});
    }
    return declarations;
}

std::vector<RAGFileParser::RawChunk> RAGFileParser::rawChunks(const std::vector<std::string_view>& lines,
                                                              RAGIndexLanguage language, std::size_t maximumCount) {
    std::vector<RawChunk> chunks;
    const auto lineCount = static_cast<std::int64_t>(lines.size());
    if (lineCount == 0 || maximumCount == 0) return chunks;

    if (language == RAGIndexLanguage::markdown) {
        std::vector<std::int64_t> headings;
        for (std::size_t index = 0; index < lines.size() && headings.size() <= maximumCount; ++index) {
            if (isHeading(lines[index])) headings.push_back(static_cast<std::int64_t>(index + 1));
        }
        for (std::size_t k = 0; k < headings.size() && chunks.size() < maximumCount; ++k) {
            const auto end = k + 1 < headings.size() ? headings[k + 1] - 1 : lineCount;
            chunks.push_back({headings[k], std::min(end, lineCount), std::nullopt, "heading"});
        }
        if (!chunks.empty()) return chunks;
    } else {
        // One declaration past the last kept chunk bounds that chunk's end.
        const auto declarations = declarationLines(lines, language, plusOne(maximumCount));
        for (std::size_t k = 0; k < declarations.size() && chunks.size() < maximumCount; ++k) {
            const auto start = declarations[k].line;
            auto end = std::min(start + maximumDeclarationLines - 1, lineCount);
            if (k + 1 < declarations.size()) end = std::min(end, declarations[k + 1].line - 1);
            chunks.push_back({start, end, declarations[k].symbol, declarations[k].kind});
        }
        if (!chunks.empty()) return chunks;
    }

    for (std::int64_t start = 1;; start += windowStep) {
        chunks.push_back({start, std::min(start + windowLines - 1, lineCount), std::nullopt, "lexical"});
        if (chunks.size() >= maximumCount || lineCount < start + windowLines) return chunks;
    }
}

std::vector<std::string> RAGFileParser::importTargets(std::string_view text, RAGIndexLanguage language) {
    const auto* imports = importPattern(language);
    if (imports == nullptr || !imports->mayMatch(text)) return {};
    return RAGQueryPlan::unique(captures(imports->pattern, utf16(text), 1));
}

RAGFileParser::ParsedFile RAGFileParser::parse(std::string_view body, const RAGIndexedDocument& document,
                                               std::string_view salt, std::int64_t limit) {
    ParsedFile parsed;
    const auto fileLines = lines(body);
    const auto lineCount = static_cast<std::int64_t>(fileLines.size());
    const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    auto raw = rawChunks(fileLines, document.language, plusOne(kept));
    parsed.cutByChunkLimit = raw.size() > kept;
    if (parsed.cutByChunkLimit) raw.resize(kept);

    const std::string& path = document.relativePath;
    const std::string lowerPath = lowercased(path);
    const bool isTest = contains(lowerPath, "test") || contains(lowerPath, "spec");
    const bool isConfiguration = RAGIndexFileSelection::isConfigurationPath(lowerPath);

    // The path's terms are the same for every chunk of the file: digested once.
    std::vector<RAGDigest> pathDigests;
    for (const auto& term : RAGTextSearch::terms(path)) pathDigests.push_back(RAGDigest::saltedLowerCased(salt, term));
    auto sortedPathDigests = pathDigests;
    std::sort(sortedPathDigests.begin(), sortedPathDigests.end());

    std::vector<RAGDigest> termDigests;
    std::vector<RAGDigest> sortedTermDigests;
    for (const auto& rawChunk : raw) {
        if (rawChunk.start < 1 || rawChunk.end < rawChunk.start) continue;
        const auto text = joinedLines(fileLines, rawChunk.start, std::min(rawChunk.end, lineCount));

        RAGIndexedChunk chunk;
        chunk.contentFingerprint = RAGIndexFileSelection::hash(text);
        chunk.id = RAGIndexFileSelection::hash(path + ":" + std::to_string(rawChunk.start) + ":" +
                                               std::to_string(rawChunk.end) + ":" + chunk.contentFingerprint.hex());
        chunk.relativePath = path;
        chunk.startLine = rawChunk.start;
        chunk.endLine = rawChunk.end;
        chunk.symbolKind = rawChunk.kind;
        if (rawChunk.symbol) chunk.symbolDigest = RAGDigest::salted(salt, *rawChunk.symbol);
        chunk.isTest = isTest;
        chunk.isConfiguration = isConfiguration;

        // A digest counts once for the chunk's terms and once for the path's; both lists are free of
        // repeats, so a count is 1 or 2.
        termDigests.clear();
        for (const auto& term : RAGTextSearch::terms(text, maximumTermsPerChunk)) {
            termDigests.push_back(RAGDigest::saltedLowerCased(salt, term));
        }
        sortedTermDigests = termDigests;
        std::sort(sortedTermDigests.begin(), sortedTermDigests.end());
        for (const auto& digest : termDigests) {
            const bool isPathTerm = sortedContains(sortedPathDigests, digest);
            parsed.postings.push_back({digest, chunk.id, isPathTerm ? 2 : 1, postingField(digest, chunk, isPathTerm)});
        }
        for (const auto& digest : pathDigests) {
            if (sortedContains(sortedTermDigests, digest)) continue;
            parsed.postings.push_back({digest, chunk.id, 1, postingField(digest, chunk, true)});
        }

        auto targets = importTargets(text, document.language);
        if (targets.size() > maximumImportsPerChunk) targets.resize(maximumImportsPerChunk);
        for (const auto& target : targets) {
            parsed.edges.push_back({chunk.id, RAGDigest::salted(salt, target), "import", 1});
        }
        parsed.chunks.push_back(std::move(chunk));
    }
    return parsed;
}

}  // namespace tolvarine
