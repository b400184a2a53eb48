// Answers one query plan from one index snapshot with the evidence that goes into a task's context: the
// plan's salted digests matched against postings and structure edges and its path hints against chunk
// paths, the best direct matches widened by one structural hop, every candidate chunk re-read from the
// project and proved unchanged, redacted, scored by a fixed linear formula and reranked. Every problem
// with a file or a chunk becomes a degraded reason; retrieval never fails as a whole.
#pragma once

#include "context/RAGRetrievalChannel.hpp"
#include "foundation/Dates.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Uuid.hpp"
#include "retrieval/RAGDigest.hpp"
#include "retrieval/RAGQueryPlan.hpp"
#include "retrieval/RAGReranker.hpp"
#include "retrieval/RAGRetrievalOptions.hpp"
#include "retrieval/RAGRetrievalResult.hpp"
#include "retrieval/RAGSnapshotIndex.hpp"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvarine {

struct HybridRAGRetriever {
    SecretRedactor redactor;
    RAGReranker reranker;
    /// The time freshness and collection times are taken from; the system clock when null.
    const Clock* clock = nullptr;
    /// Makes the id of each evidence item, one call after another in candidate order; a fresh random
    /// UUID when empty.
    std::function<Uuid()> makeEvidenceID;
    /// Threads that re-read and check the candidates; 0 for the machine's hardware threads, at most 8.
    /// The results do not depend on it.
    std::size_t concurrency = 0;

    /// What matched one chunk directly, for the duration of one retrieval.
    struct Match {
        /// The sum of the weights of everything that matched the chunk.
        std::int64_t frequency = 0;
        /// How many distinct plan term digests matched it, through postings or edges.
        std::int64_t digestMatches = 0;
        /// The ways it was matched, by channel.
        std::bitset<EnumTraits<RAGRetrievalChannel>::names.size()> channels;
        /// The 1-based position of the last plan digest counted in `digestMatches` (0 for none), so
        /// that a digest found through both a posting and an edge counts once.
        std::size_t lastDigest = 0;
    };
    using MatchTable = std::unordered_map<RAGDigest, Match>;

    /// The direct matches the expansion starts from.
    static constexpr std::size_t expansionSeeds = 24;
    /// Content postings that mention a seed symbol, test chunks and configuration chunks the expansion
    /// considers, each counted whether or not it adds the chunk.
    static constexpr std::size_t expansionMentions = 4;
    static constexpr std::size_t expansionTests = 2;
    static constexpr std::size_t expansionConfigurations = 2;
    /// The largest file retrieval re-reads; a larger file is unavailable, or drifted when it was
    /// indexed smaller.
    static constexpr std::size_t maximumRereadBytes = 16 * 1024 * 1024;
    /// The degraded reason of a retrieval from an index whose postings or edges could not be read where
    /// they are kept; it goes on with what was read.
    static constexpr std::string_view unreadableIndexReason = "Indexed postings could not be read.";
    /// The most threads a retrieval uses by default.
    static constexpr std::size_t maximumConcurrency = 8;
    /// Seconds over which freshness falls from 1 to 0 (180 days).
    static constexpr double freshnessHorizonSeconds = 15'552'000;

    /// Lower-cased, the path begins with "docs/", ".agents/skills/", ".claude/rules/", ".claude/skills/"
    /// or ".codex/skills/", or is "agents.md", "project_context.md", "coding_rules.md" or
    /// "task_template.md".
    static bool isGovernance(std::string_view relativePath);

    /// The fixed confidence of a channel; 0.4 for none.
    static double channelConfidence(std::optional<RAGRetrievalChannel> channel);

    /// The one-hop structural expansion of the best direct matches: at most `limit` chunk ids, none of
    /// them a direct id and none twice, in the order found (none for a limit below 1). From the chunks
    /// of the first 24 direct ids (the seeds): (1) the declarations, in snapshot order, of a seed's
    /// symbol; (2) the chunks of the first 4 content postings of a seed symbol; (3) the first 2 test
    /// chunks that are matched or declare a seed symbol; (4) the first 2 configuration chunks whose
    /// folder and a seed's folder are prefixes one of the other, as text. Steps 2 to 4 count a chunk
    /// whether or not it is added. `index` gives the snapshot and its chunks by id.
    static std::vector<RAGDigest> expansionIDs(const std::vector<RAGDigest>& directIDs, const MatchTable& matches,
                                               const RAGSnapshotIndex& index, std::int64_t limit);

    /// Retrieval from a snapshot whose lookups are built already; reads the candidate files beneath the
    /// project folder and writes nothing. Never throws for a problem with the snapshot or the files.
    RAGRetrievalResult retrieve(const RAGQueryPlan& plan, const RAGSnapshotIndex& index,
                                const RAGRetrievalOptions& options) const;
    /// The same, building the snapshot's lookups first.
    RAGRetrievalResult retrieve(const RAGQueryPlan& plan, std::shared_ptr<const RAGIndexSnapshot> snapshot,
                                const RAGRetrievalOptions& options) const;
};

}  // namespace tolvarine
