#include "review/GitDiffReviewBuilder.hpp"

#include "PinnedGit.hpp"

#include "foundation/ProcessResult.hpp"
#include "foundation/Text.hpp"

#include <exception>
#include <unordered_set>
#include <utility>

namespace tolvarine {

namespace {

struct Outcome {
    bool started = false;
    ProcessResult result;
    bool failed() const { return !started || result.exitCode != 0 || result.timedOut || result.cancelled; }
};

// The non-empty entries of NUL-separated output; of output cut at the cap, those before the cut.
std::vector<std::string_view> nulSeparated(std::string_view output) {
    // Output cut at the cap ends in the runner's marker after a part of an entry: both are left out.
    if (output.ends_with(ProcessResult::truncatedMarker)) {
        output.remove_suffix(ProcessResult::truncatedMarker.size());
        const auto last = output.rfind('\0');
        output = last == std::string_view::npos ? std::string_view{} : output.substr(0, last + 1);
    }
    std::vector<std::string_view> entries;
    while (!output.empty()) {
        const auto end = output.find('\0');
        if (const auto entry = output.substr(0, end); !entry.empty()) entries.push_back(entry);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    }
    return entries;
}

}  // namespace

GitDiffReviewBuilder::GitDiffReviewBuilder(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor,
                                           std::shared_ptr<const Clock> clock)
    : m_runner(std::move(runner)),
      m_redactor(redactor),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

std::vector<std::string> GitDiffReviewBuilder::statusPaths(std::string_view output) {
    std::vector<std::string> paths;
    bool originalPathNext = false;
    for (const auto entry : nulSeparated(output)) {
        // A rename's or copy's original path is a field of its own after the new one.
        if (std::exchange(originalPathNext, false)) continue;
        if (entry.size() < 4) continue;
        originalPathNext = entry[0] == 'R' || entry[0] == 'C' || entry[1] == 'R' || entry[1] == 'C';
        paths.emplace_back(entry.substr(3));
    }
    return paths;
}

std::optional<DiffReviewReport> GitDiffReviewBuilder::build(const Uuid& taskID,
                                                            const std::filesystem::path& projectRoot,
                                                            std::stop_token stop,
                                                            const DiffReviewSource& source) const {
    ProcessRunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.outputLimit = outputLimit;
    // The options come before the revisions, which "--end-of-options" keeps from being read as options.
    const auto run = [&](std::initializer_list<std::string_view> subcommand, bool pinnedDiff,
                         std::initializer_list<std::string_view> revisions = {}) {
        auto arguments = review_detail::pinnedGitArguments(subcommand);
        arguments.insert(arguments.begin(), "git");
        if (pinnedDiff) arguments.insert(arguments.end(), {"--no-ext-diff", "--no-textconv", "--no-color"});
        if (revisions.size() > 0) {
            arguments.emplace_back("--end-of-options");
            arguments.insert(arguments.end(), revisions.begin(), revisions.end());
        }
        Outcome outcome;
        if (stop.stop_requested()) return outcome;
        try {
            outcome.result = m_runner->run("/usr/bin/env", arguments, projectRoot.string(), options, stop);
            outcome.started = true;
        } catch (const std::exception&) {
        }
        return outcome;
    };
    // Checked after every command: a stopped command's output is not all of it, and its exit code would
    // start the fallback.
    const auto stopped = [&](const Outcome& outcome) { return stop.stop_requested() || outcome.result.cancelled; };

    const bool committed = source.isCommitted();
    // Names separated by NUL, as git wrote them: a name with a line break or a control character is one
    // entry, neither quoted nor escaped.
    auto stat = committed ? run({"diff", "--stat"}, true, {source.mergeBase, source.head})
                          : run({"diff", "--stat"}, true, {"HEAD"});
    if (stopped(stat)) return std::nullopt;
    auto names = committed ? run({"diff", "--name-only", "-z"}, true, {source.mergeBase, source.head})
                           : run({"diff", "--name-only", "-z"}, true, {"HEAD"});
    if (stopped(names)) return std::nullopt;
    if (committed) {
        // The working tree's diff without HEAD is no stand-in for a committed change: a failed command
        // gives nothing.
        if (stat.failed()) stat = Outcome{};
        if (names.failed()) names = Outcome{};
    } else if (stat.failed() || names.failed()) {
        auto fallback = run({"diff", "--stat"}, true);
        if (stopped(fallback)) return std::nullopt;
        if (fallback.started) stat = std::move(fallback);
        fallback = run({"diff", "--name-only", "-z"}, true);
        if (stopped(fallback)) return std::nullopt;
        if (fallback.started) names = std::move(fallback);
    }
    const auto status = run({"status", "--porcelain", "-z", "--untracked-files=all"}, false);
    if (stopped(status)) return std::nullopt;

    DiffReviewReport report;
    report.id = Uuid::random();
    report.taskID = taskID;
    std::unordered_set<std::string> seen;
    // The runner hands over UTF-8, with U+FFFD in place of the bytes of a name that is not: the report is
    // stored as text.
    const auto add = [&](std::string_view name) {
        std::string path(name);
        if (path.empty() || !seen.insert(path).second) return;
        report.changedFiles.push_back(std::move(path));
    };
    if (names.started) {
        for (const auto name : nulSeparated(names.result.stdout)) add(name);
    }
    if (status.started) {
        for (const auto& path : statusPaths(status.result.stdout)) add(path);
    }
    report.diffStat = stat.started ? stat.result.stdout : std::string();
    for (const auto& path : report.changedFiles) {
        if (m_redactor.status(path) == RedactionStatus::blocked) {
            report.findings.push_back(DiffReviewFinding{Uuid::random(), "high", path, std::string(secretPathMessage)});
        }
    }
    report.createdAt = m_clock->now();
    return report;
}

}  // namespace tolvarine
