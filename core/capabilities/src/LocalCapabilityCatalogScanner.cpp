#include "capabilities/LocalCapabilityCatalogScanner.hpp"

#include "capabilities/TaskCapabilityResearchEvidencePolicy.hpp"
#include "foundation/FileDescriptor.hpp"
#include "foundation/Json.hpp"
#include "foundation/LocaleCollator.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGTextSearch.hpp"
#include "retrieval/TermMatchScore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

namespace tolvarine {

namespace {

constexpr std::string_view skillManifestName = "SKILL.md";
constexpr std::string_view pluginManifestName = "plugin.json";
constexpr std::array<std::string_view, 5> skippedCatalogFolders{".git", "node_modules", ".build", "dist", "build"};

struct CatalogRoot {
    std::string path;
    CapabilityCandidateSource source = CapabilityCandidateSource::project;
    /// Walked a second time through symbolic links (the skills folders).
    bool holdsSkills = false;
};

// An entry as its folder listing shows it, the entry itself and not what a link points to.
struct CatalogEntry {
    enum class Kind { folder, regularFile, symbolicLink, other };

    std::string name;
    Kind kind = Kind::other;
    /// Read only for a regular file named like a manifest.
    std::uintmax_t size = 0;
};

bool isManifestName(std::string_view name) {
    return name == skillManifestName || name == pluginManifestName;
}

CatalogEntry::Kind catalogEntryKind(mode_t mode) {
    if (S_ISDIR(mode)) return CatalogEntry::Kind::folder;
    if (S_ISREG(mode)) return CatalogEntry::Kind::regularFile;
    if (S_ISLNK(mode)) return CatalogEntry::Kind::symbolicLink;
    return CatalogEntry::Kind::other;
}

// At most `limit` entries of an open folder, sorted by name, or nothing when it cannot be read. Reading
// stops at the limit: entries past the visits left could never be visited, and a huge folder must not
// cost more than the budget allows.
std::optional<std::vector<CatalogEntry>> catalogFolderEntries(const FileDescriptor& folder, std::int64_t limit) {
    if (!folder.isOpen()) return std::nullopt;
    const int copy = ::dup(folder.get());
    if (copy < 0) return std::nullopt;
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<CatalogEntry> entries;
    while (static_cast<std::int64_t>(entries.size()) < limit) {
        const auto* listed = ::readdir(stream);
        if (listed == nullptr) break;
        const std::string_view name = listed->d_name;
        if (name == "." || name == "..") continue;
        CatalogEntry entry{std::string(name)};
        const bool wantsSize = listed->d_type == DT_REG && isManifestName(name);
        if (listed->d_type == DT_UNKNOWN || wantsSize) {
            struct stat status {};
            if (::fstatat(folder.get(), listed->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.kind = catalogEntryKind(status.st_mode);
                entry.size = static_cast<std::uintmax_t>(std::max<off_t>(status.st_size, 0));
            }
        } else if (listed->d_type == DT_DIR) {
            entry.kind = CatalogEntry::Kind::folder;
        } else if (listed->d_type == DT_LNK) {
            entry.kind = CatalogEntry::Kind::symbolicLink;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(stream);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

// The folder at `relativePath` below `root`, opened one component at a time without following a link
// below the root (the root itself may be reached through links).
FileDescriptor openCatalogFolderBeneath(const std::string& root, std::string_view relativePath) {
    FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (folder.isOpen() && !relativePath.empty()) {
        const auto slash = relativePath.find('/');
        const std::string component(relativePath.substr(0, slash));
        relativePath = slash == std::string_view::npos ? std::string_view{} : relativePath.substr(slash + 1);
        folder =
            FileDescriptor(::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

// Only the part below the catalog folder counts, so a project kept inside a folder named "build" is
// still scanned.
bool isSkippedBelowCatalog(std::string_view relativePath) {
    while (!relativePath.empty()) {
        const auto slash = relativePath.find('/');
        const auto piece = relativePath.substr(0, slash);
        relativePath = slash == std::string_view::npos ? std::string_view{} : relativePath.substr(slash + 1);
        if (std::find(skippedCatalogFolders.begin(), skippedCatalogFolders.end(), piece) !=
            skippedCatalogFolders.end()) {
            return true;
        }
    }
    return false;
}

std::int64_t scoreOf(std::string_view scoreText, const std::vector<std::string>& terms) {
    return TermMatchScore::of(lowercased(scoreText), terms).value();
}

struct SkillFrontMatter {
    std::optional<std::string> name;
    std::optional<std::string> description;
};

// Single-line "key: value" pairs between an opening "---" and a closing one (or the 80th line after the
// opening one); only `name` and `description` are kept, a later line winning.
SkillFrontMatter skillFrontMatter(std::string_view text) {
    SkillFrontMatter frontMatter;
    std::string_view rest = text;
    auto nextLine = [&rest]() {
        const auto feed = rest.find('\n');
        const auto line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view{} : rest.substr(feed + 1);
        return trimmed(line);
    };
    if (nextLine() != "---") return frontMatter;
    for (std::size_t index = 0; index < LocalCapabilityCatalogScanner::maximumFrontMatterLines; ++index) {
        if (rest.empty()) break;
        const auto line = nextLine();
        if (line == "---") break;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto key = trimmed(std::string_view(line).substr(0, colon));
        auto value = trimmed(std::string_view(line).substr(colon + 1));
        if (graphemeCount(value) >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (key == "name") {
            frontMatter.name = std::move(value);
        } else if (key == "description") {
            frontMatter.description = std::move(value);
        }
    }
    return frontMatter;
}

std::optional<CapabilityCandidate> skillCandidate(const std::string& text, const std::string& path,
                                                  CapabilityCandidateSource source,
                                                  const std::vector<std::string>& terms) {
    if (!isValidUtf8(text)) return std::nullopt;
    const auto frontMatter = skillFrontMatter(text);
    const auto folderName = lastPathComponent(deletingLastPathComponent(path));
    const auto rawName = frontMatter.name.value_or(folderName);
    const auto rawSummary = frontMatter.description.value_or("Local skill");
    return CapabilityCandidate{TaskCapabilityResearchEvidencePolicy::candidateName(rawName),
                               TaskCapabilityResearchEvidencePolicy::candidateSummary(rawSummary),
                               CapabilityCandidateKind::skill,
                               source,
                               path,
                               scoreOf(rawName + " " + rawSummary + " " + folderName, terms)};
}

std::optional<CapabilityCandidate> pluginCandidate(const std::string& bytes, const std::string& path,
                                                   CapabilityCandidateSource source,
                                                   const std::vector<std::string>& terms) {
    // A number too large for a double (a size, a build stamp) must not hide the name beside it.
    const auto manifest = json::tryParseOverflowAsNull(bytes);
    if (!manifest || !manifest->is_object()) return std::nullopt;
    const auto name = json::stringMember(*manifest, "name");
    const auto rawName = name ? trimmed(*name) : std::string();
    if (rawName.empty()) return std::nullopt;
    const auto description = json::stringMember(*manifest, "description");
    const auto rawSummary = description ? trimmed(*description) : std::string("Installed plugin");
    return CapabilityCandidate{TaskCapabilityResearchEvidencePolicy::candidateName(rawName),
                               TaskCapabilityResearchEvidencePolicy::candidateSummary(rawSummary),
                               CapabilityCandidateKind::plugin,
                               source,
                               path,
                               scoreOf(rawName + " " + rawSummary, terms)};
}

// A folder waiting in the walk through links.
struct PendingDirectory {
    /// As reached from the catalog folder, links unresolved.
    std::string logical;
    /// The same folder with every link resolved.
    std::string physical;
    int depth = 0;
};

// The working state of one scan.
class CatalogScan {
public:
    CatalogScan(std::int64_t budget, std::vector<std::string> terms)
        : m_visitsLeft(budget), m_terms(std::move(terms)) {}

    std::int64_t visitsLeft() const { return m_visitsLeft; }
    std::vector<CapabilityCandidate>& found() { return m_found; }

    /// Every entry below the catalog folder, breadth first, never through a link. False when the budget
    /// ran out, which ends the whole walk.
    bool enumerate(const CatalogRoot& root) {
        if (!pathExists(root.path)) return true;
        if (m_visitsLeft == 0) return false;
        std::deque<std::string> folders{std::string()};
        while (!folders.empty()) {
            const auto folder = std::move(folders.front());
            folders.pop_front();
            const auto entries = catalogFolderEntries(openCatalogFolderBeneath(root.path, folder), m_visitsLeft);
            if (!entries) continue;
            for (const auto& entry : *entries) {
                if (!spend()) return false;
                auto relativePath = folder.empty() ? entry.name : folder + "/" + entry.name;
                if (isSkippedBelowCatalog(relativePath)) continue;
                if (entry.kind == CatalogEntry::Kind::folder) folders.push_back(relativePath);
                // A link is left to the walk through links, which would otherwise take it for considered
                // here and never read the manifest it leads to.
                if (entry.kind == CatalogEntry::Kind::symbolicLink) continue;
                const auto path = appendingPathComponent(root.path, relativePath);
                if (!m_seen.insert(path).second) continue;
                if (entry.kind != CatalogEntry::Kind::regularFile || !isManifestName(entry.name) ||
                    entry.size > LocalCapabilityCatalogScanner::maximumManifestBytes) {
                    continue;
                }
                // Read beneath the catalog folder, so that a manifest swapped for a link meanwhile is refused.
                auto read = readRegularFileBeneath(root.path, relativePath,
                                                   LocalCapabilityCatalogScanner::maximumManifestBytes);
                if (const auto* bytes = std::get_if<std::string>(&read))
                    add(manifestCandidate(entry.name, *bytes, path, root.source));
            }
        }
        return true;
    }

    /// The skills folder walked again through links, then the manifests found that way that no earlier
    /// walk considered.
    void walkThroughLinks(const CatalogRoot& root) {
        for (const auto& path : skillManifestsThroughLinks(root)) {
            if (!m_seen.insert(path).second) continue;
            if (const auto text = readRegularFile(path, LocalCapabilityCatalogScanner::maximumManifestBytes)) {
                add(skillCandidate(*text, path, root.source, m_terms));
            }
        }
    }

private:
    bool spend() {
        if (m_visitsLeft <= 0) return false;
        --m_visitsLeft;
        return true;
    }

    std::optional<CapabilityCandidate> manifestCandidate(std::string_view name, const std::string& bytes,
                                                         const std::string& path,
                                                         CapabilityCandidateSource source) const {
        if (name == skillManifestName) return skillCandidate(bytes, path, source, m_terms);
        return pluginCandidate(bytes, path, source, m_terms);
    }

    void add(std::optional<CapabilityCandidate> candidate) {
        if (candidate && candidate->relevanceScore >= 1) m_found.push_back(std::move(*candidate));
    }

    // Breadth first through links, listing each physical folder once across all catalog folders, so that
    // a link back to an ancestor, or two roads to one folder, end.
    std::vector<std::string> skillManifestsThroughLinks(const CatalogRoot& root) {
        std::vector<std::string> manifests;
        if (!pathExists(root.path)) return manifests;
        std::deque<PendingDirectory> queue{{root.path, resolvedPath(root.path), 0}};
        while (m_visitsLeft > 0 && !queue.empty()) {
            const auto folder = std::move(queue.front());
            queue.pop_front();
            if (folder.depth > LocalCapabilityCatalogScanner::maximumLinkedDepth) continue;
            if (!m_visitedFolders.insert(folder.physical).second) continue;
            const FileDescriptor opened(::open(folder.physical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const auto entries = catalogFolderEntries(opened, m_visitsLeft);
            if (!entries) continue;
            for (const auto& entry : *entries) {
                if (!spend()) break;
                auto logical = appendingPathComponent(folder.logical, entry.name);
                auto physical = appendingPathComponent(folder.physical, entry.name);
                if (entry.kind == CatalogEntry::Kind::symbolicLink) physical = resolvedPath(physical);
                if (isSkippedBelowCatalog(pathBelow(logical, root.path).value_or(std::string_view{}))) continue;
                struct stat status {};
                if (::stat(physical.c_str(), &status) != 0) continue;
                if (S_ISDIR(status.st_mode)) {
                    queue.push_back({std::move(logical), std::move(physical), folder.depth + 1});
                } else if (entry.name == skillManifestName && S_ISREG(status.st_mode) &&
                           static_cast<std::uintmax_t>(std::max<off_t>(status.st_size, 0)) <=
                               LocalCapabilityCatalogScanner::maximumManifestBytes) {
                    manifests.push_back(std::move(logical));
                }
            }
        }
        return manifests;
    }

    std::int64_t m_visitsLeft;
    std::vector<std::string> m_terms;
    /// Standardised paths (links unresolved) of every entry considered.
    std::unordered_set<std::string> m_seen;
    /// Physical folders the walk through links has listed.
    std::unordered_set<std::string> m_visitedFolders;
    std::vector<CapabilityCandidate> m_found;
};

// One candidate per kind and lower-cased name (the higher score, the first found on a tie), best first:
// score, then plugins before skills, then names as a file browser lists them.
std::vector<CapabilityCandidate> rankedCandidates(std::vector<CapabilityCandidate> found, std::int64_t limit) {
    std::vector<CapabilityCandidate> kept;
    std::unordered_map<std::string, std::size_t> positions;
    for (auto& candidate : found) {
        auto key = enumString(candidate.kind) + ":" + lowercased(candidate.name);
        const auto [position, inserted] = positions.emplace(std::move(key), kept.size());
        if (inserted) {
            kept.push_back(std::move(candidate));
        } else if (candidate.relevanceScore > kept[position->second].relevanceScore) {
            kept[position->second] = std::move(candidate);
        }
    }
    const LocaleCollator collator(LocaleCollator::Options{.ignoreCase = true, .numeric = true});
    std::stable_sort(kept.begin(), kept.end(), [&collator](const auto& a, const auto& b) {
        if (a.relevanceScore != b.relevanceScore) return a.relevanceScore > b.relevanceScore;
        if (a.kind != b.kind) return a.kind == CapabilityCandidateKind::plugin;
        return collator.compare(a.name, b.name) < 0;
    });
    if (static_cast<std::int64_t>(kept.size()) > limit) kept.resize(static_cast<std::size_t>(limit));
    return kept;
}

}  // namespace

LocalCapabilityCatalogScanner::LocalCapabilityCatalogScanner(std::filesystem::path codexHomeFolder,
                                                             std::filesystem::path claudeHomeFolder,
                                                             std::int64_t visitBudget, std::int64_t resultLimit)
    : codexHome(std::move(codexHomeFolder)),
      claudeHome(std::move(claudeHomeFolder)),
      maximumVisitedFiles(std::max<std::int64_t>(visitBudget, 1)),
      maximumResults(std::max<std::int64_t>(resultLimit, 1)) {}

LocalCapabilityScanResult LocalCapabilityCatalogScanner::scan(std::string_view prompt,
                                                              const std::filesystem::path& projectRoot) const {
    const auto budget = std::max<std::int64_t>(maximumVisitedFiles, 1);
    LocalCapabilityScanResult result;
    result.maximumVisitedEntries = budget;
    auto terms = RAGTextSearch::terms(prompt);
    if (terms.empty()) return result;

    // A path with a NUL byte would name another file once it reaches the system.
    auto catalog = [](const std::filesystem::path& folder, std::string_view below) {
        const auto& text = folder.native();
        return text.find('\0') == std::string::npos ? standardizedPath(appendingPathComponent(text, below))
                                                    : std::string();
    };
    using Source = CapabilityCandidateSource;
    const std::vector<CatalogRoot> roots{
        {catalog(projectRoot, ".agents/skills"), Source::project, true},
        {catalog(projectRoot, ".codex/skills"), Source::project, true},
        {catalog(projectRoot, ".claude/skills"), Source::project, true},
        {catalog(codexHome, "skills"), Source::codex, true},
        {catalog(codexHome, "plugins"), Source::codex, false},
        {catalog(claudeHome, "skills"), Source::claudeCode, true},
        {catalog(claudeHome, "plugins"), Source::claudeCode, false},
    };

    CatalogScan walk(budget, std::move(terms));
    for (const auto& root : roots) {
        if (!root.path.empty() && !walk.enumerate(root)) break;
    }
    for (const auto& root : roots) {
        if (walk.visitsLeft() == 0) break;
        if (root.holdsSkills && !root.path.empty()) walk.walkThroughLinks(root);
    }

    result.candidates = rankedCandidates(std::move(walk.found()), std::max<std::int64_t>(maximumResults, 1));
    result.status =
        walk.visitsLeft() == 0 ? LocalCapabilityScanStatus::incomplete : LocalCapabilityScanStatus::complete;
    result.visitedEntryCount = budget - walk.visitsLeft();
    return result;
}

std::vector<CapabilityCandidate> LocalCapabilityCatalogScanner::candidates(
    std::string_view prompt, const std::filesystem::path& projectRoot) const {
    return scan(prompt, projectRoot).candidates;
}

}  // namespace tolvarine
