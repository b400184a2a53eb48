// The bounds of one retrieval: the project folder, the token budget of the final evidence, and how many
// direct matches, final chunks and expansion chunks it may take.
#pragma once

#include "foundation/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

/// No JSON form. The fields may be changed after `make`; retrieval uses whatever they hold.
struct RAGRetrievalOptions {
    /// The project folder the snapshot describes; chunk paths are read beneath it.
    std::string projectRoot;
    /// The task the retrieval serves; carried, not used.
    std::optional<Uuid> taskID;
    std::int64_t tokenBudget = 1;
    /// Direct matches that go on to the expansion.
    std::int64_t maximumCandidates = 1;
    /// Evidence items the reranker may return.
    std::int64_t maximumFinalChunks = 1;
    /// Chunks the one-hop expansion may add.
    std::int64_t expansionLimit = 0;

    static constexpr std::int64_t maximumCandidatesLimit = 1000;
    static constexpr std::int64_t maximumFinalChunksLimit = 24;
    static constexpr std::int64_t expansionLimitMaximum = 12;

    /// The token budget at least 1, the candidates clamped to 1...1000, the final chunks to 1...24 and
    /// the expansion limit to 0...12.
    static RAGRetrievalOptions make(std::string projectRoot, std::optional<Uuid> taskID, std::int64_t tokenBudget,
                                    std::int64_t maximumCandidates, std::int64_t maximumFinalChunks,
                                    std::int64_t expansionLimit);

    friend bool operator==(const RAGRetrievalOptions&, const RAGRetrievalOptions&) = default;
};

}  // namespace tolvarine
