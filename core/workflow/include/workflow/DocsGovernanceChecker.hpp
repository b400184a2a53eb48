// Which governed documents a project is missing: the six every governed project keeps under docs/, and
// the extra ones its docs/project-metadata.json lists. Reads only the file system, never writes, never
// runs a command and never fails: every problem is an issue in the result.
#pragma once

#include "workflow/DocsGovernanceIssue.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// An immutable value; any number of threads may check at once.
class DocsGovernanceChecker {
public:
    static constexpr std::string_view undecodableMetadataMessage =
        "Project metadata could not be decoded for documentation governance.";
    static constexpr std::string_view invalidPathMessage =
        "documentation.requiredFiles contains an invalid project-relative path.";
    static constexpr std::string_view missingFileMessage = "Required governed documentation file is missing.";
    static constexpr std::string_view linkedOutMessage =
        "Required governed documentation file is not usable: a symbolic link leads it out of the project.";
    static constexpr std::string_view notFileOrFolderMessage =
        "Required governed documentation file is not usable: it is not a regular file or folder.";

    /// The six default governed documents, in their fixed order.
    DocsGovernanceChecker();

    const std::vector<std::string>& requiredFiles() const { return m_requiredFiles; }

    /// At most one metadata issue (the file is there but is not a regular file of at most 1 MiB holding
    /// a JSON object whose `documentation.requiredFiles`, when present, is a list of texts; or some
    /// entries of that list are invalid), then one issue per required path that does not exist or is not
    /// usable, in list order: the six defaults, then each valid listed entry not already required. Only
    /// existence counts, with two exceptions, each reported as not usable with its reason: a path that a
    /// symbolic link leads out of the project (its document is not the project's, and the check never
    /// reports on anything outside the project folder), and a device, pipe or socket. The metadata file is
    /// read beneath the project without following any link; one that is not usable is not read.
    std::vector<DocsGovernanceIssue> check(const std::filesystem::path& projectRoot) const;

    /// A project-relative path that cannot name anything outside the project by its text: not empty, no
    /// surrounding whitespace or newlines, no NUL, not absolute, and no empty, "." or ".." piece between
    /// its "/" separators.
    static bool isValidRequiredFile(std::string_view entry);

private:
    std::vector<std::string> m_requiredFiles;
};

}  // namespace tolvarine
