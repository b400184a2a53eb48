#include "workflow/DocsGovernanceChecker.hpp"

#include "evidence/RuntimeEvidenceSource.hpp"
#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <sys/stat.h>

#include <optional>
#include <set>

namespace tolvarine {

namespace {

// The one branch of the metadata file this check reads.
struct ProjectMetadata {
    std::optional<std::vector<std::string>> requiredFiles;
};

// Nothing when the file cannot be read or does not have the expected shape; a missing key or a null
// reads as absent, a key of the wrong type fails the whole reading. Read beneath the project without
// following a link: the repository could point the name at any file.
std::optional<ProjectMetadata> readMetadata(const std::string& root) {
    const auto read =
        readRegularFileBeneath(root, RuntimeEvidenceSource::metadataPath, RuntimeEvidenceSource::maximumMetadataBytes);
    const auto* text = std::get_if<std::string>(&read);
    if (text == nullptr) return std::nullopt;
    // An unrepresentable number elsewhere in the file is no reason to refuse this branch of it.
    const auto document = json::tryParseOverflowAsNull(*text);
    if (!document) return std::nullopt;
    try {
        ProjectMetadata metadata;
        if (const auto documentation = json::optional<Json>(*document, "documentation")) {
            metadata.requiredFiles = json::optional<std::vector<std::string>>(*documentation, "requiredFiles");
        }
        return metadata;
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// What the check finds at a required path.
enum class Presence { missing, present, linkedOut, notFileOrFolder };

// Links are followed only as far as they stay inside the project: a document reached through one that
// leads out of it is not the project's, whatever lies at its target. A device, pipe or socket is no
// document either.
Presence presence(const std::string& root, const std::string& resolvedRoot, std::string_view entry) {
    const auto path = appendingPathComponent(root, entry);
    struct stat status {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &status) != 0) return Presence::missing;
    if (!pathBelow(resolvedPath(path), resolvedRoot)) return Presence::linkedOut;
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return Presence::notFileOrFolder;
    return Presence::present;
}

bool hasNoEscapingPiece(std::string_view entry) {
    std::size_t start = 0;
    for (;;) {
        const auto end = entry.find('/', start);
        const auto piece = entry.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace

DocsGovernanceChecker::DocsGovernanceChecker()
    : m_requiredFiles{"docs/product-requirements.md", "docs/technical-solution.md", "docs/user-manual.md",
                      "docs/project-metadata.json",   "docs/CHANGELOG.md",          "docs/ui-design-guidelines.md"} {}

bool DocsGovernanceChecker::isValidRequiredFile(std::string_view entry) {
    if (entry.empty() || trimmed(entry) != entry) return false;
    // The system call would stop at a NUL and look at a shorter path than the one listed.
    if (entry.find('\0') != std::string_view::npos) return false;
    if (entry.starts_with('/')) return false;
    return hasNoEscapingPiece(entry);
}

std::vector<DocsGovernanceIssue> DocsGovernanceChecker::check(const std::filesystem::path& projectRoot) const {
    const std::string root = projectRoot.string();
    std::vector<DocsGovernanceIssue> issues;

    std::vector<std::string> required = m_requiredFiles;
    // Texts are compared as text: canonically equivalent forms of a character count as equal.
    std::set<std::string> requiredForms;
    for (const auto& path : m_requiredFiles) requiredForms.insert(normalizedNFC(path));

    const std::string resolvedRoot = resolvedPath(root);
    // A metadata file that is no document of the project is reported as such below, not read.
    if (presence(root, resolvedRoot, RuntimeEvidenceSource::metadataPath) == Presence::present) {
        const auto metadata = readMetadata(root);
        if (!metadata) {
            issues.push_back(
                {std::string(RuntimeEvidenceSource::metadataPath), std::string(undecodableMetadataMessage)});
        } else if (metadata->requiredFiles) {
            bool anyInvalid = false;
            for (const auto& entry : *metadata->requiredFiles) {
                if (!isValidRequiredFile(entry)) {
                    anyInvalid = true;
                    continue;
                }
                if (requiredForms.insert(normalizedNFC(entry)).second) required.push_back(entry);
            }
            if (anyInvalid)
                issues.push_back({std::string(RuntimeEvidenceSource::metadataPath), std::string(invalidPathMessage)});
        }
    }

    for (const auto& path : required) {
        switch (presence(root, resolvedRoot, path)) {
            case Presence::missing:
                issues.push_back({path, std::string(missingFileMessage)});
                break;
            case Presence::linkedOut:
                issues.push_back({path, std::string(linkedOutMessage)});
                break;
            case Presence::notFileOrFolder:
                issues.push_back({path, std::string(notFileOrFolderMessage)});
                break;
            case Presence::present:
                break;
        }
    }
    return issues;
}

}  // namespace tolvarine
