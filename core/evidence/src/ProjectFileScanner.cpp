/*
 * Chooses the project files that best fit a prompt and a task type. A walk over the project drops
 * skipped, ineligible and oversized entries and gives the rest a cheap score from their path
 * alone. The best of these, up to the scan maximum, are then read and gain points for prompt terms
 * in their text. A second sort on the combined score decides which paths are returned, so the path
 * score controls which files are opened at all.
 */
#include "evidence/ProjectFileScanner.hpp"

#include "evidence/EvidenceFiles.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGIndexFileSelection.hpp"
#include "retrieval/RAGTextSearch.hpp"
#include "retrieval/TermMatchScore.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

namespace fs = std::filesystem;

namespace {

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> candidates) {
    return std::find(candidates.begin(), candidates.end(), text) != candidates.end();
}

// The entries an agent's hidden folder may show right below it.
bool isAdmittedBelow(std::string_view hiddenFolder, std::string_view next) {
    // The .claude folder admits three names; the other admitted hidden folders, .agents and
    // .codex, show their skills alone.
    if (hiddenFolder == ".claude") return isOneOf(next, {"CLAUDE.md", "rules", "skills"});
    return next == "skills";
}

// Expects a lowercased path, since the names and prefixes are written in lower case. Within a task
// type each matching rule adds its points: for a release, "scripts/release.sh" gets 12 for
// "release" and 8 for the folder, 20 in all.
std::int64_t taskTypePoints(std::string_view p, TaskType taskType) {
    std::int64_t points = 0;
    const auto add = [&](bool holds, std::int64_t value) {
        if (holds) points += value;
    };
    switch (taskType) {
        case TaskType::question:
            add(isOneOf(p, {"project_context.md", "agents.md"}) || p.starts_with("docs/"), 8);
            break;
        case TaskType::planning:
            add(p.starts_with("docs/") || isOneOf(p, {"project_context.md", "agents.md"}), 10);
            break;
        case TaskType::implementation:
            add(p.starts_with("sources/"), 12);
            add(p.starts_with("tests/"), 10);
            add(isOneOf(p, {"package.swift", "package.json"}), 9);
            break;
        case TaskType::review:
            add(p.starts_with("sources/") || p.starts_with("tests/"), 9);
            add(contains(p, "changelog"), 5);
            break;
        case TaskType::release:
            add(contains(p, "wrangler") || contains(p, "deploy") || contains(p, "release"), 12);
            add(contains(p, "changelog") || contains(p, "project-metadata"), 10);
            add(p.starts_with("scripts/"), 8);
            break;
        case TaskType::documentation:
            add(p.starts_with("docs/") || p.ends_with(".md"), 12);
            break;
    }
    return points;
}

// Independent of the task type, with the same lowercased path. The rules add up across lines but
// each counts once: ".claude/rules/skills/a.md" gets 9 as a rule and 8 for the skills folder, 17
// in all.
std::int64_t guidancePoints(std::string_view p) {
    std::int64_t points = 0;
    if (isOneOf(p, {"agents.md", "project_context.md", "coding_rules.md", "task_template.md"})) points += 10;
    if (isOneOf(p, {"claude.md", ".claude/claude.md"})) points += 10;
    if (contains(p, "/.claude/rules/") || p.starts_with(".claude/rules/")) points += 9;
    if (contains(p, "/skills/") || p.starts_with(".agents/skills/") || p.starts_with(".claude/skills/") ||
        p.starts_with(".codex/skills/")) {
        points += 8;
    }
    return points;
}

// Zero stands for no terms, an unreadable file and no match alike; such a file can still be chosen
// on its path points.
std::int64_t contentScore(const fs::path& file, const std::vector<std::string>& terms) {
    if (terms.empty()) return 0;
    const auto text = EvidenceFiles::readText(file, ProjectFileScanner::maximumFileBytes);
    if (!text) return 0;
    return TermMatchScore::of(lowercased(*text), terms).value();
}

}  // namespace

// At least one file is scanned, even when zero or a negative maximum is passed.
ProjectFileScanner::ProjectFileScanner(SecretRedactor redactor, std::int64_t maximumScannedFiles)
    : m_redactor(std::move(redactor)), m_maximumScannedFiles(std::max<std::int64_t>(1, maximumScannedFiles)) {}

// Applied to folders as well as files during the walk, so a folder leading to admitted files must
// itself pass. The path has to be relative to the project, or hidden folders above the project
// would count against it.
bool ProjectFileScanner::shouldSkip(std::string_view relativePath) const {
    std::vector<std::string_view> components;
    // Empty parts are left out, so "a//b/" gives "a" and "b". Without a further slash the end of
    // the text serves as one, and the next start lies past the end, which ends the loop.
    for (std::size_t from = 0; from <= relativePath.size();) {
        const auto slash = std::min(relativePath.find('/', from), relativePath.size());
        if (slash > from) components.push_back(relativePath.substr(from, slash - from));
        from = slash + 1;
    }
    // A skipped name counts at each depth, and for a file as well as a folder.
    for (const auto component : components) {
        if (std::find(skippedFolderNames.begin(), skippedFolderNames.end(), component) != skippedFolderNames.end()) {
            return true;
        }
    }
    std::size_t hiddenCount = 0;
    std::size_t hiddenIndex = 0;
    for (std::size_t index = 0; index < components.size(); ++index) {
        if (components[index].starts_with('.')) {
            ++hiddenCount;
            hiddenIndex = index;
        }
    }
    // One hidden part at most: ".claude/skills/.cache/a.md" has two and is skipped.
    if (hiddenCount > 1) return true;
    if (hiddenCount == 1) {
        const auto hidden = components[hiddenIndex];
        if (!isOneOf(hidden, {".agents", ".claude", ".codex"})) return true;
        // Looks just at the part right below the hidden folder. The bare ".codex" passes so that
        // the walk can enter it, ".codex/config.toml" is skipped, and ".codex/skills/a/b.md" goes
        // on to the redactor's check.
        if (hiddenIndex + 1 < components.size() && !isAdmittedBelow(hidden, components[hiddenIndex + 1])) return true;
    }
    return m_redactor.status(relativePath) == RedactionStatus::blocked;
}

bool ProjectFileScanner::hasEligibleName(std::string_view relativePath) {
    const std::string extension = fs::path(relativePath).extension().string();
    if (!extension.empty()) {
        // The dot is cut off and case is ignored: ".MD" is looked up as "md".
        const std::string lowered = lowercased(std::string_view(extension).substr(1));
        if (std::find(eligibleExtensions.begin(), eligibleExtensions.end(), lowered) != eligibleExtensions.end()) {
            return true;
        }
    }
    // Unlike the extension, the whole relative path must match here, including its case.
    if (std::find(eligibleRelativePaths.begin(), eligibleRelativePaths.end(), relativePath) !=
        eligibleRelativePaths.end()) {
        return true;
    }
    return contains(lowercased(relativePath), "wrangler");
}

std::int64_t ProjectFileScanner::score(std::string_view relativePath, TaskType taskType,
                                       const std::vector<std::string>& terms) {
    const std::string p = lowercased(relativePath);
    std::int64_t points = 0;
    // Each term found anywhere in the path adds 8. For an implementation task and the single term
    // "login", "Sources/Login.swift" gets 8 for the term and 12 for the folder, 20 in all.
    for (const auto& term : terms) {
        if (contains(p, term)) points += 8;
    }
    return points + taskTypePoints(p, taskType) + guidancePoints(p);
}

std::vector<fs::path> ProjectFileScanner::candidateFiles(std::string_view prompt, TaskType taskType,
                                                         const fs::path& projectRoot, std::int64_t limit) const {
    if (limit < 1) return {};
    const auto terms = RAGTextSearch::terms(prompt);
    const std::string root = projectRoot.string();

    struct Candidate {
        fs::path file;
        std::string relativePath;
        std::int64_t score = 0;
    };
    std::vector<Candidate> candidates;
    EvidenceFiles::walk(projectRoot, [&](const EvidenceFiles::WalkEntry& entry) {
        auto relativePath = RAGIndexFileSelection::relativePath(entry.entry.path().string(), root);
        // Skipping the children here prunes a whole folder, so nothing below it is visited or
        // scored.
        if (shouldSkip(relativePath)) return EvidenceFiles::WalkStep::skipChildren;
        if (!entry.isRegularFile() || !hasEligibleName(relativePath)) return EvidenceFiles::WalkStep::proceed;
        std::error_code error;
        const auto size = entry.entry.file_size(error);
        // A size that cannot be read does not rule the file out; the later read carries the same
        // byte limit.
        if (!error && size > maximumFileBytes) return EvidenceFiles::WalkStep::proceed;
        // Computed before the next line moves the relative path away.
        const auto points = score(relativePath, taskType, terms);
        candidates.push_back({entry.entry.path(), std::move(relativePath), points});
        return EvidenceFiles::WalkStep::proceed;
    });

    // Ties are broken by path, so which files survive the cut below does not depend on the order
    // in which the folder lists them.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& left, const Candidate& right) {
        if (left.score != right.score) return left.score > right.score;
        return left.relativePath < right.relativePath;
    });
    // The cut comes before any content is read and so bounds the number of files opened. A file
    // ranked below it is not considered again, whatever its text holds.
    if (static_cast<std::int64_t>(candidates.size()) > m_maximumScannedFiles) {
        candidates.resize(static_cast<std::size_t>(m_maximumScannedFiles));
    }

    std::vector<Candidate> ranked;
    for (auto& candidate : candidates) {
        candidate.score += contentScore(candidate.file, terms);
        // A file with neither path points nor a term in its text is dropped, so fewer files than
        // the limit can come back.
        if (candidate.score > 0) ranked.push_back(std::move(candidate));
    }
    // Sorted anew because the content points can change the order.
    std::sort(ranked.begin(), ranked.end(), [](const Candidate& left, const Candidate& right) {
        if (left.score != right.score) return left.score > right.score;
        return left.file.native() < right.file.native();
    });

    std::vector<fs::path> files;
    for (auto& candidate : ranked) {
        if (static_cast<std::int64_t>(files.size()) >= limit) break;
        files.push_back(std::move(candidate.file));
    }
    return files;
}

}  // namespace tolvarine
