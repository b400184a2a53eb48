#include "review/GitDiffPatchBuilder.hpp"

#include "PinnedGit.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <exception>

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
                                         std::int64_t maxLines, std::stop_token stop) const {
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
    auto diff = gitDiff(diffCommand(root, {}, {"--unified=3", "HEAD", "--", relative}), stop);
    if (diff.cancelled) return cancelled();
    if (diff.exitCode != 0 && diff.exitCode != 1) return gitFailure(diff);
    if (diff.exitCode == 0 && trimmed(diff.stdout).empty()) {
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
    // Output the runner cut is shown up to its last whole line, never with the runner's marker as a line.
    const bool outputCut = output.ends_with(ProcessResult::truncatedMarker);
    if (outputCut) {
        output.remove_suffix(ProcessResult::truncatedMarker.size());
        output = output.substr(0, output.rfind('\n') == std::string_view::npos ? 0 : output.rfind('\n') + 1);
    }
    const auto redacted = m_redactor.redact(output).text;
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

}  // namespace tolvarine
