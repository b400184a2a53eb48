// Builds the list of local projects from the open project and from what the Codex and Claude Code
// programs remember, merging folders that resolve to the same path.
#pragma once

#include "foundation/ProjectCatalogEntry.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ExternalProjectCatalogReader {
    /// A larger agent file is skipped rather than read into memory.
    static constexpr std::size_t maxStateFileBytes = 64 * 1024 * 1024;

    /// Path of the Codex global state file.
    std::string codexStateURL;
    /// Path of the Claude Code configuration file.
    std::string claudeStateURL;

    /// The reader of the two files under a home folder: ".codex/.codex-global-state.json" and
    /// ".claude.json".
    static ExternalProjectCatalogReader inHomeFolder(const std::string& home);

    /// Reads both files anew (never writes them) and returns one entry per resolved folder: available
    /// entries first, then by display name in the locale's order with numbers compared by value, then by
    /// path. A file that is missing, unreadable, oversized, not JSON or shaped differently contributes
    /// nothing; never fails. A reader without file paths reads nothing: the `including` folder alone.
    std::vector<ProjectCatalogEntry> projects(const std::optional<std::string>& including = std::nullopt) const;

    friend bool operator==(const ExternalProjectCatalogReader&, const ExternalProjectCatalogReader&) = default;
};

}  // namespace tolvarine
