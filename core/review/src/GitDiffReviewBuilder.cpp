#include "review/GitDiffReviewBuilder.hpp"

#include "OutputLines.hpp"
#include "PinnedGit.hpp"

#include "foundation/Text.hpp"

#include <exception>
#include <unordered_set>

namespace tolvarine {

namespace {

struct Outcome {
    bool started = false;
    ProcessResult result;
    bool failed() const { return !started || result.exitCode != 0 || result.timedOut || result.cancelled; }
};

}  // namespace

GitDiffReviewBuilder::GitDiffReviewBuilder(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor,
                                           std::shared_ptr<const Clock> clock)
    : m_runner(std::move(runner)),
      m_redactor(redactor),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

std::vector<std::string> GitDiffReviewBuilder::statusPaths(std::string_view output) {
    std::vector<std::string> paths;
    for (auto line : review_detail::nonEmptyLines(output)) {
        if (graphemeCount(line) <= 2) continue;
        auto path = line.substr(std::min<std::size_t>(3, line.size()));
        if (const auto arrow = path.rfind(" -> "); arrow != std::string_view::npos) path.remove_prefix(arrow + 4);
        while (path.starts_with('"')) path.remove_prefix(1);
        while (path.ends_with('"')) path.remove_suffix(1);
        paths.emplace_back(path);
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
    const auto run = [&](std::initializer_list<std::string_view> subcommand, bool pinnedDiff) {
        auto arguments = review_detail::pinnedGitArguments(subcommand);
        arguments.insert(arguments.begin(), "git");
        if (pinnedDiff) {
            // Before the other words: "diff HEAD --stat" takes its options anywhere before a "--".
            arguments.insert(arguments.end(), {"--no-ext-diff", "--no-textconv", "--no-color"});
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
    auto stat = committed ? run({"diff", source.mergeBase, source.head, "--stat"}, true)
                          : run({"diff", "HEAD", "--stat"}, true);
    if (stopped(stat)) return std::nullopt;
    auto names = committed ? run({"diff", source.mergeBase, source.head, "--name-only"}, true)
                           : run({"diff", "HEAD", "--name-only"}, true);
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
        fallback = run({"diff", "--name-only"}, true);
        if (stopped(fallback)) return std::nullopt;
        if (fallback.started) names = std::move(fallback);
    }
    const auto status = run({"status", "--porcelain", "--untracked-files=all"}, false);
    if (stopped(status)) return std::nullopt;

    DiffReviewReport report;
    report.id = Uuid::random();
    report.taskID = taskID;
    std::unordered_set<std::string> seen;
    const auto add = [&](std::string path) {
        if (path.empty() || !seen.insert(path).second) return;
        report.changedFiles.push_back(std::move(path));
    };
    if (names.started) {
        std::string_view rest = names.result.stdout;
        while (!rest.empty()) {
            const auto feed = rest.find('\n');
            add(std::string(rest.substr(0, feed)));
            rest = feed == std::string_view::npos ? std::string_view{} : rest.substr(feed + 1);
        }
    }
    if (status.started) {
        for (auto& path : statusPaths(status.result.stdout)) add(std::move(path));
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
