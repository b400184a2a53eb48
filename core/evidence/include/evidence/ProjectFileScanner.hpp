// Picks the project files most worth reading for a task: walks the project (no build output, version
// control data, other hidden folders or secret-bearing names), ranks the text files by their path for
// the task type and the prompt's terms, then the best of them by their content as well.
#pragma once

#include "foundation/SecretRedactor.hpp"
#include "foundation/TaskType.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Reads files synchronously and keeps nothing between calls; any number of threads may use one.
class ProjectFileScanner {
public:
    /// Compared exactly with every component of a project-relative path.
    static constexpr std::array<std::string_view, 8> skippedFolderNames{".git", ".build", "node_modules", ".next",
                                                                        "dist", "build",  "DerivedData",  ".wrangler"};
    static constexpr std::array<std::string_view, 14> eligibleExtensions{
        "swift", "md", "json", "jsonc", "mjs", "js", "ts", "tsx", "toml", "yml", "yaml", "sh", "html", "css"};
    static constexpr std::array<std::string_view, 4> eligibleRelativePaths{"Package.swift", "AGENTS.md",
                                                                           "CODING_RULES.md", "TASK_TEMPLATE.md"};
    static constexpr std::uintmax_t maximumFileBytes = 180'000;

    /// Keeps `maximumScannedFiles` at least 1.
    ProjectFileScanner(SecretRedactor redactor, std::int64_t maximumScannedFiles);

    std::int64_t maximumScannedFiles() const { return m_maximumScannedFiles; }

    /// The best files for the task, best first, at most `limit`: the first `maximumScannedFiles`
    /// eligible files by path score (ties by relative path) are read, and each whose path and content
    /// scores add up above 0 is ranked by that total (ties by path). Links are never followed. Empty
    /// when the project folder cannot be walked. Never fails.
    std::vector<std::filesystem::path> candidateFiles(std::string_view prompt, TaskType taskType,
                                                      const std::filesystem::path& projectRoot,
                                                      std::int64_t limit) const;

    /// Whether the walk leaves out an entry (and, for a folder, all below it), decided on its
    /// project-relative path alone: a skipped folder name among its components; more than one hidden
    /// component, or one that is not ".agents", ".claude" or ".codex" or is followed by anything but
    /// their admitted entries ("CLAUDE.md", "rules", "skills" under ".claude"; "skills" under the
    /// others); else exactly when the redactor blocks the relative path, so a project kept under a
    /// folder named like a secret is still scanned.
    bool shouldSkip(std::string_view relativePath) const;

    /// Whether a file of that project-relative path may be a candidate by its name: an eligible
    /// extension (any case), one of the eligible relative paths, or "wrangler" in the lower-cased path.
    static bool hasEligibleName(std::string_view relativePath);

    /// The path score of a project-relative path for the task type and the query's terms.
    static std::int64_t score(std::string_view relativePath, TaskType taskType, const std::vector<std::string>& terms);

private:
    SecretRedactor m_redactor;
    std::int64_t m_maximumScannedFiles = 1;
};

}  // namespace tolvarine
