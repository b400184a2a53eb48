// Gathers the evidence of one task within its token budget: plans the query, refreshes the project
// index and retrieves its ranked chunks, then adds in a fixed order the approved knowledge, the git
// state and diff hunks, the project's guidance and governed documents, shared governance, the harness,
// history, local memory and (for release tasks) live-health probes; de-duplicates, scores what has no
// score and reranks the whole.
#pragma once

#include "context/ContextEvidence.hpp"
#include "evidence/KnowledgeExcerptSelector.hpp"
#include "evidence/LongTermContextRetriever.hpp"
#include "evidence/MemorySessionRetriever.hpp"
#include "evidence/ProjectFileScanner.hpp"
#include "evidence/RAGCollectionOptions.hpp"
#include "evidence/RAGCollectionResult.hpp"
#include "evidence/RuntimeEvidenceSource.hpp"
#include "foundation/HarnessAdapter.hpp"
#include "foundation/ProcessRunning.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/TaskType.hpp"
#include "retrieval/ContextRanker.hpp"
#include "retrieval/RAGIndexLimits.hpp"
#include "retrieval/RAGIndexStoring.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Keeps nothing between collections and holds only values it never changes: any number of
/// collections, for one project or several, may run on one collector at once. Every outside command of
/// a collection runs after the one before it has ended; retrieval and the other sources run on the
/// calling thread while the store writes the index on another.
class RAGCollector {
public:
    static constexpr RAGIndexLimits indexLimits = RAGIndexLimits::standard();
    static constexpr std::int64_t retrievalCandidates = 1'000;
    static constexpr std::int64_t retrievalFinalChunks = 24;
    static constexpr std::int64_t retrievalExpansionLimit = 12;
    /// The weight of relevance against novelty, in retrieval and in the final ranking.
    static constexpr double rerankerLambda = 0.8;
    static constexpr std::int64_t maximumFinalItems = 24;
    /// The characters of the redacted error kept in the reason of an index that could not be built.
    static constexpr std::size_t indexFailureCharacters = 300;
    static constexpr std::string_view indexFailurePrefix = "Index refresh failed: ";
    /// The last degraded reason of a collection stopped before its end, which then holds no evidence.
    static constexpr std::string_view stoppedReason = "Evidence collection was stopped before it finished.";
    static constexpr std::int64_t fixedFileFallbackLines = 36;
    static constexpr std::int64_t fixedFileCharacterLimit = 1'800;
    /// The largest fixed file read; a larger one is left out.
    static constexpr std::size_t maximumFixedFileBytes = 4 * 1024 * 1024;

    /// Read for every task type, first and in this order.
    static constexpr std::array<std::string_view, 10> governancePaths{"AGENTS.md",
                                                                      "CLAUDE.md",
                                                                      ".claude/CLAUDE.md",
                                                                      "PROJECT_CONTEXT.md",
                                                                      "CODING_RULES.md",
                                                                      "TASK_TEMPLATE.md",
                                                                      "docs/product-requirements.md",
                                                                      "docs/technical-solution.md",
                                                                      "docs/CHANGELOG.md",
                                                                      "docs/project-metadata.json"};

    /// `runner` runs the git and live-health commands; `redactor` redacts everything kept, judges
    /// secret-bearing paths and is handed to the index build and to retrieval; `indexStoreOpener` opens
    /// the store of the index database a collection names (without one, nothing is loaded or stored).
    /// `ranker` and `fileScanner` are carried for the caller and not consulted by a collection.
    RAGCollector(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor, ContextRanker ranker,
                 HarnessAdapter harnessAdapter, MemorySessionRetriever memoryRetriever,
                 LongTermContextRetriever longTermContextRetriever, ProjectFileScanner fileScanner,
                 KnowledgeExcerptSelector excerptSelector, RAGIndexStoreOpener indexStoreOpener);
    /// The same, with the long-term context of the user's ~/.codex and no configured governance folders.
    RAGCollector(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor, ContextRanker ranker,
                 HarnessAdapter harnessAdapter, MemorySessionRetriever memoryRetriever, ProjectFileScanner fileScanner,
                 KnowledgeExcerptSelector excerptSelector, RAGIndexStoreOpener indexStoreOpener);

    /// The whole collection. Never throws: an index that cannot be built leaves an empty snapshot whose
    /// one reason begins with "Index refresh failed: ", and a source that fails adds nothing or says so
    /// in its item. A git state command that fails adds no item (what git printed then is no state of the
    /// project) and skips the git commands after it; what stands in the way (GitRepositoryProblem) comes
    /// first among the degraded reasons, and the status is `incomplete`. Otherwise the status is
    /// retrieval's, `complete` or `incomplete`.
    ///
    /// A stop request ends the running command or index build at once and starts nothing further; the
    /// result then holds no evidence, is `incomplete`, and its last degraded reason is `stoppedReason`.
    RAGCollectionResult collectDetailed(std::string_view prompt, TaskType taskType,
                                        const std::filesystem::path& projectRoot, const RAGCollectionOptions& options,
                                        std::stop_token stop = {}) const;

    /// The evidence of collectDetailed alone.
    std::vector<ContextEvidence> collect(std::string_view prompt, TaskType taskType,
                                         const std::filesystem::path& projectRoot, const RAGCollectionOptions& options,
                                         std::stop_token stop = {}) const;

    /// The de-duplication key: a located item's path, lines and content fingerprint; else a command's
    /// text; else, without a path, the item's id; else its path and its content fingerprint (or id).
    static std::string evidenceKey(const ContextEvidence& evidence);

    /// The ten governance paths, then those of the task type, relative to the project folder.
    static std::vector<std::string_view> fixedPaths(TaskType taskType);

    /// The item as it enters the final ranking: the default channel of its trust tier when it has
    /// none, the retrieval token estimate of its excerpt, and, unless it has one, a provisional score
    /// on the scale of index chunks from how often each search term (as written) occurs in its
    /// lower-cased excerpt and title.
    static ContextEvidence scored(ContextEvidence item, const std::vector<std::string>& searchTerms);

    const std::shared_ptr<ProcessRunning>& runner() const { return m_runtime.commands().runner(); }
    const SecretRedactor& redactor() const { return m_redactor; }
    const ContextRanker& ranker() const { return m_ranker; }
    const HarnessAdapter& harnessAdapter() const { return m_harnessAdapter; }
    const MemorySessionRetriever& memoryRetriever() const { return m_memoryRetriever; }
    const LongTermContextRetriever& longTermContextRetriever() const { return m_longTermContextRetriever; }
    const ProjectFileScanner& fileScanner() const { return m_fileScanner; }
    const KnowledgeExcerptSelector& excerptSelector() const { return m_excerptSelector; }

private:
    /// What the sources other than the index gave: their items, and why the git state is missing.
    struct Sources {
        std::vector<ContextEvidence> items;
        std::vector<std::string> gitProblems;
    };

    /// Every source but the index, in the collection's order: the git state and diff hunks, the fixed
    /// files, governance, the harness, history, memory and the release probes. Ends early, with what it
    /// has, when a stop is requested.
    Sources sourceEvidence(std::string_view prompt, TaskType taskType, const std::string& root,
                           const RAGCollectionOptions& options, const std::stop_token& stop) const;

    /// One guidance or governed file of the project, cut to the passages matching the prompt and
    /// redacted; none when it is missing, not a regular file reached without a link, larger than the
    /// cap, not UTF-8 text, or named like a secret inside the project.
    std::optional<ContextEvidence> workspaceFileEvidence(std::string_view relativePath, std::string_view prompt,
                                                         const std::string& projectRoot) const;

    SecretRedactor m_redactor;
    ContextRanker m_ranker;
    HarnessAdapter m_harnessAdapter;
    MemorySessionRetriever m_memoryRetriever;
    LongTermContextRetriever m_longTermContextRetriever;
    ProjectFileScanner m_fileScanner;
    KnowledgeExcerptSelector m_excerptSelector;
    RAGIndexStoreOpener m_indexStoreOpener;
    // The git commands and diff hunks through its command source, the harness and the live-health probes.
    RuntimeEvidenceSource m_runtime;
};

}  // namespace tolvarine
