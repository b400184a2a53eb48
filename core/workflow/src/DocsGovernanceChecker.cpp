#include "workflow/DocsGovernanceChecker.hpp"

#include "evidence/RuntimeEvidenceSource.hpp"
#include "foundation/Json.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <optional>
#include <set>

namespace tolvarine {

namespace {

// The one branch of the metadata file this check reads.
struct ProjectMetadata {
    std::optional<std::vector<std::string>> requiredFiles;
};

// Nothing when the file cannot be read or does not have the expected shape; a missing key or a null
// reads as absent, a key of the wrong type fails the whole reading.
std::optional<ProjectMetadata> readMetadata(const std::string& file) {
    const auto text = readRegularFile(file, RuntimeEvidenceSource::maximumMetadataBytes);
    if (!text) return std::nullopt;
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

    // Paths to look for; `listed` marks those the project's own metadata added.
    struct Required {
        std::string path;
        bool listed = false;
    };
    std::vector<Required> required;
    // Texts are compared as text: canonically equivalent forms of a character count as equal.
    std::set<std::string> requiredForms;
    for (const auto& path : m_requiredFiles) {
        required.push_back({path});
        requiredForms.insert(normalizedNFC(path));
    }

    const auto metadataFile = appendingPathComponent(root, RuntimeEvidenceSource::metadataPath);
    if (pathExists(metadataFile)) {
        const auto metadata = readMetadata(metadataFile);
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
                if (requiredForms.insert(normalizedNFC(entry)).second) required.push_back({entry, true});
            }
            if (anyInvalid)
                issues.push_back({std::string(RuntimeEvidenceSource::metadataPath), std::string(invalidPathMessage)});
        }
    }

    // A listed path may still lead out through a symbolic link inside the project; where it would, its
    // document is not in the project, whatever lies at the link's target.
    const std::string resolvedRoot = resolvedPath(root);
    const auto exists = [&](const Required& entry) {
        const auto path = appendingPathComponent(root, entry.path);
        if (!entry.listed) return pathExists(path);
        const auto resolved = resolvedPath(path);
        return pathBelow(resolved, resolvedRoot).has_value() && pathExists(resolved);
    };
    for (const auto& entry : required) {
        if (!exists(entry)) issues.push_back({entry.path, std::string(missingFileMessage)});
    }
    return issues;
}

}  // namespace tolvarine
