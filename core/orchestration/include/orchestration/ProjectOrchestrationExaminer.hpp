// Refreshes a roster entry: whether its folder is a usable git repository, its current commit, its
// documentation issues and its declared version.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/ProcessRunning.hpp"
#include "orchestration/OrchestrationProject.hpp"
#include "workflow/DocsGovernanceChecker.hpp"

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

/// Holds no mutable state: one inspector may inspect several entries at the same time.
class ProjectOrchestrationExaminer {
public:
    static constexpr double timeoutSeconds = 20;
    /// Bytes kept of each output stream, and user-perceived characters kept of a command's summary.
    static constexpr std::int64_t outputLimit = 8'000;
    static constexpr std::size_t summaryCharacterLimit = 8'000;

    static constexpr std::string_view folderUnavailable = "Project directory is not available.";
    static constexpr std::string_view notUsableRepository = "Project is not a usable git repository.";

    /// `clock` stamps `updatedAt` (the system clock when null).
    ProjectOrchestrationExaminer(std::shared_ptr<ProcessRunning> runner, DocsGovernanceChecker docsChecker,
                                 std::shared_ptr<const Clock> clock = nullptr);

    const std::shared_ptr<ProcessRunning>& runner() const { return m_runner; }
    const DocsGovernanceChecker& docsChecker() const { return m_docsChecker; }

    /// The entry with its inspection fields replaced. A folder that is missing, is not a folder or is
    /// not named by an absolute path only becomes unavailable, keeping the previous results. Otherwise
    /// git's short status and `rev-parse HEAD` run one after the other in the folder (20 s, 8,000 bytes
    /// each; a command stopped at its time-out failed), then the documentation check and the metadata's
    /// "currentVersion" are read whatever git said. Never throws. When `stop` ends a git command the
    /// entry is returned unchanged, since a stopped inspection found nothing out.
    OrchestrationProject inspect(const OrchestrationProject& project, std::stop_token stop = {}) const;

    /// A new roster entry for a folder: a fresh id, the folder's standardised path with symbolic links
    /// resolved, its last component as display name, empty dependency and gate lists, not yet inspected.
    static OrchestrationProject added(std::string_view folderPath, Date now);

private:
    /// The text "currentVersion" of the folder's docs/project-metadata.json, redacted; nothing when the
    /// file is missing, unreadable, larger than the metadata limit, not a JSON object or the value is
    /// no text.
    static std::optional<std::string> metadataVersion(const std::filesystem::path& folder);

    std::shared_ptr<ProcessRunning> m_runner;
    DocsGovernanceChecker m_docsChecker;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace tolvarine
