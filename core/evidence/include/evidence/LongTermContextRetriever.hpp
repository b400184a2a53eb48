// Long-lived context beside the project's own files: governance documents from shared folders, the
// project folder and configured folders, and the coding agent's history summaries that match the task.
#pragma once

#include "context/ContextEvidence.hpp"
#include "evidence/KnowledgeExcerptSelector.hpp"
#include "foundation/SecretRedactor.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Reads files synchronously and keeps nothing between calls; any number of threads may use one.
class LongTermContextRetriever {
public:
    /// Looked up in this order inside every governance folder.
    static constexpr std::array<std::string_view, 14> governanceFileNames{"AGENTS.md",
                                                                          "PROJECT_CONTEXT.md",
                                                                          "CODING_RULES.md",
                                                                          "TASK_TEMPLATE.md",
                                                                          ".agents/skills/tolvarine-delivery/SKILL.md",
                                                                          "docs/product-requirements.md",
                                                                          "docs/technical-solution.md",
                                                                          "docs/user-manual.md",
                                                                          "docs/project-metadata.json",
                                                                          "docs/CHANGELOG.md",
                                                                          "docs/version-history.md",
                                                                          "docs/ui-design-guidelines.md",
                                                                          "docs/frontend-ui-standards.md",
                                                                          "docs/project-github-repositories.md"};
    /// The shared governance folder looked for beside the project folder.
    static constexpr std::string_view siblingGovernanceFolder = "各项目公共";
    static constexpr std::int64_t governanceFallbackLines = 28;
    static constexpr std::int64_t governanceCharacterLimit = 1'600;
    static constexpr std::int64_t historyFallbackLines = 18;
    static constexpr std::int64_t historyCharacterLimit = 1'400;
    static constexpr std::size_t maximumRolloutSummaries = 600;
    static constexpr std::size_t maximumAutomationNotes = 200;

    LongTermContextRetriever(std::filesystem::path memoryRoot, std::filesystem::path sessionRoot,
                             std::filesystem::path automationRoot,
                             std::vector<std::filesystem::path> sharedGovernanceRoots, SecretRedactor redactor,
                             KnowledgeExcerptSelector excerptSelector);

    /// The retriever of a Codex home folder ("memories", "sessions", "automations") with no configured
    /// governance folders.
    static LongTermContextRetriever forCodexHome(const std::filesystem::path& codexHome);

    /// At most `limit` items of tier governedDocumentation, folders in order, then file names in order:
    /// the matching passages (28 fallback lines, 1,600 characters) of each governance file that is a
    /// regular file of valid UTF-8, redacted. The redactor's path check looks at the name inside its
    /// folder, so a project kept under a folder named like a secret still gets its governance. Empty,
    /// without reading anything, when `limit` is below 1. Never fails.
    std::vector<ContextEvidence> governanceEvidence(std::string_view prompt, const std::filesystem::path& projectRoot,
                                                    std::int64_t limit) const;

    /// At most `limit` stale items of tier historicalSession, best match first (score, then newest):
    /// the memory summaries, rollout summaries and automation notes whose text or name matches the
    /// query's terms, each cut to its matching passages (18 fallback lines, 1,400 characters) and
    /// redacted. A ranked file that yields no excerpt is not replaced by a lower one. Empty when
    /// `limit` is below 1 or the query has no terms. Never fails.
    std::vector<ContextEvidence> historicalEvidence(std::string_view prompt, const std::filesystem::path& projectRoot,
                                                    std::int64_t limit) const;

    /// The sibling folder "各项目公共", the project folder and the configured folders, standardised,
    /// without repeats, those that exist.
    std::vector<std::filesystem::path> effectiveSharedGovernanceRoots(const std::filesystem::path& projectRoot) const;

    /// memory_summary.md and MEMORY.md of the memory folder, up to 600 ".md" or ".jsonl" files (any
    /// case) below its "rollout_summaries", up to 200 files named exactly "memory.md" below the
    /// automations folder; standardised, without repeats, those that exist.
    std::vector<std::filesystem::path> historyCandidateFiles() const;

    const std::filesystem::path& memoryRoot() const { return m_memoryRoot; }
    const std::filesystem::path& sessionRoot() const { return m_sessionRoot; }
    const std::filesystem::path& automationRoot() const { return m_automationRoot; }
    const std::vector<std::filesystem::path>& sharedGovernanceRoots() const { return m_sharedGovernanceRoots; }

private:
    std::filesystem::path m_memoryRoot;
    std::filesystem::path m_sessionRoot;
    std::filesystem::path m_automationRoot;
    std::vector<std::filesystem::path> m_sharedGovernanceRoots;
    SecretRedactor m_redactor;
    KnowledgeExcerptSelector m_excerptSelector;
};

}  // namespace tolvarine
