// Cuts the decoded text of one project file into the index's records: chunks along the file's own
// structure (Markdown headings, code declarations, or overlapping line windows), each with the hash of
// its text, the salted digests of its terms as postings, and the salted digests of the modules it
// imports as structure edges. Nothing of the text itself is kept.
#pragma once

#include "retrieval/RAGIndexLanguage.hpp"
#include "retrieval/RAGIndexPosting.hpp"
#include "retrieval/RAGIndexedChunk.hpp"
#include "retrieval/RAGIndexedDocument.hpp"
#include "retrieval/RAGStructureEdge.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct RAGFileParser {
    RAGFileParser() = delete;

    /// A chunk's line range before hashing.
    struct RawChunk {
        /// 1-based first line.
        std::int64_t start = 1;
        /// 1-based last line, inclusive.
        std::int64_t end = 1;
        /// The declared name, for a declaration chunk.
        std::optional<std::string> symbol;
        /// "heading", "lexical" or the declaration keyword as written.
        std::optional<std::string> kind;

        friend bool operator==(const RawChunk&, const RawChunk&) = default;
    };

    /// A line that opens a declaration: its 1-based number, the keyword group and the declared name.
    struct DeclarationLine {
        std::int64_t line = 1;
        std::string kind;
        std::string symbol;

        friend bool operator==(const DeclarationLine&, const DeclarationLine&) = default;
    };

    struct ParsedFile {
        /// In line order.
        std::vector<RAGIndexedChunk> chunks;
        /// Chunk by chunk; one per distinct term digest of a chunk.
        std::vector<RAGIndexPosting> postings;
        /// Chunk by chunk, each chunk's in the order its import targets appear.
        std::vector<RAGStructureEdge> edges;
        /// The file had more chunks than the limit: lines after the last kept chunk are in none.
        bool cutByChunkLimit = false;

        friend bool operator==(const ParsedFile&, const ParsedFile&) = default;
    };

    static constexpr std::size_t maximumTermsPerChunk = 512;
    static constexpr std::size_t maximumImportsPerChunk = 32;
    static constexpr std::int64_t maximumDeclarationLines = 80;
    static constexpr std::int64_t windowLines = 40;
    static constexpr std::int64_t windowStep = 32;

    /// The lines of a file, for chunking and for re-checking a chunk against the file: the pieces
    /// between line feeds, empty pieces kept (n line feeds give n + 1 lines). A carriage return right
    /// before a line feed belongs to the line break, so a file with CRLF line ends has exactly the
    /// lines, chunks and chunk ids of the same file with LF line ends; any other carriage return
    /// stays in its line. With `maximumCount`, the first that many.
    static std::vector<std::string_view> lines(std::string_view body,
                                               std::size_t maximumCount = std::numeric_limits<std::size_t>::max());

    /// Lines `start` to `end` (1-based, inclusive, 1 <= start and end <= the number of lines) joined with
    /// single line feeds: the text a chunk's content fingerprint is taken of. Empty when end < start.
    static std::string joinedLines(const std::vector<std::string_view>& lines, std::int64_t start, std::int64_t end);

    /// The chunks of a file's lines, in line order: Markdown sections from each heading to the line
    /// before the next; for the six code languages one chunk per declaration line, at most 80 lines
    /// and never past the line before the next declaration; otherwise, and for a Markdown file without
    /// a heading or a code file without a declaration, windows of 40 lines starting every 32 lines.
    /// With `maximumCount`, exactly the first that many of those chunks.
    static std::vector<RawChunk> rawChunks(const std::vector<std::string_view>& lines, RAGIndexLanguage language,
                                           std::size_t maximumCount = std::numeric_limits<std::size_t>::max());

    /// The first match of the language's declaration pattern on each line, in line order; empty for a
    /// language without one. With `maximumCount`, the first that many.
    static std::vector<DeclarationLine> declarationLines(
        const std::vector<std::string_view>& lines, RAGIndexLanguage language,
        std::size_t maximumCount = std::numeric_limits<std::size_t>::max());

    /// The modules or paths a text imports, by the language's import pattern, in order of first
    /// appearance through RAGQueryPlan::unique; empty for a language without one.
    static std::vector<std::string> importTargets(std::string_view text, RAGIndexLanguage language);

    /// The records of one decoded file: the first `limit` raw chunks (none for a limit below 1), each
    /// hashed and identified by path, lines and content fingerprint; per chunk one posting for each
    /// distinct salted digest among its text's first 512 terms and its path's terms, and one edge for
    /// each of its first 32 import targets. The document gives the path and the language. Never fails.
    static ParsedFile parse(std::string_view body, const RAGIndexedDocument& document, std::string_view salt,
                            std::int64_t limit);
};

}  // namespace tolvarine
