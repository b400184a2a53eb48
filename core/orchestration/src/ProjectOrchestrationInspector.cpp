#include "orchestration/ProjectOrchestrationInspector.hpp"

#include "JoinedOutputStreams.hpp"

#include "evidence/GitStateCommand.hpp"
#include "evidence/RuntimeEvidenceSource.hpp"
#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <exception>
#include <utility>

namespace tolvarine {

namespace {

// The lines of a text split at line breaks, empty pieces skipped; the lines themselves are not trimmed.
std::optional<std::string> firstNonEmptyInspectionLine(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty()) return std::string(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

ProjectOrchestrationInspector::ProjectOrchestrationInspector(std::shared_ptr<ProcessRunning> runner,
                                                             DocsGovernanceChecker docsChecker,
                                                             std::shared_ptr<const Clock> clock)
    : m_runner(std::move(runner)),
      m_docsChecker(std::move(docsChecker)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

OrchestrationProject ProjectOrchestrationInspector::inspect(const OrchestrationProject& project,
                                                            std::stop_token stop) const {
    auto inspected = project;
    // A relative path would be taken against the workbench's own working folder, and a NUL byte would
    // cut the path short in every system call: neither names the project the user added.
    const bool nameable = startsWith(project.path, "/") && project.path.find('\0') == std::string::npos;
    const auto folder = nameable ? standardizedPath(project.path) : std::string();
    if (!nameable || !isDirectory(folder)) {
        inspected.available = false;
        inspected.message = folderUnavailable;
        inspected.updatedAt = m_clock->now();
        return inspected;
    }

    if (stop.stop_requested()) return project;
    const auto status = git({"status", "--short", "--branch"}, folder, stop);
    if (status.stopped) return project;
    const auto head = git({"rev-parse", "HEAD"}, folder, stop);
    if (head.stopped) return project;

    inspected.available = status.succeeded() && head.succeeded();
    inspected.gitStatus = trimmed(status.summary);
    inspected.baselineRevision = head.succeeded() ? firstNonEmptyInspectionLine(head.summary) : std::nullopt;
    inspected.docsIssueCount = static_cast<std::int64_t>(m_docsChecker.check(folder).size());
    inspected.version = metadataVersion(folder);
    inspected.message = inspected.available ? "Git project ready; " + std::to_string(inspected.docsIssueCount) +
                                                  " documentation issue(s)."
                                            : std::string(notUsableRepository);
    inspected.updatedAt = m_clock->now();
    return inspected;
}

OrchestrationProject ProjectOrchestrationInspector::added(std::string_view folderPath, Date now) {
    OrchestrationProject project;
    project.id = Uuid::random();
    project.path = resolvedPath(folderPath);
    project.displayName = lastPathComponent(project.path);
    project.dependencyProjectIDs = std::vector<Uuid>{};
    project.completionGates = std::vector<CrossProjectCompletionGate>{};
    project.createdAt = now;
    project.updatedAt = now;
    return project;
}

ProjectOrchestrationInspector::GitOutcome ProjectOrchestrationInspector::git(
    std::initializer_list<std::string_view> arguments, const std::string& folder, std::stop_token stop) const {
    // The evidence library's pinned words: no pager, colour, optional locks or file-system monitor, so
    // that the status neither takes the index lock while agents work in the project nor starts a program
    // the repository's configuration names.
    std::vector<std::string_view> words{"-C", folder};
    words.insert(words.end(), arguments.begin(), arguments.end());
    auto command = GitStateCommand::git({});
    command.insert(command.end(), words.begin(), words.end());

    ProcessRunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.outputLimit = outputLimit;
    GitOutcome outcome;
    try {
        const auto result = m_runner->run("/usr/bin/env", command, std::nullopt, options, std::move(stop));
        outcome.stopped = result.cancelled;
        // A git ended at its time-out did not finish, whatever status it left.
        if (!result.timedOut && !result.cancelled) outcome.exitCode = result.exitCode;
        outcome.summary = graphemePrefix(orchestration_detail::joinedOutputStreams(result), summaryCharacterLimit);
    } catch (const std::exception& error) {
        outcome.exitCode = launchFailureExitCode;
        outcome.summary = error.what();
    }
    return outcome;
}

std::optional<std::string> ProjectOrchestrationInspector::metadataVersion(const std::filesystem::path& folder) {
    const auto contents =
        readRegularFile(folder / RuntimeEvidenceSource::metadataPath, RuntimeEvidenceSource::maximumMetadataBytes);
    if (!contents) return std::nullopt;
    const auto document = json::tryParse(*contents);
    if (!document || !document->is_object()) return std::nullopt;
    return json::stringMember(*document, "currentVersion");
}

}  // namespace tolvarine
