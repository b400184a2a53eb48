/*
 * Converts a project catalog entry to and from a JSON object; both directions must keep the same
 * keys, and reading asks for each of them as required, so an entry without its sources is not
 * accepted as complete.
 */
#include "foundation/ProjectCatalogEntry.hpp"

namespace tolvarine {

void to_json(Json& out, const ProjectCatalogEntry& entry) {
    out = Json::object();
    out["displayName"] = entry.displayName;
    out["path"] = entry.path;
    out["sources"] = json::encode(entry.sources);
    out["isAvailable"] = entry.isAvailable;
}

void from_json(const Json& in, ProjectCatalogEntry& entry) {
    entry.displayName = json::required<std::string>(in, "displayName");
    entry.path = json::required<std::string>(in, "path");
    entry.sources = json::required<std::vector<ProjectCatalogSource>>(in, "sources");
    entry.isAvailable = json::required<bool>(in, "isAvailable");
}

}  // namespace tolvarine
