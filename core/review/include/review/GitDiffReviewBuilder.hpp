// Records what a task changed in the project: the changed files from git's diff and status, the diff
// statistics, and a finding for every changed path that looks secret-bearing.
#pragma once

#include "foundation/ProcessRunning.hpp"
#include "foundation/SecretRedactor.hpp"
#include "review/DiffReviewReport.hpp"
#include "review/DiffReviewSource.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class GitDiffReviewBuilder {
public:
    static constexpr double timeoutSeconds = 20;
    static constexpr std::int64_t outputLimit = 24'000;
    static constexpr std::string_view secretPathMessage =
        "Changed file path looks secret-bearing and should not be synced or reviewed as raw context.";

    explicit GitDiffReviewBuilder(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor = {},
                                  std::shared_ptr<const Clock> clock = nullptr);

    /// Runs `git diff --stat HEAD` and `--name-only -z` (their forms without HEAD when either fails, as in a
    /// repository without commits), or with a committed `source` the two from its merge base to its head
    /// commit (nothing in their stead when they fail), and `git status --porcelain -z --untracked-files=all`,
    /// with the pinned options. Names are read NUL-separated, so each is one entry as it stands (one that is
    /// not UTF-8 with U+FFFD in place of its invalid bytes, as the runner gives it). Never throws: a
    /// command that cannot start counts as failed with no output. A stop ends the running command's group at
    /// once and runs no other: no report then, since what it would list was not all seen.
    std::optional<DiffReviewReport> build(const Uuid& taskID, const std::filesystem::path& projectRoot,
                                          std::stop_token stop = {}, const DiffReviewSource& source = {}) const;

    /// The paths of NUL-separated porcelain status output (`-z`): each entry from its fourth byte on, as
    /// written; the original path that follows a rename or copy is left out, and so is an entry too short
    /// to hold a path.
    static std::vector<std::string> statusPaths(std::string_view output);

private:
    std::shared_ptr<ProcessRunning> m_runner;
    SecretRedactor m_redactor;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace tolvarine
