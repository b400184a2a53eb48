// The multi-agent coding planner: the handoff prompt an agent receives for one slice (the contract
// between the workbench and the agents), the work items of a coding plan, and the fixed five-slice plan
// built straight from a task, its prompt and its context pack.
#pragma once

#include "context/ContextPack.hpp"
#include "foundation/AgentRole.hpp"
#include "foundation/TaskRun.hpp"
#include "models/ModelRoute.hpp"
#include "orchestration/WorktreePlan.hpp"
#include "planning/CodingAgentSlice.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "slices/AgentWorkItem.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Holds nothing; any number of threads may use one at once. Nothing here fails.
class MultiAgentCodingPlanner {
public:
    static constexpr std::string_view contractFirstStrategy = "contract-first parallel coding plan";
    static constexpr std::string_view compactStrategy = "compact coding plan with explicit review";
    static constexpr std::string_view sharedOwnershipWarning = "Shared ownership needs integration review: ";
    static constexpr std::string_view noConcretePathsWarning =
        "No concrete changed/source paths were found in the ContextPack; slices use directory-level ownership "
        "placeholders.";
    /// A prompt of this many user-perceived characters or more asks for the contract-first strategy.
    static constexpr std::size_t contractFirstPromptCharacters = 1'201;
    /// Evidence titles every slice of the five-slice plan is given.
    static constexpr std::size_t contextTitleLimit = 8;

    /// The prompt of one slice: the plan's strategy, the slice's title, role, kind and dependencies, its
    /// owned paths, context titles, own prompt and acceptance, and four fixed integration rules, one per
    /// line without a line feed after the last. Entries are inserted as they stand, neither cut nor
    /// escaped.
    std::string handoffPrompt(const CodingAgentSlice& slice, const MultiAgentCodingPlan& plan) const;

    /// One item per slice whose role has a route, in slice order: a fresh id, the slice's handoff prompt,
    /// the first route of the role, no binding, the slice's worktree folder.
    std::vector<AgentWorkItem> workItems(const MultiAgentCodingPlan& plan, const std::vector<ModelRoute>& routes) const;

    /// The fixed five-slice plan (contract, implementation, tests, docs, integration) over the candidate
    /// owned paths of the context pack; the routes play no part.
    MultiAgentCodingPlan plan(const TaskRun& task, std::string_view prompt, const ContextPack& contextPack,
                              const std::vector<ModelRoute>& routes,
                              const std::map<AgentRole, WorktreePlan>& worktreePlans,
                              const std::optional<std::filesystem::path>& projectRoot) const;

    /// The evidence's file paths, each once in order of first occurrence, empty ones dropped. With a
    /// root, a path inside the root (both standardised) is made relative to it and the root itself gives
    /// nothing; any other path is kept as given.
    std::vector<std::string> uniqueOwnedPaths(const ContextPack& contextPack,
                                              const std::optional<std::filesystem::path>& projectRoot) const;

    /// One warning per owned path that more than one slice owns (sorted), then the no-concrete-paths text
    /// when there are no candidate paths at all.
    std::vector<std::string> warnings(const std::vector<CodingAgentSlice>& slices,
                                      const std::vector<std::string>& candidatePaths) const;
};

}  // namespace tolvarine
