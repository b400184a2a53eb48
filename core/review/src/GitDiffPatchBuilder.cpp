#include "review/GitDiffPatchBuilder.hpp"

#include "PinnedGit.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "review/GitHubPullRequestAdapter.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tolvarine {

namespace {

using review_detail::diffPinning;
using review_detail::pinnedGitArguments;

constexpr std::string_view environmentProgram = "/usr/bin/env";

std::vector<std::string> diffCommand(const std::string& root, std::initializer_list<std::string_view> head,
                                     std::initializer_list<std::string_view> tail) {
    auto words = pinnedGitArguments({"-C", root, "diff"});
    words.insert(words.begin(), "git");
    for (const auto word : head) words.emplace_back(word);
    words.insert(words.end(), std::begin(diffPinning), std::end(diffPinning));
    for (const auto word : tail) words.emplace_back(word);
    return words;
}

// A full commit id as git prints one (SHA-1 or SHA-256); anything else is not taken as one.
bool isCommitID(std::string_view text) {
    return (text.size() == 40 || text.size() == 64) &&
           std::all_of(text.begin(), text.end(), [](char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f'); });
}

}  // namespace

GitDiffPatchBuilder::GitDiffPatchBuilder(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor,
                                         UnifiedDiffParser parser)
    : m_runner(std::move(runner)), m_redactor(redactor), m_parser(parser) {}

bool GitDiffPatchBuilder::isSafe(std::string_view relativePath, std::string_view root) {
    if (relativePath.empty() || relativePath.starts_with('/')) return false;
    std::string_view rest = relativePath;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return false;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    const auto candidate = standardizedPath(appendingPathComponent(root, relativePath));
    return pathBelow(candidate, root).has_value();
}

std::string GitDiffPatchBuilder::limitedMessage(std::int64_t maxLines) {
    return "Preview is limited to " + std::to_string(maxLines) + " lines.";
}

std::string GitDiffPatchBuilder::outputCutMessage() {
    return "Preview is limited to the first " + std::to_string(outputLimit) + " bytes of this file's diff.";
}

ProcessResult GitDiffPatchBuilder::gitDiff(const std::vector<std::string>& arguments, std::stop_token stop) const {
    ProcessRunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.outputLimit = outputLimit;
    ProcessResult unrun;
    unrun.command.emplace_back(environmentProgram);
    unrun.command.insert(unrun.command.end(), arguments.begin(), arguments.end());
    if (stop.stop_requested()) {
        unrun.exitCode = -1;
        unrun.cancelled = true;
        return unrun;
    }
    try {
        return m_runner->run(std::string(environmentProgram), arguments, std::nullopt, options, std::move(stop));
    } catch (const std::exception& error) {
        unrun.stderr = error.what();
        unrun.exitCode = 127;
        return unrun;
    }
}

DiffFilePatch GitDiffPatchBuilder::build(const std::filesystem::path& projectRoot, std::string_view file,
                                         std::int64_t maxLines, std::stop_token stop,
                                         const DiffReviewSource& source) const {
    DiffFilePatch patch;
    patch.file = trimmed(file);
    const auto& relative = patch.file;
    const auto withMessage = [&patch](std::string message) {
        patch.message = std::move(message);
        return patch;
    };
    const auto gitFailure = [&](const ProcessResult& result) {
        auto message = graphemePrefix(trimmed(m_redactor.redact(result.stderr).text), failureMessageLimit);
        return withMessage(message.empty() ? std::string(gitFailedMessage) : std::move(message));
    };

    const auto root = resolvedPath(projectRoot.string());
    if (!isSafe(relative, root)) return withMessage(std::string(outsideProjectMessage));
    // The lexical test cannot see a symbolic link inside the project that leads out of it, through which
    // git would read a file of somebody else's.
    const auto candidate = standardizedPath(appendingPathComponent(root, relative));
    const auto resolved = resolvedPath(candidate);
    if (!pathBelow(resolved, root)) return withMessage(std::string(outsideProjectMessage));
    if (m_redactor.status(relative) == RedactionStatus::blocked) return withMessage(std::string(blockedPathMessage));

    // A stopped command's exit code and output say nothing about the file.
    const auto cancelled = [&] { return withMessage(std::string(cancelledMessage)); };
    auto diff = gitDiff(
        source.isCommitted()
            ? diffCommand(root, {}, {"--unified=3", "--end-of-options", source.mergeBase, source.head, "--", relative})
            : diffCommand(root, {}, {"--unified=3", "HEAD", "--", relative}),
        stop);
    if (diff.cancelled) return cancelled();
    if (diff.exitCode != 0 && diff.exitCode != 1) return gitFailure(diff);
    // A committed change has no untracked files: a file it does not touch has no patch.
    if (!source.isCommitted() && diff.exitCode == 0 && trimmed(diff.stdout).empty()) {
        auto tracked = pinnedGitArguments({"-C", root, "ls-files", "--error-unmatch", "--", relative});
        tracked.insert(tracked.begin(), "git");
        const auto listed = gitDiff(tracked, stop);
        if (listed.cancelled) return cancelled();
        if (listed.exitCode == 0 || !pathExists(candidate)) return withMessage(std::string(noPatchMessage));
        diff = gitDiff(diffCommand(root, {"--no-index"}, {"--unified=3", "--", "/dev/null", resolved}), stop);
        if (diff.cancelled) return cancelled();
        if (diff.exitCode != 0 && diff.exitCode != 1) return gitFailure(diff);
    }

    std::string_view output = diff.stdout;
    // Output the runner cut is shown up to the cut, never with the runner's marker as a line: the line the cut
    // fell in is shown cut (a change whose first line is longer than the cap shows that much of it), but not
    // from where a secret may begin that the cut left too short to be recognised.
    const bool outputCut = output.ends_with(ProcessResult::truncatedMarker);
    if (outputCut) output.remove_suffix(ProcessResult::truncatedMarker.size());
    auto redacted = m_redactor.redact(output).text;
    if (outputCut) redacted.resize(m_redactor.unfinishedSecretStart(redacted));
    if (trimmed(redacted).empty()) return withMessage(std::string(noPatchMessage));
    auto parsed = m_parser.parse(redacted, maxLines);
    patch.lines = std::move(parsed.lines);
    patch.truncated = parsed.truncated || outputCut;
    if (parsed.truncated) {
        patch.message = limitedMessage(maxLines);
    } else if (outputCut) {
        patch.message = outputCutMessage();
    }
    return patch;
}

DiffReviewSource GitDiffPatchBuilder::source(const std::filesystem::path& projectRoot, std::string_view baseBranch,
                                             std::stop_token stop) const {
    const auto state = workingState(projectRoot, {}, baseBranch, stop);
    return state ? source(projectRoot, *state, std::move(stop)) : DiffReviewSource{};
}

DiffReviewSource GitDiffPatchBuilder::source(const std::filesystem::path& projectRoot,
                                             const DiffReviewWorkingState& state, std::stop_token stop) const {
    // A change of the working tree's own is what the review shows, as it always did; on the base itself, on no
    // branch, or without a base, there is no pull request whose change could be shown.
    if (!state.clean || state.branch.empty() || state.head.empty() || state.baseCommit.empty()) return {};
    auto arguments = pinnedGitArguments({"-C", resolvedPath(projectRoot.string()), "merge-base", "--"});
    arguments.insert(arguments.begin(), "git");
    arguments.push_back(state.baseCommit);
    arguments.push_back(state.head);
    const auto result = gitDiff(arguments, std::move(stop));
    if (result.cancelled || result.timedOut || result.exitCode != 0 ||
        result.stdout.ends_with(ProcessResult::truncatedMarker)) {
        return {};
    }
    const auto mergeBase = GitHubPullRequestAdapter::firstLine(result.stdout);
    // Without a common history, or with nothing committed past the base, there is no change to show.
    if (!isCommitID(mergeBase) || mergeBase == state.head) return {};
    return DiffReviewSource{state.base, mergeBase, state.head};
}

std::optional<DiffReviewWorkingState> GitDiffPatchBuilder::workingState(const std::filesystem::path& projectRoot,
                                                                        std::string_view file,
                                                                        std::string_view baseBranch,
                                                                        std::stop_token stop) const {
    const auto root = resolvedPath(projectRoot.string());
    // What a command printed, or nothing when it failed, stopped or was cut; `absent` is the exit code of a
    // command that answered that what it was asked for does not exist.
    const auto outputOf = [&](std::initializer_list<std::string_view> words,
                              int absent) -> std::optional<std::optional<std::string>> {
        auto arguments = pinnedGitArguments({"-C", root});
        arguments.insert(arguments.begin(), "git");
        arguments.insert(arguments.end(), words.begin(), words.end());
        auto result = gitDiff(arguments, stop);
        if (result.cancelled || result.timedOut || result.stdout.ends_with(ProcessResult::truncatedMarker)) {
            return std::nullopt;
        }
        if (result.exitCode == 0) return std::optional<std::string>(std::move(result.stdout));
        if (result.exitCode == absent) return std::optional<std::string>();
        return std::nullopt;
    };

    // The second version of the status names the branch and its commit, and each changed path with the
    // objects HEAD and the index hold for it; a further edit of a file already changed shows only in the
    // file itself.
    const auto status = outputOf({"status", "--porcelain=v2", "--branch", "--untracked-files=normal"}, 0);
    if (!status || !*status) return std::nullopt;
    DiffReviewWorkingState state;
    state.status = **status;
    state.clean = true;
    std::string_view rest = state.status;
    while (!rest.empty()) {
        const auto feed = rest.find('\n');
        const auto line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view{} : rest.substr(feed + 1);
        if (line.empty()) continue;
        if (!line.starts_with("# ")) {
            state.clean = false;
        } else if (line.starts_with("# branch.oid ")) {
            const auto commit = line.substr(13);
            if (isCommitID(commit)) state.head = commit;
        } else if (line.starts_with("# branch.head ")) {
            const auto branch = line.substr(14);
            if (branch != "(detached)") state.branch = branch;
        }
    }

    // The base matters only where the review would show the branch's committed change; there a fetch that moved
    // it changes what the review shows, though nothing of the working tree changed.
    auto base = trimmed(baseBranch);
    if (base.empty()) base = "main";
    if (state.clean && !state.branch.empty() && state.branch != base && !state.head.empty() &&
        GitHubPullRequestAdapter::isValidBranchName(base)) {
        // The pull request is compared with the host's branch, which the origin's branch stands for; the local
        // branch of that name only when the origin's was never fetched.
        for (auto [reference, shown] :
             {std::pair{"refs/remotes/origin/" + base, "origin/" + base}, std::pair{"refs/heads/" + base, base}}) {
            const auto commit =
                outputOf({"rev-parse", "--verify", "--quiet", "--end-of-options", reference + "^{commit}"}, 1);
            if (!commit) return std::nullopt;
            if (!*commit) continue;
            const auto id = GitHubPullRequestAdapter::firstLine(**commit);
            if (!isCommitID(id)) continue;
            state.base = std::move(shown);
            state.baseCommit = id;
            break;
        }
    }

    const auto relative = trimmed(file);
    std::error_code error;
    const auto path = std::filesystem::path(root) / relative;
    if (!relative.empty() && isSafe(relative, root)) {
        const auto size = std::filesystem::file_size(path, error);
        if (!error) state.status += "\nsize " + std::to_string(size);
        const auto written = std::filesystem::last_write_time(path, error);
        if (!error) state.status += "\nwritten " + std::to_string(written.time_since_epoch().count());
    }
    return state;
}

}  // namespace tolvarine
