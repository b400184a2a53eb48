// One local project offered for opening: its name, resolved folder, where it was found, and whether the
// folder is there.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/ProjectCatalogSource.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct ProjectCatalogEntry {
    std::string displayName;
    /// Absolute, standardised, links resolved; the entry's identity and unique within one catalog.
    std::string path;
    /// Without repeats, in the order tolvarine, claudeCode, codex.
    std::vector<ProjectCatalogSource> sources;
    /// The path existed and was a folder when the catalog was read.
    bool isAvailable = false;

    const std::string& id() const { return path; }

    friend bool operator==(const ProjectCatalogEntry&, const ProjectCatalogEntry&) = default;
};

void to_json(Json& out, const ProjectCatalogEntry& entry);
void from_json(const Json& in, ProjectCatalogEntry& entry);

}  // namespace tolvarine
