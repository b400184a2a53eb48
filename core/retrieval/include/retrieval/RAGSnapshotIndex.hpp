// Lookups over one index snapshot, built once and then shared by every retrieval from it: chunks by id,
// documents by path, postings by term digest, structure edges by target digest, chunks by declared
// symbol, the test and configuration chunks and the chunks of each path. Retrieval then touches only
// what a query plan's keys reach, never the whole snapshot once per key.
//
// The postings and edges either come with the snapshot, or stay where they are kept (the store) and are
// read by key when a retrieval asks for them: a project's postings run into the millions, while one
// retrieval reads those of a few dozen digests.
#pragma once

#include "retrieval/RAGIndexSnapshot.hpp"
#include "retrieval/RAGKeyedIndexRecords.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvarine {

class RAGSnapshotIndex {
public:
    /// Ascending positions in one of the snapshot's lists: a run of the list itself, or entries of a
    /// lookup table sorted by key and position.
    class Positions {
    public:
        using Entry = std::pair<RAGDigest, std::uint32_t>;

        Positions() = default;
        Positions(std::uint32_t first, std::uint32_t last) : m_first(first), m_last(last) {}
        explicit Positions(std::span<const Entry> entries) : m_entries(entries), m_last(entries.size()) {}

        std::size_t size() const { return m_last - m_first; }
        bool empty() const { return size() == 0; }
        std::uint32_t operator[](std::size_t index) const {
            return m_entries.empty() ? static_cast<std::uint32_t>(m_first + index) : m_entries[index].second;
        }

    private:
        std::span<const Entry> m_entries;
        std::size_t m_first = 0;
        std::size_t m_last = 0;
    };

    /// A chunk path, lower-cased, with the positions of its chunks in snapshot order.
    struct ChunkPath {
        std::string lowerCasedPath;
        std::vector<std::uint32_t> chunks;
    };

    /// Throws std::length_error for a list of more than 2^32 - 1 records, which no memory holds anyway.
    explicit RAGSnapshotIndex(std::shared_ptr<const RAGIndexSnapshot> snapshot);
    /// Over a snapshot without postings and edges (any it holds are not read): those are read from
    /// `records` by key.
    RAGSnapshotIndex(std::shared_ptr<const RAGIndexSnapshot> snapshot,
                     std::shared_ptr<const RAGKeyedIndexRecords> records);

    /// The snapshot; without its postings and edges when they are read by key.
    const RAGIndexSnapshot& snapshot() const { return *m_snapshot; }
    const std::shared_ptr<const RAGIndexSnapshot>& sharedSnapshot() const { return m_snapshot; }
    /// The postings and edges are read by key rather than held.
    bool readsByKey() const { return m_records != nullptr; }

    /// The chunk with this id (the first in snapshot order when a malformed snapshot repeats it), or none.
    const RAGIndexedChunk* chunk(const RAGDigest& id) const;
    std::optional<std::uint32_t> chunkPosition(const RAGDigest& id) const;
    /// Every chunk with this id: one in a well-formed snapshot.
    Positions chunksWithID(const RAGDigest& id) const { return lookup(m_chunkIDs, id); }
    /// The position of the first chunk with the same id as the chunk at `position`: the chunk itself in a
    /// well-formed snapshot.
    std::uint32_t firstWithSameID(std::uint32_t position) const {
        return m_firstWithSameID.empty() ? position : m_firstWithSameID[position];
    }

    /// The document at exactly this relative path (the first when repeated), or none.
    const RAGIndexedDocument* document(std::string_view relativePath) const;
    /// The state the file at this relative path had when the index read it, or none (a snapshot whose
    /// states are not in path order has none).
    const RAGIndexedFileState* fileState(std::string_view relativePath) const;

    /// Calls `visit(posting, chunk, position)` for each posting of a term digest in snapshot order, until
    /// it answers false: `chunk` is the position of the first chunk with the posting's chunk id (none
    /// when the index lacks it), `position` the posting's own position in the snapshot (none when read
    /// by key, in which case the postings of one digest come ordered by chunk id).
    template <typename Visit>
    void forEachPosting(const RAGDigest& termDigest, Visit visit) const {
        if (m_records != nullptr) {
            for (const auto& posting : m_records->postings(termDigest)) {
                if (!visit(posting, chunkPosition(posting.chunkID), std::optional<std::uint32_t>())) return;
            }
            return;
        }
        const auto positions = postingPositions(termDigest);
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const auto position = positions[k];
            const auto chunk = m_postingChunks[position];
            if (!visit(m_snapshot->postings[position],
                       chunk == noChunk ? std::nullopt : std::optional<std::uint32_t>(chunk),
                       std::optional<std::uint32_t>(position))) {
                return;
            }
        }
    }

    /// The chunk ids of the first `count` postings of a term digest whose field is "content", in
    /// snapshot order, each with the posting's position in the snapshot (none when read by key).
    std::vector<std::pair<RAGDigest, std::optional<std::uint32_t>>> firstContentPostings(const RAGDigest& termDigest,
                                                                                         std::size_t count) const;

    /// Calls `visit(edge)` for each structure edge that points at a digest.
    template <typename Visit>
    void forEachEdgeTo(const RAGDigest& targetDigest, Visit visit) const {
        if (m_records != nullptr) {
            for (const auto& edge : m_records->edgesTo(targetDigest)) visit(edge);
            return;
        }
        const auto positions = lookup(m_edgesByTarget, targetDigest);
        for (std::size_t k = 0; k < positions.size(); ++k) visit(m_snapshot->edges[positions[k]]);
    }

    /// The chunks whose symbol digest is this one, declaration kind or not.
    Positions chunksDeclaring(const RAGDigest& symbolDigest) const;

    /// Positions of the test chunks, ascending.
    const std::vector<std::uint32_t>& testChunks() const { return m_testChunks; }
    /// Whether the chunk at `position` is a test chunk, without touching the chunk itself: matching asks
    /// for every posting it visits.
    bool isTestChunk(std::uint32_t position) const { return m_testFlags[position] != 0; }
    /// Positions of the configuration chunks, ascending.
    const std::vector<std::uint32_t>& configurationChunks() const { return m_configurationChunks; }
    /// Every distinct chunk path once; made when first asked for.
    const std::vector<ChunkPath>& chunkPaths() const;

private:
    // The lookups a retrieval needs only for some plans, made on first use by whichever thread asks.
    struct Deferred {
        std::once_flag chunkPathsMade;
        std::vector<ChunkPath> chunkPaths;
        std::once_flag symbolsMade;
        std::vector<Positions::Entry> chunksBySymbol;
        // By path, the position of the first document and of the file state (none when the states are
        // not in path order).
        std::once_flag pathsMade;
        std::unordered_map<std::string_view, std::uint32_t> documentsByPath;
        std::unordered_map<std::string_view, std::uint32_t> fileStatesByPath;
    };
    const Deferred& byPath() const;

    using Table = std::vector<Positions::Entry>;
    static Positions lookup(const Table& table, const RAGDigest& key);
    Positions postingPositions(const RAGDigest& termDigest) const;

    std::shared_ptr<const RAGIndexSnapshot> m_snapshot;
    std::shared_ptr<const RAGKeyedIndexRecords> m_records;
    Table m_chunkIDs;
    // Empty when no chunk id is repeated, as in every built snapshot.
    std::vector<std::uint32_t> m_firstWithSameID;
    bool m_fileStatesSorted = false;
    // Empty when the snapshot's postings are sorted by term digest already, as stored ones are.
    Table m_postingsByTerm;
    bool m_postingsSorted = false;
    static constexpr std::uint32_t noChunk = std::numeric_limits<std::uint32_t>::max();
    // Posting by posting, the position of its chunk, so that matching never looks a chunk id up.
    std::vector<std::uint32_t> m_postingChunks;
    Table m_edgesByTarget;
    std::vector<std::uint32_t> m_testChunks;
    std::vector<std::uint8_t> m_testFlags;
    std::vector<std::uint32_t> m_configurationChunks;
    std::unique_ptr<Deferred> m_deferred = std::make_unique<Deferred>();
};

}  // namespace tolvarine
