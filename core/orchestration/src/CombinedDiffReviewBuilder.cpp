/*
 * Runs a fixed series of git commands in one project and condenses them into a report on how it
 * differs from a base revision: committed, staged and unstaged changes plus untracked files. The
 * base and HEAD are resolved first, and only then do the diff and status commands run, one after
 * another. Their listings give the changed files, the findings come from those paths and from the
 * outcomes of the commands, and the report passes only without findings. The early exits return a
 * failed report with a single finding instead of a partial review.
 */
#include "orchestration/CombinedDiffReviewBuilder.hpp"

#include "WorktreeGit.hpp"

#include "foundation/Text.hpp"

#include <initializer_list>
#include <utility>

namespace tolvarine {

// A null clock falls back to the system clock. The runner has no fallback and is dereferenced for
// the first git command, so it must not be null.
CombinedDiffReviewBuilder::CombinedDiffReviewBuilder(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor,
                                                     std::shared_ptr<const Clock> clock)
    : m_runner(std::move(runner)),
      m_redactor(redactor),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

CombinedDiffReviewReport CombinedDiffReviewBuilder::build(const Uuid& taskID, std::string_view projectRoot,
                                                          std::string_view baseRevision, std::stop_token stop) const {
    // A file location's path carries no trailing separator.
    std::string root(projectRoot);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string base(baseRevision);
    const auto git = [&](const std::vector<std::string>& arguments) {
        return orchestration_detail::runGit(*m_runner, *m_clock, root, arguments,
                                            orchestration_detail::GitLimits{timeoutSeconds, outputLimit},
                                            summaryCharacterLimit, stop);
    };

    CombinedDiffReviewReport report;
    report.id = Uuid::random();
    report.taskID = taskID;
    report.projectPath = root;

    // Replaces the findings instead of adding to them, and records the base as the caller wrote
    // it, since no commit was resolved. headRevision, changedFiles and diffStat keep their
    // defaults.
    const auto unresolved = [&](std::vector<CommandEvidence> commands, std::string_view finding = unresolvedFinding) {
        report.baseRevision = base;
        report.findings = {std::string(finding)};
        report.commands = std::move(commands);
        report.passed = false;
        report.createdAt = m_clock->now();
        return report;
    };
    // "--output=<file>" and its kind would make the diffs below write files.
    if (orchestration_detail::looksLikeOption(base)) return unresolved({});

    // Once stopped, the commands after the stopped one are not started, and a report of the commands that
    // ran says so.
    const auto stoppedReport = [&](std::initializer_list<const orchestration_detail::GitStep*> steps) {
        std::vector<CommandEvidence> ran;
        for (const auto* step : steps) {
            if (step->started) ran.push_back(step->evidence);
        }
        return unresolved(std::move(ran), cancelledFinding);
    };

    // For git diff, two dots compare the two end points directly, so "main..HEAD" also shows,
    // reversed, what main gained after the histories parted.
    const auto range = base + "..HEAD";
    // The ^{commit} suffix peels a tag to its commit and makes a name that leads to a tree or blob
    // fail, so the diffs below have a commit to start from.
    const auto baseline = git({"rev-parse", "--verify", "--end-of-options", base + "^{commit}"});
    const auto head = git({"rev-parse", "HEAD"});
    // Cancellation is tested before success, so that a stop is reported as a stop and not as a
    // revision that could not be resolved.
    if (baseline.cancelled || head.cancelled) return stoppedReport({&baseline, &head});
    if (!baseline.succeeded() || !head.succeeded()) return unresolved({baseline.evidence, head.evidence});

    const auto committedNames = git({"diff", "--name-only", "--end-of-options", range});
    const auto stagedNames = git({"diff", "--cached", "--name-only"});
    const auto unstagedNames = git({"diff", "--name-only"});
    const auto committedStat = git({"diff", "--stat", "--end-of-options", range});
    const auto stagedStat = git({"diff", "--cached", "--stat"});
    const auto unstagedStat = git({"diff", "--stat"});
    // With --check, git exits non-zero when a change brings in whitespace errors or conflict
    // markers, so for these three steps the exit status is the answer.
    const auto committedCheck = git({"diff", "--check", "--end-of-options", range});
    const auto stagedCheck = git({"diff", "--cached", "--check"});
    const auto unstagedCheck = git({"diff", "--check"});
    // The porcelain format is stable for parsing, and the explicit untracked mode overrides the
    // user's git configuration.
    const auto status = git({"status", "--porcelain", "--untracked-files=normal"});
    const auto shortStatus = git({"status", "--short", "--branch"});
    // The order here is the order in which the commands ran, and it becomes the order of the
    // evidence in the report. shortStatus is used for that evidence alone.
    const std::initializer_list<const orchestration_detail::GitStep*> all = {
        &baseline,     &head,           &committedNames, &stagedNames,   &unstagedNames, &committedStat, &stagedStat,
        &unstagedStat, &committedCheck, &stagedCheck,    &unstagedCheck, &status,        &shortStatus};
    for (const auto* step : all) {
        if (step->cancelled) return stoppedReport(all);
    }

    std::vector<std::string> changed;
    // The listings overlap: a file that was committed and then edited again is in committedNames,
    // unstagedNames and status, so it is pushed three times before uniqued.
    for (const auto* names : {&committedNames, &stagedNames, &unstagedNames}) {
        for (auto& path : orchestration_detail::nonEmptyLines(names->listing)) changed.push_back(std::move(path));
    }
    for (auto& path : orchestration_detail::statusPaths(status.listing)) changed.push_back(std::move(path));
    report.changedFiles = orchestration_detail::uniqued(std::move(changed));

    if (!committedCheck.succeeded() || !stagedCheck.succeeded() || !unstagedCheck.succeeded()) {
        report.findings.emplace_back(whitespaceFinding);
    }
    std::vector<std::string> sensitive;
    bool migration = false;
    bool package = false;
    for (const auto& path : report.changedFiles) {
        if (m_redactor.status(path) == RedactionStatus::blocked) sensitive.push_back(path);
        // The match is on the path text: "db/migrations/1.sql" sets migration and
        // "web/package-lock.json" sets package, but Package.swift has to be the entire path.
        migration = migration || contains(path, "migrations/");
        package = package || path == "Package.swift" || endsWith(path, "package-lock.json");
    }
    if (!sensitive.empty()) report.findings.push_back(std::string(sensitivePrefix) + join(sensitive, ", ") + ".");
    if (migration) report.findings.emplace_back(migrationFinding);
    if (package) report.findings.emplace_back(packageFinding);
    // Porcelain status prints nothing for a clean tree, so one uncommitted or untracked file is
    // enough to keep the report from passing.
    if (!trimmed(status.evidence.summary).empty()) report.findings.emplace_back(workingTreeFinding);
    bool incomplete = false;
    // Paths absent from a failed or cut listing were not looked at above, so the report must not
    // pass on the strength of the rest.
    for (const auto* listing : {&committedNames, &stagedNames, &unstagedNames, &status}) {
        incomplete = incomplete || !listing->succeeded() || !listing->complete;
    }
    if (incomplete) report.findings.emplace_back(incompleteFinding);

    const auto firstTrimmedLine = [](const orchestration_detail::GitStep& step) {
        auto lines = orchestration_detail::nonEmptyLines(step.listing);
        return lines.empty() ? std::string() : std::move(lines.front());
    };
    // From here the base is the commit that git resolved, no longer the caller's text.
    report.baseRevision = firstTrimmedLine(baseline);
    report.headRevision = firstTrimmedLine(head);
    std::vector<std::string> stats;
    for (const auto* step : {&committedStat, &stagedStat, &unstagedStat}) {
        if (!trimmed(step->evidence.summary).empty()) stats.push_back(step->evidence.summary);
    }
    report.diffStat = join(stats, "\n");
    for (const auto* step : all) report.commands.push_back(step->evidence);
    report.passed = report.findings.empty();
    report.createdAt = m_clock->now();
    return report;
}

}  // namespace tolvarine
