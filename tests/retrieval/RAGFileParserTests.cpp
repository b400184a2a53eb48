#include "retrieval/RAGFileParser.hpp"
#include "retrieval/RAGTextSearch.hpp"

#include "foundation/Crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace tolvarine;

namespace {

using Raw = RAGFileParser::RawChunk;
using Lines = std::vector<std::string_view>;
using Texts = std::vector<std::string>;
constexpr std::string_view parserSalt = "3f2a8c1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";

RAGIndexedDocument documentAt(std::string path, RAGIndexLanguage language) {
    RAGIndexedDocument document;
    document.relativePath = std::move(path);
    document.language = language;
    return document;
}

std::string numberedLines(int count, const std::function<std::string(int)>& line = {}) {
    std::string body;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) body += "\n";
        body += line ? line(i) : "line " + std::to_string(i);
    }
    return body;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ranges(const std::vector<Raw>& chunks) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& chunk : chunks) out.emplace_back(chunk.start, chunk.end);
    return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ranges(const std::vector<RAGIndexedChunk>& chunks) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& chunk : chunks) out.emplace_back(chunk.startLine, chunk.endLine);
    return out;
}

std::vector<Raw> chunksOf(std::string_view body, RAGIndexLanguage language) {
    const auto lines = RAGFileParser::lines(body);
    return RAGFileParser::rawChunks(lines, language);
}

RAGDigest salted(std::string_view text) {
    return RAGDigest::salted(parserSalt, text);
}

std::vector<RAGIndexPosting> postingsOf(const RAGFileParser::ParsedFile& parsed, const RAGDigest& chunkID) {
    std::vector<RAGIndexPosting> out;
    for (const auto& posting : parsed.postings) {
        if (posting.chunkID == chunkID) out.push_back(posting);
    }
    return out;
}

}  // namespace

TEST(RAGFileParser, SplitsLinesAtEveryLineFeed) {
    struct Case {
        std::string body;
        Lines expected;
    };
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a\n", {"a", ""}},
        {"\n\n", {"", "", ""}},
        // A carriage return before a line feed is part of the break; any other stays in its line.
        {"a\r\nb\r\n", {"a", "b", ""}},
        {"\r\n", {"", ""}},
        {"a\rb\r", {"a\rb\r"}},
        {"a\r\r\nb", {"a\r", "b"}},
        {"a\n\rb", {"a", "\rb"}},
        // A line feed followed by a combining mark is still a line feed.
        {"a\n\u0301b", {"a", "\u0301b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(RAGFileParser::lines(c.body), c.expected) << c.body;
}

TEST(RAGFileParser, CutsMarkdownAtHeadings) {
    using P = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const auto chunks = chunksOf("# A\nx\n## B\ny", RAGIndexLanguage::markdown);
    EXPECT_EQ(ranges(chunks), (P{{1, 2}, {3, 4}}));
    EXPECT_EQ(chunks[0].kind, "heading");
    EXPECT_EQ(chunks[0].symbol, std::nullopt);
    // A preamble is in no chunk; "#Title", "#######" and "#" alone are no headings; a tab follows a heading.
    EXPECT_EQ(ranges(chunksOf("intro\n\n# A\n#Title\n####### x\n#\n###### six\n#\ttab", RAGIndexLanguage::markdown)),
              (P{{3, 6}, {7, 7}, {8, 8}}));
    // A maximum keeps the first sections, the last of them still ending before the next heading.
    const auto sections = RAGFileParser::lines("# 1\na\n# 2\nb\n# 3\nc\n# 4");
    EXPECT_EQ(ranges(RAGFileParser::rawChunks(sections, RAGIndexLanguage::markdown, 2)), (P{{1, 2}, {3, 4}}));
    // Without a heading, windows.
    const auto plain = chunksOf(numberedLines(41), RAGIndexLanguage::markdown);
    EXPECT_EQ(ranges(plain), (P{{1, 40}, {33, 41}}));
    EXPECT_EQ(plain[0].kind, "lexical");
}

TEST(RAGFileParser, CutsCodeAtDeclarationsOfAtMostEightyLines) {
    using P = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const auto body = numberedLines(100, [](int i) {
        if (i == 5) return std::string("func first() {");
        if (i == 95) return std::string("struct Second {");
        return "    call(" + std::to_string(i) + ")";
    });
    const auto chunks = chunksOf(body, RAGIndexLanguage::swift);
    EXPECT_EQ(ranges(chunks), (P{{5, 84}, {95, 100}}));
    EXPECT_EQ(chunks[0].kind, "func");
    EXPECT_EQ(chunks[0].symbol, "first");
    EXPECT_EQ(chunks[1].kind, "struct");
    // Adjacent declarations give one-line chunks; a code file without one is cut into windows.
    EXPECT_EQ(ranges(chunksOf("let a = 1\nlet b = 2\nvar c = 3", RAGIndexLanguage::swift)),
              (P{{1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(ranges(chunksOf(numberedLines(72), RAGIndexLanguage::python)), (P{{1, 40}, {33, 72}}));
}

TEST(RAGFileParser, WindowsOfFortyLinesStartEveryThirtyTwo) {
    using P = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const std::pair<int, P> cases[] = {
        {1, {{1, 1}}},
        {40, {{1, 40}}},
        {41, {{1, 40}, {33, 41}}},
        {72, {{1, 40}, {33, 72}}},
        {73, {{1, 40}, {33, 72}, {65, 73}}},
    };
    for (const auto& [count, expected] : cases) {
        EXPECT_EQ(ranges(chunksOf(numberedLines(count), RAGIndexLanguage::text)), expected) << count;
    }
    // A maximum gives exactly the first chunks.
    const auto lines = RAGFileParser::lines(numberedLines(1000));
    const auto all = RAGFileParser::rawChunks(lines, RAGIndexLanguage::json);
    EXPECT_EQ(all.size(), 31u);
    EXPECT_EQ(all.back(), (Raw{961, 1000, std::nullopt, "lexical"}));
    EXPECT_EQ(RAGFileParser::rawChunks(lines, RAGIndexLanguage::json, 3),
              std::vector<Raw>(all.begin(), all.begin() + 3));
}

TEST(RAGFileParser, FindsDeclarationsByLanguage) {
    using L = RAGIndexLanguage;
    struct Case {
        L language;
        std::string line;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {L::typescript, "export default async function loadConfig() {", std::pair{"function", "loadConfig"}},
        {L::tsx, "export interface Props {", std::pair{"interface", "Props"}},
        {L::javascript, "  const $store = create()", std::pair{"const", "$store"}},
        {L::mjs, "declare enum Mode {", std::pair{"enum", "Mode"}},
        {L::javascript, "letter = 1", std::nullopt},
        {L::javascript, "// function commented()", std::nullopt},
        {L::swift, "class func make() -> Self", std::pair{"func", "make"}},
        {L::swift, "public final class Parser {", std::pair{"class", "Parser"}},
        {L::swift, "    nonisolated static let shared = Parser()", std::pair{"let", "shared"}},
        {L::swift, "extension Parser: Sendable {", std::pair{"extension", "Parser"}},
        {L::swift, "private(set) var count = 0", std::nullopt},
        {L::swift, "Func upper()", std::nullopt},
        {L::python, "async def run(self):", std::pair{"async def", "run"}},
        {L::python, "async  def  spaced():", std::pair{"async  def", "spaced"}},
        {L::python, "    class Inner:", std::pair{"class", "Inner"}},
        {L::python, "define = 1", std::nullopt},
        {L::markdown, "class Foo", std::nullopt},
        {L::shell, "function deploy() {", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = RAGFileParser::declarationLines({c.line}, c.language);
        if (!c.expected) {
            EXPECT_TRUE(found.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.line;
        EXPECT_EQ(found[0], (RAGFileParser::DeclarationLine{1, c.expected->first, c.expected->second})) << c.line;
    }
    // Every let and var starts a chunk, even inside a body.
    const auto lines = RAGFileParser::lines("func f() {\n    let a = 1\n    var b = 2\n}");
    EXPECT_EQ(RAGFileParser::declarationLines(lines, L::swift).size(), 3u);
}

TEST(RAGFileParser, ReadsImportTargetsOncePerChunk) {
    using L = RAGIndexLanguage;
    EXPECT_EQ(RAGFileParser::importTargets("import Foundation\n  import os.log\nlet x = 1 // import Not", L::swift),
              (Texts{"Foundation", "os.log"}));
    EXPECT_EQ(RAGFileParser::importTargets(
                  "import { a } from './util';\nimport { b } from \"./util\";\nconst c = require( 'lodash' );",
                  L::typescript),
              (Texts{"./util", "lodash"}));
    EXPECT_EQ(RAGFileParser::importTargets("import os, sys\nfrom a.b import c\nimport OS", L::python),
              (Texts{"os", "a.b"}));
    EXPECT_EQ(RAGFileParser::importTargets("import Foundation", L::markdown), Texts{});
    // Windows line ends do not hide an import at the start of the next line.
    EXPECT_EQ(RAGFileParser::importTargets("import A\r\nimport B", L::swift), (Texts{"A", "B"}));
}

TEST(RAGFileParser, AnEmptyFileIsOneLexicalChunkWithThePathTermsOnly) {
    for (const auto& [path, field] : {std::pair{std::string("notes/todo.txt"), RAGPostingField::path},
                                      std::pair{std::string("tests/empty.txt"), RAGPostingField::test}}) {
        const auto parsed = RAGFileParser::parse("", documentAt(path, RAGIndexLanguage::text), parserSalt, 128);
        ASSERT_EQ(parsed.chunks.size(), 1u);
        const auto& chunk = parsed.chunks[0];
        EXPECT_EQ(chunk.startLine, 1);
        EXPECT_EQ(chunk.endLine, 1);
        EXPECT_EQ(chunk.symbolKind, "lexical");
        EXPECT_EQ(chunk.symbolDigest, std::nullopt);
        EXPECT_EQ(chunk.contentFingerprint.hex(), sha256Hex(""));
        EXPECT_EQ(chunk.id.hex(), sha256Hex(path + ":1:1:" + sha256Hex("")));
        std::vector<RAGIndexPosting> expected;
        for (const auto& term : RAGTextSearch::terms(path)) expected.push_back({salted(term), chunk.id, 1, field});
        EXPECT_EQ(parsed.postings, expected) << path;
        EXPECT_TRUE(parsed.edges.empty());
        EXPECT_FALSE(parsed.cutByChunkLimit);
    }
}

TEST(RAGFileParser, BuildsChunksPostingsAndEdgesOfADeclaration) {
    const std::string body = "import Foundation\n\nstruct Parser {\n    func reset() { parser.index = 0 }\n}";
    const auto parsed =
        RAGFileParser::parse(body, documentAt("Sources/Parser/Parser.swift", RAGIndexLanguage::swift), parserSalt, 128);
    ASSERT_EQ(parsed.chunks.size(), 2u);
    const auto& structChunk = parsed.chunks[0];
    EXPECT_EQ(structChunk.startLine, 3);
    EXPECT_EQ(structChunk.endLine, 3);
    EXPECT_EQ(structChunk.symbolKind, "struct");
    EXPECT_EQ(structChunk.symbolDigest, salted("Parser"));
    EXPECT_EQ(structChunk.contentFingerprint.hex(), sha256Hex("struct Parser {"));
    EXPECT_EQ(structChunk.id.hex(), sha256Hex("Sources/Parser/Parser.swift:3:3:" + sha256Hex("struct Parser {")));
    const auto& funcChunk = parsed.chunks[1];
    EXPECT_EQ(funcChunk.startLine, 4);
    EXPECT_EQ(funcChunk.endLine, 5);
    EXPECT_EQ(funcChunk.contentFingerprint.hex(), sha256Hex("    func reset() { parser.index = 0 }\n}"));
    EXPECT_FALSE(funcChunk.isTest);
    EXPECT_FALSE(funcChunk.isConfiguration);

    // "parser" is the symbol, a content term and a path term: definition, counted twice. "sources" is a
    // path term only, "struct" a content term only.
    const auto postings = postingsOf(parsed, structChunk.id);
    const auto find = [&](std::string_view term) {
        return *std::find_if(postings.begin(), postings.end(),
                             [&](const auto& posting) { return posting.termDigest == salted(term); });
    };
    EXPECT_EQ(find("parser"), (RAGIndexPosting{salted("parser"), structChunk.id, 2, RAGPostingField::definition}));
    EXPECT_EQ(find("sources"), (RAGIndexPosting{salted("sources"), structChunk.id, 1, RAGPostingField::path}));
    EXPECT_EQ(find("swift"), (RAGIndexPosting{salted("swift"), structChunk.id, 1, RAGPostingField::path}));
    EXPECT_EQ(find("struct"), (RAGIndexPosting{salted("struct"), structChunk.id, 1, RAGPostingField::content}));
    EXPECT_EQ(postings.size(), 4u);  // struct, parser, sources, swift
    const auto resetPostings = postingsOf(parsed, funcChunk.id);
    EXPECT_EQ(resetPostings.size(), 6u);  // func, reset, parser, index, then sources and swift of the path
    // The import above the first declaration belongs to no chunk.
    EXPECT_TRUE(parsed.edges.empty());

    const auto imports = RAGFileParser::parse("import Foundation\nimport os.log\nfunc run() {}",
                                              documentAt("App/main.swift", RAGIndexLanguage::text), parserSalt, 128);
    ASSERT_EQ(imports.chunks.size(), 1u);
    EXPECT_TRUE(imports.edges.empty());  // a text file has no import pattern
    const auto swiftImports = RAGFileParser::parse(
        "import Foundation\nimport os.log\n", documentAt("App/main.swift", RAGIndexLanguage::swift), parserSalt, 128);
    const auto id = swiftImports.chunks.at(0).id;
    EXPECT_EQ(swiftImports.edges, (std::vector<RAGStructureEdge>{{id, salted("Foundation"), "import", 1},
                                                                 {id, salted("os.log"), "import", 1}}));
}

TEST(RAGFileParser, TestPathsMarkEveryPostingAsTest) {
    for (std::string path : {"Sources/Inspector/View.swift", "docs/contest.md", "Specs/a.ts"}) {
        const auto parsed = RAGFileParser::parse("let value = 1\nlet other = 2",
                                                 documentAt(path, RAGIndexLanguage::swift), parserSalt, 128);
        ASSERT_FALSE(parsed.postings.empty());
        for (const auto& chunk : parsed.chunks) EXPECT_TRUE(chunk.isTest) << path;
        for (const auto& posting : parsed.postings) {
            // Only the declared symbol outranks the test field.
            const bool isSymbol = posting.termDigest == salted("value") || posting.termDigest == salted("other");
            EXPECT_EQ(posting.field, isSymbol ? RAGPostingField::definition : RAGPostingField::test) << path;
        }
    }
    const auto configuration =
        RAGFileParser::parse("{}", documentAt("Config/App.JSON", RAGIndexLanguage::json), parserSalt, 128);
    EXPECT_TRUE(configuration.chunks.at(0).isConfiguration);
}

TEST(RAGFileParser, LimitsChunksTermsAndImports) {
    // A file of declarations only: one chunk per line, the first 128 kept.
    const auto declarations = numberedLines(200, [](int i) { return "let value" + std::to_string(i) + " = 1"; });
    const auto document = documentAt("Sources/Constants.swift", RAGIndexLanguage::swift);
    const auto parsed = RAGFileParser::parse(declarations, document, parserSalt, 128);
    ASSERT_EQ(parsed.chunks.size(), 128u);
    EXPECT_EQ(parsed.chunks.back().startLine, 128);
    EXPECT_EQ(parsed.chunks.back().endLine, 128);  // bounded by the 129th declaration
    EXPECT_TRUE(parsed.cutByChunkLimit);
    EXPECT_FALSE(RAGFileParser::parse(declarations, document, parserSalt, 200).cutByChunkLimit);
    for (std::int64_t limit : {0, -1}) {
        const auto none = RAGFileParser::parse(declarations, document, parserSalt, limit);
        EXPECT_TRUE(none.chunks.empty());
        EXPECT_TRUE(none.postings.empty());
        EXPECT_TRUE(none.cutByChunkLimit);
    }

    // 600 distinct words in one chunk: the first 512 count, then the path terms.
    const auto words = numberedLines(1, [](int) {
        std::string line;
        for (int i = 0; i < 600; ++i) line += "word" + std::to_string(i) + " ";
        return line;
    });
    const auto wide = RAGFileParser::parse(words, documentAt("a/b.txt", RAGIndexLanguage::text), parserSalt, 128);
    ASSERT_EQ(wide.postings.size(), 512u + 1u);  // "a" and "b" are too short to be path terms
    EXPECT_EQ(wide.postings[511].termDigest, salted("word511"));

    // 40 imports in one chunk: the first 32 become edges.
    const auto imports = numberedLines(40, [](int i) { return "import Module" + std::to_string(i); });
    const auto many = RAGFileParser::parse(imports, documentAt("a.swift", RAGIndexLanguage::swift), parserSalt, 128);
    ASSERT_EQ(many.edges.size(), 32u);
    EXPECT_EQ(many.edges.back().targetDigest, salted("module32"));
}

TEST(RAGFileParser, CRLFFilesGiveTheChunksOfTheirLFTwins) {
    const std::string lf = "# Title\nintro\n## Part\nbody\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto document = documentAt("docs/guide.md", RAGIndexLanguage::markdown);
    const auto fromLF = RAGFileParser::parse(lf, document, parserSalt, 128);
    const auto fromCRLF = RAGFileParser::parse(crlf, document, parserSalt, 128);
    EXPECT_EQ(ranges(fromCRLF.chunks), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {3, 5}}));
    EXPECT_EQ(fromCRLF, fromLF);
}

TEST(RAGFileParser, DigestsChineseTermsWithTheSalt) {
    const auto parsed = RAGFileParser::parse("检索增强生成\n中文",
                                             documentAt("文档/说明.md", RAGIndexLanguage::markdown), parserSalt, 128);
    ASSERT_EQ(parsed.chunks.size(), 1u);
    std::set<RAGDigest> digests;
    for (const auto& posting : parsed.postings) digests.insert(posting.termDigest);
    for (const auto& term : RAGTextSearch::terms("检索增强生成\n中文"))
        EXPECT_TRUE(digests.count(salted(term))) << term;
    for (const auto& term : RAGTextSearch::terms("文档/说明.md")) EXPECT_TRUE(digests.count(salted(term))) << term;
    // "中文" is not in the path; "md" is only in the path.
    EXPECT_EQ(parsed.postings.size(), RAGTextSearch::terms("检索增强生成\n中文").size() + 3);
}

TEST(RAGFileParser, IdsFollowThePathWhileDigestsFollowTheSalt) {
    const std::string body = numberedLines(50);
    const auto a = RAGFileParser::parse(body, documentAt("a/notes.txt", RAGIndexLanguage::text), parserSalt, 128);
    const auto b = RAGFileParser::parse(body, documentAt("b/notes.txt", RAGIndexLanguage::text), parserSalt, 128);
    const auto resalted = RAGFileParser::parse(body, documentAt("a/notes.txt", RAGIndexLanguage::text), "other", 128);
    ASSERT_EQ(a.chunks.size(), 2u);
    for (std::size_t i = 0; i < a.chunks.size(); ++i) {
        EXPECT_NE(a.chunks[i].id, b.chunks[i].id);
        EXPECT_EQ(a.chunks[i].contentFingerprint, b.chunks[i].contentFingerprint);
        EXPECT_EQ(a.chunks[i], resalted.chunks[i]);
    }
    ASSERT_EQ(a.postings.size(), resalted.postings.size());
    for (std::size_t i = 0; i < a.postings.size(); ++i) {
        EXPECT_NE(a.postings[i].termDigest, resalted.postings[i].termDigest);
    }
}

TEST(RAGFileParser, HugeLinesAndInvalidBytesAreParsedWithoutFault) {
    // One line of half a megabyte: a single window whose terms stop at the cap.
    std::string huge;
    for (int i = 0; huge.size() < 512 * 1024; ++i) huge += "token" + std::to_string(i) + " ";
    const auto parsed =
        RAGFileParser::parse(huge, documentAt("data/huge.txt", RAGIndexLanguage::text), parserSalt, 128);
    ASSERT_EQ(parsed.chunks.size(), 1u);
    EXPECT_EQ(parsed.chunks[0].contentFingerprint.hex(), sha256Hex(huge));
    EXPECT_EQ(parsed.postings.size(), 512u + 3u);

    // Bytes that are not UTF-8 are hashed as they are and separate terms.
    const auto invalid = RAGFileParser::parse("let a\xFF\xFE = 1\nfunc \xC0\xAFx()",
                                              documentAt("b.swift", RAGIndexLanguage::swift), parserSalt, 8);
    ASSERT_EQ(invalid.chunks.size(), 1u);
    EXPECT_EQ(invalid.chunks[0].symbolDigest, salted("a"));
    EXPECT_EQ(invalid.chunks[0].contentFingerprint.hex(), sha256Hex("let a\xFF\xFE = 1\nfunc \xC0\xAFx()"));
}
