// Local agent history as evidence: the passages of the Codex agent's memory files that match the task,
// and the names and times of its most recent session logs (never their contents).
#pragma once

#include "context/ContextEvidence.hpp"
#include "evidence/KnowledgeExcerptSelector.hpp"
#include "foundation/SecretRedactor.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Reads files synchronously and keeps nothing between calls; any number of threads may use one.
class MemorySessionRetriever {
public:
    static constexpr std::int64_t memoryFallbackLines = 18;
    static constexpr std::int64_t memoryCharacterLimit = 1'400;
    /// Session logs listed by the session item.
    static constexpr std::int64_t sessionLogLimit = 8;
    /// The walk of the session folder stops once more than this many logs were recorded.
    static constexpr std::size_t maximumRecordedSessionLogs = 400;

    MemorySessionRetriever(std::filesystem::path memoryRoot, std::filesystem::path sessionRoot, SecretRedactor redactor,
                           KnowledgeExcerptSelector excerptSelector);

    /// The retriever of a Codex home folder: its "memories" and "sessions" folders.
    static MemorySessionRetriever forCodexHome(const std::filesystem::path& codexHome);

    /// The memory items of memory_summary.md, then MEMORY.md (at most `limit`), for the query made of
    /// the prompt, a space and the project folder's name; then, when asked for, the item listing the
    /// 8 most recent session logs. Never fails: what cannot be read is left out.
    std::vector<ContextEvidence> evidence(std::string_view prompt, const std::filesystem::path& projectRoot,
                                          std::int64_t limit, bool includeSessionMetadata) const;

    /// Memory items, stale, of tier localMemory: the matching passages of each memory file (a regular
    /// file of valid UTF-8 whose path the redactor does not block), redacted; none for an empty excerpt.
    std::vector<ContextEvidence> memoryEvidence(std::string_view query, std::int64_t limit) const;

    /// "Recent Codex sessions": one line per ".jsonl" regular file below the session folder (hidden
    /// entries skipped, links not followed), newest first, "<ISO-8601 time> <file name>", at most
    /// `limit` of the first 401 found; nothing when there is none.
    std::optional<ContextEvidence> recentSessionMetadataEvidence(std::int64_t limit) const;

    const std::filesystem::path& memoryRoot() const { return m_memoryRoot; }
    const std::filesystem::path& sessionRoot() const { return m_sessionRoot; }

private:
    std::filesystem::path m_memoryRoot;
    std::filesystem::path m_sessionRoot;
    SecretRedactor m_redactor;
    KnowledgeExcerptSelector m_excerptSelector;
};

}  // namespace tolvarine
