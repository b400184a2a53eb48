// How the worktree life cycle and the combined review run git and read what it printed: one command
// through the process runner as "/usr/bin/env git -C <folder> ...", its evidence (untrimmed,
// unredacted, cut to a number of characters), and the text readers of porcelain status and name lists.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/ProcessRunning.hpp"
#include "workflow/CommandEvidence.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine::orchestration_detail {

/// One git command that ran (or could not start).
struct GitStep {
    CommandEvidence evidence;
    /// The output without the runner's truncation markers and, where a stream or the summary was cut,
    /// without its last (partial) line: what a reader may take paths from.
    std::string listing;
    /// The standard output alone, without the runner's markers (cut short when `complete` is false): for
    /// output that is not read line by line.
    std::string output;
    /// The standard error held something other than white space.
    bool warned = false;
    /// False when the runner cut an output stream at its cap, closed one by force, or the summary was cut
    /// at its character limit: the output is then not all git printed.
    bool complete = true;
    /// The caller's stop ended the command, or came before it: then nothing was started and `started`
    /// is false.
    bool cancelled = false;
    bool started = true;

    /// The evidence when the command was started.
    std::optional<CommandEvidence> startedEvidence() const {
        return started ? std::optional<CommandEvidence>(evidence) : std::nullopt;
    }
    /// Only an exit code of 0 is success; a command stopped at its time-out never has one.
    bool succeeded() const { return evidence.exitCode && *evidence.exitCode == 0; }
    /// Succeeded and printed nothing but white space.
    bool clean() const;
};

struct GitLimits {
    double timeoutSeconds = 30;
    std::int64_t outputLimit = 12'000;
};

/// Runs one git command; never throws. A launch failure gives exit code 127, the command as
/// "git -C <folder> <arguments>" and the error's text as summary. A child stopped at its time-out keeps
/// the exit status it ended with, and one that exited 0 regardless is recorded with SIGTERM's number, so
/// that a command killed at its time-out never reads as a success; so is one ended through `stop`, which
/// is marked cancelled. Once `stop` is requested nothing is started: the step is cancelled, not started,
/// and its evidence has no exit code.
GitStep runGit(ProcessRunning& runner, const Clock& clock, const std::string& directory,
               const std::vector<std::string>& arguments, GitLimits limits, std::size_t summaryCharacters,
               std::stop_token stop = {});

/// The first non-empty line, untrimmed; empty when there is none.
std::string firstLine(std::string_view text);
/// Every line trimmed, empty ones dropped.
std::vector<std::string> nonEmptyLines(std::string_view text);
/// The paths of `git status --porcelain` lines: from the fourth character of each line (trailing white
/// space removed, lines of two characters or fewer skipped), the new path of a rename, double quotes
/// removed from both ends.
std::vector<std::string> statusPaths(std::string_view text);
/// Each text once, at its first place.
std::vector<std::string> uniqued(std::vector<std::string> texts);

/// True when the text would be read by git as an option.
inline bool looksLikeOption(std::string_view text) {
    return text.starts_with('-');
}

}  // namespace tolvarine::orchestration_detail
