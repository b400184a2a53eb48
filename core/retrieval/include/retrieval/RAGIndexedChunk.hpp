// One chunk of an indexed file: a run of whole lines with the hash of their text, the kind of the
// chunk and the salted digest of the symbol it declares.
#pragma once

#include "foundation/Json.hpp"
#include "retrieval/RAGDigest.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct RAGIndexedChunk {
    /// SHA-256 of relativePath + ":" + startLine + ":" + endLine + ":" + the hex content
    /// fingerprint, the numbers in decimal.
    RAGDigest id;
    std::string relativePath;
    /// 1-based, inclusive.
    std::int64_t startLine = 1;
    std::int64_t endLine = 1;
    /// SHA-256 of the chunk's lines joined with "\n", without a final line break.
    RAGDigest contentFingerprint;
    /// "heading", "lexical", or the declaration keyword that opens the chunk ("func", "class", "def").
    std::optional<std::string> symbolKind;
    /// Salted digest of the declared symbol's name, for a declaration chunk.
    std::optional<RAGDigest> symbolDigest;
    /// The lower-cased relative path contains "test" or "spec".
    bool isTest = false;
    /// The lower-cased relative path names configuration (RAGIndexFileSelection::isConfigurationPath).
    bool isConfiguration = false;

    friend bool operator==(const RAGIndexedChunk&, const RAGIndexedChunk&) = default;
};

/// Leaves `symbolKind` and `symbolDigest` out when absent.
void to_json(Json& out, const RAGIndexedChunk& chunk);
/// `symbolKind` and `symbolDigest` may be missing or null; every other key is required.
void from_json(const Json& in, RAGIndexedChunk& chunk);

}  // namespace tolvarine
