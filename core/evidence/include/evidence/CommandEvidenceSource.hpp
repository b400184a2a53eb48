// Evidence from outside commands run in the project folder: one item of a command's output (the git
// state, a live-health probe) and one item per hunk of the working tree's diff.
#pragma once

#include "context/ContextEvidence.hpp"
#include "evidence/GitRepositoryProblem.hpp"
#include "evidence/GitStateCommand.hpp"
#include "foundation/ProcessRunning.hpp"
#include "foundation/SecretRedactor.hpp"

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

/// Every command runs as "/usr/bin/env" followed by its words (never through a shell), in the project
/// folder, with no standard input, a 20-second time-out and a cap on each output stream. Holds no
/// mutable state; any number of threads may use one source at once.
class CommandEvidenceSource {
public:
    static constexpr std::string_view environmentProgram = "/usr/bin/env";
    static constexpr double timeoutSeconds = 20;
    static constexpr std::int64_t commandOutputLimit = 12'000;
    static constexpr std::int64_t diffOutputLimit = 48'000;
    static constexpr std::size_t commandExcerptLimit = 1'400;
    static constexpr std::size_t hunkExcerptLimit = 4'000;
    static constexpr std::size_t maximumHunks = 12;

    CommandEvidenceSource(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor);

    /// One item of trust tier gitDiffOrRuntime titled and labelled `title`: the command's standard
    /// output and standard error (each when not blank) joined by a line feed, or `emptySummary` when
    /// both are blank, trimmed, cut to 1,400 characters and redacted. A command that exited non-zero,
    /// timed out or was stopped never reads as an empty result: its excerpt begins with a line saying
    /// it is unavailable and why, followed by whatever it printed. A command that could not start gives
    /// "Command unavailable: " and the reason, redacted like any excerpt. Never throws.
    ContextEvidence commandEvidence(std::string_view title, const std::vector<std::string>& command,
                                    const std::filesystem::path& projectRoot, std::string_view emptySummary,
                                    std::stop_token stop = {}) const;

    /// What one git state command gave: its item when it succeeded, else what stands in the way.
    struct GitState {
        std::optional<ContextEvidence> item;
        std::optional<GitRepositoryProblem> problem;
    };

    /// The item of `commandEvidence` for a git state command that exited with code 0. A command that failed
    /// or timed out gives no item, since what it printed (an error, git's usage text) is no state of the
    /// project, but the problem it shows (GitRepositoryProblem::of, its message redacted); one that could not
    /// start, the problem `unreadable`; one stopped, neither. Never throws.
    GitState gitState(const GitStateCommand& command, const std::filesystem::path& projectRoot,
                      std::stop_token stop = {}) const;

    /// One item per hunk of the working tree's diff (GitStateCommand::diffHunks), in diff order, at most
    /// 12: located by its project-relative path and new-side lines, fingerprinted over its raw lines,
    /// cut to 4,000 characters and redacted, on the gitDiffHunk channel with a fixed score. The hunks
    /// of a file whose project-relative path the redactor blocks are left out. Empty when git cannot
    /// start or prints no diff. Never throws.
    std::vector<ContextEvidence> gitDiffHunkEvidence(const std::filesystem::path& projectRoot,
                                                     std::stop_token stop = {}) const;

    const std::shared_ptr<ProcessRunning>& runner() const { return m_runner; }
    const SecretRedactor& redactor() const { return m_redactor; }

private:
    /// The run of `commandEvidence`; throws what the runner throws when the command cannot start.
    ProcessResult run(const std::vector<std::string>& command, const std::filesystem::path& projectRoot,
                      std::int64_t outputLimit, std::stop_token stop) const;
    /// The item of a command that started.
    ContextEvidence outputItem(std::string_view title, const std::vector<std::string>& command,
                               const ProcessResult& result, std::string_view emptySummary) const;

    std::shared_ptr<ProcessRunning> m_runner;
    SecretRedactor m_redactor;
};

}  // namespace tolvarine
