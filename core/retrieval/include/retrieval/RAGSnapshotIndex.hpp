// Lookups over one index snapshot, built once and then shared by every retrieval from it: chunks by id,
// documents by path, postings by term digest, structure edges by target digest, chunks by declared
// symbol, the test and configuration chunks and the chunks of each path. Retrieval then touches only
// what a query plan's keys reach, never the whole snapshot once per key.
#pragma once

#include "retrieval/RAGIndexSnapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

    const RAGIndexSnapshot& snapshot() const { return *m_snapshot; }
    const std::shared_ptr<const RAGIndexSnapshot>& sharedSnapshot() const { return m_snapshot; }

    /// The chunk with this id (the first in snapshot order when a malformed snapshot repeats it), or none.
    const RAGIndexedChunk* chunk(const RAGDigest& id) const;
    std::optional<std::uint32_t> chunkPosition(const RAGDigest& id) const;
    /// Every chunk with this id: one in a well-formed snapshot.
    Positions chunksWithID(const RAGDigest& id) const { return lookup(m_chunkIDs, id); }

    /// The document at exactly this relative path (the first when repeated), or none.
    const RAGIndexedDocument* document(std::string_view relativePath) const;

    /// The postings of a term digest.
    Positions postings(const RAGDigest& termDigest) const;
    /// The position of the chunk a posting (by its position) belongs to; none when the snapshot lacks it.
    std::optional<std::uint32_t> postingChunk(std::uint32_t posting) const {
        const auto chunk = m_postingChunks[posting];
        return chunk == noChunk ? std::nullopt : std::optional<std::uint32_t>(chunk);
    }
    /// The structure edges that point at a digest.
    Positions edgesTo(const RAGDigest& targetDigest) const;
    /// The chunks whose symbol digest is this one, declaration kind or not.
    Positions chunksDeclaring(const RAGDigest& symbolDigest) const;

    /// Positions of the test chunks, ascending.
    const std::vector<std::uint32_t>& testChunks() const { return m_testChunks; }
    /// Positions of the configuration chunks, ascending.
    const std::vector<std::uint32_t>& configurationChunks() const { return m_configurationChunks; }
    /// Every distinct chunk path once.
    const std::vector<ChunkPath>& chunkPaths() const { return m_chunkPaths; }

private:
    using Table = std::vector<Positions::Entry>;
    static Positions lookup(const Table& table, const RAGDigest& key);

    std::shared_ptr<const RAGIndexSnapshot> m_snapshot;
    Table m_chunkIDs;
    std::vector<std::uint32_t> m_documentsByPath;
    // Empty when the snapshot's postings are sorted by term digest already, as stored ones are.
    Table m_postingsByTerm;
    bool m_postingsSorted = false;
    static constexpr std::uint32_t noChunk = std::numeric_limits<std::uint32_t>::max();
    // Posting by posting, the position of its chunk, so that matching never looks a chunk id up.
    std::vector<std::uint32_t> m_postingChunks;
    Table m_edgesByTarget;
    Table m_chunksBySymbol;
    std::vector<std::uint32_t> m_testChunks;
    std::vector<std::uint32_t> m_configurationChunks;
    std::vector<ChunkPath> m_chunkPaths;
};

}  // namespace tolvarine
