#include "orchestration/ProjectOrchestrationExaminer.hpp"

#include "WorktreeGit.hpp"

#include "evidence/GitStateCommand.hpp"
#include "evidence/RuntimeEvidenceSource.hpp"
#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <initializer_list>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace tolvarine {

namespace {

// One git command in the project folder, with the evidence library's pinned words after "-C": no pager,
// colour, optional locks or file-system monitor, so that the status neither takes the index lock while
// agents work in the project nor starts a program the repository's configuration names.
orchestration_detail::GitStep inspectionGit(ProcessRunning& runner, const Clock& clock, const std::string& folder,
                                            std::initializer_list<std::string_view> command, std::stop_token stop) {
    auto words = GitStateCommand::git(command);
    words.erase(words.begin());
    return orchestration_detail::runGit(
        runner, clock, folder, words,
        {ProjectOrchestrationExaminer::timeoutSeconds, ProjectOrchestrationExaminer::outputLimit},
        ProjectOrchestrationExaminer::summaryCharacterLimit, std::move(stop));
}

}  // namespace

ProjectOrchestrationExaminer::ProjectOrchestrationExaminer(std::shared_ptr<ProcessRunning> runner,
                                                           DocsGovernanceChecker docsChecker,
                                                           std::shared_ptr<const Clock> clock)
    : m_runner(std::move(runner)),
      m_docsChecker(std::move(docsChecker)),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

OrchestrationProject ProjectOrchestrationExaminer::inspect(const OrchestrationProject& project,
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
    const auto status = inspectionGit(*m_runner, *m_clock, folder, {"status", "--short", "--branch"}, stop);
    if (stop.stop_requested()) return project;
    const auto head = inspectionGit(*m_runner, *m_clock, folder, {"rev-parse", "HEAD"}, stop);
    if (stop.stop_requested()) return project;

    inspected.available = status.succeeded() && head.succeeded();
    inspected.gitStatus = trimmed(status.evidence.summary);
    inspected.baselineRevision = std::nullopt;
    if (const auto revision = orchestration_detail::firstLine(head.evidence.summary);
        head.succeeded() && !revision.empty()) {
        inspected.baselineRevision = revision;
    }
    inspected.docsIssueCount = static_cast<std::int64_t>(m_docsChecker.check(folder).size());
    inspected.version = metadataVersion(folder);
    inspected.message = inspected.available ? "Git project ready; " + std::to_string(inspected.docsIssueCount) +
                                                  " documentation issue(s)."
                                            : std::string(notUsableRepository);
    inspected.updatedAt = m_clock->now();
    return inspected;
}

OrchestrationProject ProjectOrchestrationExaminer::added(std::string_view folderPath, Date now) {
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

std::optional<std::string> ProjectOrchestrationExaminer::metadataVersion(const std::filesystem::path& folder) {
    // Beneath the folder without following a link: the repository could point the name at any file.
    const auto contents = readRegularFileBeneath(folder, RuntimeEvidenceSource::metadataPath,
                                                 RuntimeEvidenceSource::maximumMetadataBytes);
    const auto* text = std::get_if<std::string>(&contents);
    if (text == nullptr) return std::nullopt;
    const auto document = json::tryParse(*text);
    if (!document || !document->is_object()) return std::nullopt;
    const auto version = json::stringMember(*document, "currentVersion");
    if (!version) return std::nullopt;
    return SecretRedactor().redact(*version).text;
}

}  // namespace tolvarine
