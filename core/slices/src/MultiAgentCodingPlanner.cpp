/*
 * Builds a fixed five-slice coding plan and turns plans into prompts and work items for agents.
 * Planning first reduces the context evidence to unique paths, sorts these into classes by name,
 * and pairs each class with the slice template at the same index, falling back to the template's
 * placeholder paths. The finished slices are then checked for shared ownership. Work items are a
 * separate, later step that takes any plan, matches each slice's role to a route and renders its
 * prompt. The only shared state is two constant tables built on first use.
 */
#include "slices/MultiAgentCodingPlanner.hpp"

#include "foundation/EnumNames.hpp"
#include "foundation/Paths.hpp"
#include "foundation/TaskType.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <utility>

namespace tolvarine {

namespace {

// One slice of the fixed five-slice plan.
struct PlannedSliceTemplate {
    // Other templates name this text in their dependsOn lists, so a changed title must be changed
    // there too or the dependency no longer matches.
    std::string_view title;
    AgentRole role;
    CodingSliceKind kind;
    std::string_view instruction;
    // Owned paths used when no candidate path falls into the slice's class.
    std::vector<std::string> placeholders;
    std::vector<std::string> acceptance;
    std::vector<std::string> dependsOn;
};

// The order matters: plan pairs these entries by index with its path classes, which run contract,
// source, tests, docs and none. A template moved here without moving its class would receive
// another slice's paths. The table is built once, on the first call, which the language makes safe
// across threads.
const std::array<PlannedSliceTemplate, 5>& fiveSliceTemplates() {
    static const std::array<PlannedSliceTemplate, 5> templates{{
        {"Contract and file ownership",
         AgentRole::planner,
         CodingSliceKind::contract,
         "Define interfaces, file ownership, dependencies, and exact acceptance before implementation.",
         {"Package.swift", "scripts/"},
         {"Every slice has non-overlapping owned paths or an explicit shared-file warning.",
          "Interfaces and data contracts are written before implementation slices start.",
          "The preferred approach is compared with at least one bounded alternative.",
          "Remote resources remain approval-gated."},
         {}},
        {"Implementation slice",
         AgentRole::implementer,
         CodingSliceKind::implementation,
         "Implement only the assigned source/module paths using the shared contract and current ContextPack.",
         {"Sources/"},
         {"Implementation stays inside owned source paths unless the contract slice changes ownership.",
          "No docs, tests, or release metadata are silently skipped when behavior changes.",
          "Secrets and raw session content are not serialized."},
         {"Contract and file ownership"}},
        {"Tests and verification slice",
         AgentRole::reviewer,
         CodingSliceKind::tests,
         "Add or update focused tests, smoke coverage, and regression checks for the implementation contract.",
         {"Tests/", "Sources/TolvarineSmoke/main.swift"},
         {"Covers the core contract with deterministic tests or smoke checks.",
          "A discovered failure retains failure-to-pass or feedback-resolution evidence after repair.",
          "Reports XCTest/toolchain blockers separately from product failures.", "Does not mask failing verification."},
         {"Contract and file ownership", "Implementation slice"}},
        {"Governed docs slice",
         AgentRole::docsChecker,
         CodingSliceKind::docs,
         "Update governed docs, metadata, version history, and changelog for the meaningful coding decision.",
         {"docs/product-requirements.md", "docs/technical-solution.md", "docs/user-manual.md",
          "docs/project-metadata.json", "docs/CHANGELOG.md", "docs/version-history.md"},
         {"Project metadata, changelog, and version history agree.",
          "User-facing behavior and technical boundaries are documented.",
          "Obsidian/remote sync is not claimed unless actually run."},
         {"Contract and file ownership", "Implementation slice"}},
        {"Integration and closeout",
         AgentRole::releaseChecker,
         CodingSliceKind::integration,
         "Merge slice outputs, resolve conflicts, run local gates, inspect git status, and prepare closeout evidence.",
         {},
         {"No slice output is accepted without review and verification.",
          "Conflicts are resolved against current repo facts and shared governance.",
          "Closeout records skipped checks, dirty-tree boundaries, and residual risks."},
         {"Implementation slice", "Tests and verification slice", "Governed docs slice"}},
    }};
    return templates;
}

const std::vector<std::string>& fiveSliceChecklist() {
    static const std::vector<std::string> checklist{
        "Compare slice diffs against the contract before merging.",
        "Run `swift build`, `swift run TolvarineSmoke`, and docs governance checks.",
        "Run `swift test` when XCTest is available; otherwise record the environment blocker.",
        "Review Tools, Repair, Alternatives, Coherence, Evidence, and Scope before closeout.",
        "Verify docs/version/changelog alignment.",
        "Inspect git status and keep unrelated user changes intact.",
    };
    return checklist;
}

// The comparison respects case, and prefixes that end in a slash match whole folder names only:
// "Sources/" accepts "Sources/App.swift" but not "SourcesOld/App.swift".
bool startsWithAny(std::string_view path, std::initializer_list<std::string_view> prefixes) {
    return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return path.starts_with(prefix); });
}

bool isAnyOf(std::string_view path, std::initializer_list<std::string_view> names) {
    return std::ranges::find(names, path) != names.end();
}

// Expects a path relative to the project root; an absolute path starts with a slash and so never
// counts as source.
bool isSourcePath(std::string_view path) {
    return startsWithAny(path, {"Sources/", "src/", "app/"});
}

// Besides the test folders, any path with "test" in it counts, whatever its case. The classes may
// overlap: "src/ParserTests.cpp" is both source and test, so two slices own it and warnings
// reports it.
bool isTestPath(std::string_view path) {
    return startsWithAny(path, {"Tests/", "test/", "tests/"}) || contains(lowercased(path), "test");
}

bool isDocPath(std::string_view path) {
    return path.starts_with("docs/") ||
           isAnyOf(path, {"PROJECT_CONTEXT.md", "CODING_RULES.md", "TASK_TEMPLATE.md", "AGENTS.md"});
}

// File names must equal the whole path, so only those at the project root count: "package.json"
// matches, "web/package.json" does not.
bool isContractPath(std::string_view path) {
    return isAnyOf(path, {"Package.swift", "package.json", "wrangler.toml", "wrangler.jsonc"}) ||
           startsWithAny(path, {"scripts/", ".agents/"});
}

// Keeps the order of the candidates. A path may pass the test of several classes or of none; in
// the latter case no slice owns it, though it still counts towards the number of candidates.
std::vector<std::string> pathsWhere(const std::vector<std::string>& paths, bool (*inClass)(std::string_view)) {
    std::vector<std::string> kept;
    std::ranges::copy_if(paths, std::back_inserter(kept), [&](const std::string& path) { return inClass(path); });
    return kept;
}

// "- " before each entry, or before the fallback when there is none.
void appendListLines(std::vector<std::string>& lines, const std::vector<std::string>& entries,
                     std::string_view whenEmpty) {
    if (entries.empty()) {
        lines.push_back("- " + std::string(whenEmpty));
        return;
    }
    for (const auto& entry : entries) lines.push_back("- " + entry);
}

// Gives "Sources/App" for "/Sources/App/" and an empty text for slashes alone. Without the leading
// slash removed, the folder prefixes above would not match.
std::string trimmedOfSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// Collects the lines first and joins them at the end, which is why no line feed follows the last
// one. The slice's own prompt is a single entry even when it spans several lines. The fixed
// headings are always written, and an empty list gets a fallback line, so every section is present
// in every prompt.
std::string MultiAgentCodingPlanner::handoffPrompt(const CodingAgentSlice& slice,
                                                   const MultiAgentCodingPlan& plan) const {
    std::vector<std::string> lines{
        "You are executing one Tolvarine multi-agent coding slice.",
        "",
        "Plan strategy: " + plan.strategy,
        "Slice: " + slice.title,
        "Role: " + std::string(enumName(slice.role)),
        "Kind: " + std::string(enumName(slice.kind)),
        "Depends on: " + (slice.dependsOn.empty() ? std::string("None") : join(slice.dependsOn, ", ")),
        "",
        "Owned paths:",
    };
    // In the five-slice plan it is the integration slice that takes this fallback, as it has
    // neither candidate paths nor placeholders.
    appendListLines(lines, slice.ownedPaths, "No direct file ownership; integrate and verify slice outputs.");
    lines.emplace_back("");
    lines.emplace_back("Context evidence titles:");
    appendListLines(lines, slice.contextTitles, "No context titles attached.");
    lines.emplace_back("");
    lines.emplace_back("Slice prompt:");
    lines.push_back(slice.prompt);
    lines.emplace_back("");
    lines.emplace_back("Acceptance:");
    appendListLines(lines, slice.acceptance, "No slice-specific acceptance.");
    lines.emplace_back("");
    lines.emplace_back("Integration rules:");
    lines.emplace_back("- Keep changes inside owned paths unless the contract slice explicitly expands ownership.");
    lines.emplace_back("- Preserve unrelated user changes.");
    lines.emplace_back("- Do not serialize secrets or raw private session bodies.");
    lines.emplace_back(
        "- Return concise changed-files, verification, and residual-risk notes for the integration slice.");
    return join(lines, "\n");
}

std::vector<AgentWorkItem> MultiAgentCodingPlanner::workItems(const MultiAgentCodingPlan& plan,
                                                              const std::vector<ModelRoute>& routes) const {
    std::vector<AgentWorkItem> items;
    for (const auto& slice : plan.slices) {
        // Takes the first row for the role, so the order of the route table decides when a role
        // has several.
        const auto route = std::ranges::find(routes, slice.role, &ModelRoute::role);
        // Skipping the slice means there can be fewer items than slices; an item must not be
        // paired with its slice by index.
        if (route == routes.end()) continue;
        AgentWorkItem item;
        item.id = Uuid::random();
        item.role = slice.role;
        item.prompt = handoffPrompt(slice, plan);
        item.route = *route;
        item.isolatedWorktreePath = slice.isolatedWorktreePath;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::string> MultiAgentCodingPlanner::uniqueOwnedPaths(
    const ContextPack& contextPack, const std::optional<std::filesystem::path>& projectRoot) const {
    // The root is standardised once, in the same way as each file path below, because the two are
    // compared as text.
    const auto rootText = projectRoot ? std::optional(standardizedPath(projectRoot->string())) : std::nullopt;
    std::vector<std::string> candidates;
    std::set<std::string> seen;
    for (const auto& evidence : contextPack.evidence) {
        if (!evidence.source.path) continue;
        auto candidate = *evidence.source.path;
        if (rootText) {
            // Only a path beneath the root becomes relative: a sibling that merely begins with the root's
            // text ("/work/application" beside "/work/app") keeps its own path.
            const auto fileText = standardizedPath(candidate);
            // The root itself names no file to own; clearing it lets the check for empty paths
            // below drop it.
            if (fileText == *rootText) {
                candidate.clear();
            } else if (const auto below = pathBelow(fileText, *rootText)) {
                candidate = trimmedOfSlashes(*below);
            }
        }
        // The duplicate test sees the final form, so two evidence paths that reduce to the same
        // relative path are kept once. Empty paths are rejected before they reach the set. The set
        // stores a copy, which leaves the candidate free to be moved into the list.
        if (candidate.empty() || !seen.insert(candidate).second) continue;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::vector<std::string> MultiAgentCodingPlanner::warnings(const std::vector<CodingAgentSlice>& slices,
                                                           const std::vector<std::string>& candidatePaths) const {
    // Pairs each owned path with the titles of its owners in slice order, so a warning reads as
    // the path, an arrow, then the titles in the order of the plan.
    std::vector<std::pair<std::string, std::vector<std::string>>> owners;
    for (const auto& slice : slices) {
        for (const auto& path : slice.ownedPaths) {
            auto entry = std::ranges::find(owners, path, &std::pair<std::string, std::vector<std::string>>::first);
            if (entry == owners.end()) {
                owners.emplace_back(path, std::vector<std::string>{});
                // Adding an element may move the vector's storage and invalidates the end iterator
                // held in entry, so it is pointed at the new last element before use.
                entry = std::prev(owners.end());
            }
            entry->second.push_back(slice.title);
        }
    }
    std::vector<std::string> texts;
    for (const auto& [path, titles] : owners) {
        if (titles.size() > 1)
            texts.push_back(std::string(sharedOwnershipWarning) + path + " -> " + join(titles, ", "));
    }
    // Sorting comes before the no-paths text is added, so that text stays last whatever the other
    // warnings say.
    std::ranges::sort(texts);
    if (candidatePaths.empty()) texts.emplace_back(noConcretePathsWarning);
    return texts;
}

// Every slice gets the whole request after its own instruction, the same context titles, and the
// worktree folder planned for its role, if there is one. The candidate paths serve three ends:
// ownership, the choice of strategy and the warnings.
MultiAgentCodingPlan MultiAgentCodingPlanner::plan(const TaskRun& task, std::string_view prompt,
                                                   const ContextPack& contextPack,
                                                   const std::vector<ModelRoute>& /*routes*/,
                                                   const std::map<AgentRole, WorktreePlan>& worktreePlans,
                                                   const std::optional<std::filesystem::path>& projectRoot) const {
    const auto candidates = uniqueOwnedPaths(contextPack, projectRoot);
    // Must follow the order of the templates. The last class is always empty because the
    // integration slice owns no files.
    const std::array<std::vector<std::string>, 5> ownedByClass{
        pathsWhere(candidates, isContractPath), pathsWhere(candidates, isSourcePath),
        pathsWhere(candidates, isTestPath), pathsWhere(candidates, isDocPath), std::vector<std::string>{}};

    std::vector<std::string> contextTitles;
    for (const auto& evidence : contextPack.evidence) {
        // Stops at the limit, so the evidence listed first is what the slices see; titles are
        // neither filtered nor made unique.
        if (contextTitles.size() == contextTitleLimit) break;
        contextTitles.push_back(evidence.title);
    }

    // Any one condition is enough. A short prompt with five candidates, two of them source files,
    // and another task type stays compact; a third source file makes it contract-first.
    const bool contractFirst = graphemeCount(prompt) >= contractFirstPromptCharacters || candidates.size() >= 9 ||
                               ownedByClass[1].size() >= 3 || task.taskType == TaskType::implementation ||
                               task.taskType == TaskType::release;

    std::vector<CodingAgentSlice> slices;
    const auto& templates = fiveSliceTemplates();
    for (std::size_t index = 0; index < templates.size(); ++index) {
        const auto& made = templates[index];
        CodingAgentSlice slice;
        // Ids are new on each call, so anything stored under a slice's id belongs to this one plan
        // and does not carry over to a plan made again from the same input.
        slice.id = Uuid::random();
        slice.title = std::string(made.title);
        slice.role = made.role;
        slice.kind = made.kind;
        slice.prompt = std::string(made.instruction) + "\n\nOriginal request:\n" + std::string(prompt);
        // The choice is made per slice. If "docs/guide.md" is the only candidate, the docs slice
        // owns just that file while the implementation slice falls back to "Sources/".
        slice.ownedPaths = ownedByClass[index].empty() ? made.placeholders : ownedByClass[index];
        slice.contextTitles = contextTitles;
        slice.acceptance = made.acceptance;
        slice.dependsOn = made.dependsOn;
        if (const auto worktree = worktreePlans.find(made.role); worktree != worktreePlans.end())
            slice.isolatedWorktreePath = worktree->second.path;
        slices.push_back(std::move(slice));
    }

    MultiAgentCodingPlan plan;
    plan.id = Uuid::random();
    plan.taskID = task.id;
    plan.strategy = std::string(contractFirst ? contractFirstStrategy : compactStrategy);
    // Isolation goes with the contract-first strategy, even when no worktree was planned for some
    // role.
    plan.requiresWorktreeIsolation = contractFirst;
    // Five slices give the smaller of 5 - 1 and 4, which is 4. The value 1 would apply only if the
    // table shrank below three templates.
    plan.maxParallelism =
        slices.size() < 3 ? 1 : std::min<std::int64_t>(static_cast<std::int64_t>(slices.size()) - 1, 4);
    // Has to run before the next line moves the slices into the plan, since it reads their paths
    // and titles.
    plan.warnings = warnings(slices, candidates);
    plan.slices = std::move(slices);
    plan.integrationChecklist = fiveSliceChecklist();
    plan.createdAt = currentDate();
    return plan;
}

}  // namespace tolvarine
