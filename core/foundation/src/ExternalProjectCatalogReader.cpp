/*
 * Builds one list of project folders from the opened project and the state files of two coding
 * agents. projects feeds these sources into a Catalog, which merges mentions that resolve to the
 * same path, and then sorts the entries for display. The agents' files are read leniently: a file
 * that cannot be used adds nothing, and values of an unexpected type are skipped. The order of the
 * reads matters, because the first name taken for a folder is kept.
 */
#include "foundation/ExternalProjectCatalogReader.hpp"

#include "foundation/LocaleCollator.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace tolvarine {

namespace {

// Collects what is known about one folder. The set keeps a source that mentions the folder twice
// from being listed twice.
struct Accumulator {
    std::string name;
    std::string path;
    std::set<ProjectCatalogSource> sources;
};

class Catalog {
public:
    // Merges one mention of a folder into the catalog. The resolved path is the key, so spellings
    // that resolve alike become one entry carrying the sources of them all. A missing or blank
    // name falls back to the last path component: "/work/app" without a name is listed as "app".
    void append(std::string_view rawPath, const std::optional<std::string>& name, ProjectCatalogSource source) {
        const std::string path = trimmed(rawPath);
        if (path.empty()) return;
        // A NUL byte cannot occur in a real path and would cut the system calls short; such a text is
        // listed as it is, never resolved against the file system, and is never available.
        const bool impossible = path.find('\0') != std::string::npos;
        std::string key = impossible ? standardizedPath(path) : resolvedPath(path);

        std::string candidate = name ? trimmed(*name) : std::string();
        if (candidate.empty()) candidate = lastPathComponent(key);

        auto found = m_accumulators.find(key);
        if (found == m_accumulators.end()) {
            if (impossible) m_impossible.insert(key);
            Accumulator accumulator{std::move(candidate), key, {source}};
            // The accumulator took its own copy of the key above, so the key itself can be moved
            // here.
            m_accumulators.emplace(std::move(key), std::move(accumulator));
            return;
        }
        found->second.sources.insert(source);
        if (found->second.name.empty()) found->second.name = std::move(candidate);
    }

    std::vector<ProjectCatalogEntry> entries() const {
        std::vector<ProjectCatalogEntry> out;
        out.reserve(m_accumulators.size());
        for (const auto& [key, accumulator] : m_accumulators) {
            ProjectCatalogEntry entry;
            entry.displayName = accumulator.name;
            entry.path = accumulator.path;
            // Going through a fixed list, not through the set, makes the order of an entry's
            // sources independent of how the enum values compare.
            for (auto source :
                 {ProjectCatalogSource::tolvarine, ProjectCatalogSource::claudeCode, ProjectCatalogSource::codex}) {
                if (accumulator.sources.contains(source)) entry.sources.push_back(source);
            }
            // Availability is determined when the list is built, not when the path was appended.
            // m_impossible is tested first, so isDirectory is not asked about a path with a NUL
            // byte.
            entry.isAvailable = !m_impossible.contains(key) && isDirectory(key);
            out.push_back(std::move(entry));
        }
        return out;
    }

private:
    std::map<std::string, Accumulator> m_accumulators;
    std::set<std::string> m_impossible;
};

/// The top-level object of an agent file, or nothing when the file cannot be read or is not a JSON object.
std::optional<Json> readObject(const std::string& path) {
    const auto contents = readRegularFile(path, ExternalProjectCatalogReader::maxStateFileBytes);
    if (!contents) return std::nullopt;
    auto document = json::tryParse(*contents);
    if (!document || !document->is_object()) return std::nullopt;
    return document;
}

const Json* objectMember(const Json& object, std::string_view key) {
    const Json* value = json::member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

/// The elements of an array that holds only strings; nothing for any other value.
std::vector<std::string> stringArray(const Json* value) {
    std::vector<std::string> out;
    if (value == nullptr || !value->is_array()) return out;
    for (const auto& element : *value) {
        // One element of another type discards the strings collected before it: ["/a", 1] yields
        // an empty list, not "/a".
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

// Named projects are read before the two plain root lists. append keeps the first name, so a root
// found in both places shows its project's name and not its folder's. A project with several root
// paths gives one entry for each distinct root, under the same name.
void readCodex(const std::string& path, Catalog& catalog) {
    const auto document = readObject(path);
    if (!document) return;
    if (const Json* localProjects = objectMember(*document, "local-projects")) {
        for (const auto& project : *localProjects) {
            if (!project.is_object()) continue;
            const Json* nameValue = json::member(project, "name");
            std::optional<std::string> name;
            if (nameValue != nullptr && nameValue->is_string()) name = nameValue->get<std::string>();
            for (const auto& root : stringArray(json::member(project, "rootPaths"))) {
                catalog.append(root, name, ProjectCatalogSource::codex);
            }
        }
    }
    for (auto key : {"electron-saved-workspace-roots", "active-workspace-roots"}) {
        for (const auto& root : stringArray(json::member(*document, key))) {
            catalog.append(root, std::nullopt, ProjectCatalogSource::codex);
        }
    }
}

void readClaude(const std::string& path, Catalog& catalog) {
    const auto document = readObject(path);
    if (!document) return;
    if (const Json* projects = objectMember(*document, "projects")) {
        for (auto it = projects->begin(); it != projects->end(); ++it) {
            catalog.append(it.key(), std::nullopt, ProjectCatalogSource::claudeCode);
        }
    }
    if (const Json* repoPaths = objectMember(*document, "githubRepoPaths")) {
        for (auto it = repoPaths->begin(); it != repoPaths->end(); ++it) {
            catalog.append(it.key(), std::nullopt, ProjectCatalogSource::claudeCode);
        }
    } else {
        for (const auto& root : stringArray(json::member(*document, "githubRepoPaths"))) {
            catalog.append(root, std::nullopt, ProjectCatalogSource::claudeCode);
        }
    }
}

}  // namespace

// Only the two paths are put together here; neither file is opened before projects runs.
ExternalProjectCatalogReader ExternalProjectCatalogReader::inHomeFolder(const std::string& home) {
    return {appendingPathComponent(home, ".codex/.codex-global-state.json"),
            appendingPathComponent(home, ".claude.json")};
}

std::vector<ProjectCatalogEntry> ExternalProjectCatalogReader::projects(
    const std::optional<std::string>& including) const {
    Catalog catalog;
    // Appended first, so that names from the agents' files do not replace this one. The name comes
    // from the standardised path, not the resolved one, so a project opened through a link keeps
    // the name of the link.
    if (including)
        catalog.append(*including, lastPathComponent(standardizedPath(*including)), ProjectCatalogSource::tolvarine);
    // Without its files (the opened project alone, known before they are read), no file is asked for.
    if (!codexStateURL.empty()) readCodex(codexStateURL, catalog);
    if (!claudeStateURL.empty()) readClaude(claudeStateURL, catalog);

    auto entries = catalog.entries();
    if (entries.size() < 2) return entries;
    // The order a file browser shows names in.
    const LocaleCollator collator({.numeric = true});
    // Available folders come first, then names in collation order, where the numeric option puts
    // "app2" before "app10". Names that compare equal fall back to the path, which is unique in
    // the catalog, so the order does not vary between calls.
    std::stable_sort(entries.begin(), entries.end(),
                     [&collator](const ProjectCatalogEntry& left, const ProjectCatalogEntry& right) {
                         if (left.isAvailable != right.isAvailable) return left.isAvailable;
                         const int names = collator.compare(left.displayName, right.displayName);
                         if (names != 0) return names < 0;
                         return left.path < right.path;
                     });
    return entries;
}

}  // namespace tolvarine
