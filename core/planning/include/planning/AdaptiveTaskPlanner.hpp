// Turns a task, its prompt, its context pack and the project's knowledge snapshot into a proposed plan
// revision: one goal, a background, a strategy and a task graph shaped by the task type, bound to the
// fingerprints of the six inputs it was made under. It may adopt a task graph the caller supplies when
// that graph passes fixed checks and validation; otherwise it keeps its own.
#pragma once

#include "context/ContextPack.hpp"
#include "evidence/KnowledgeSnapshot.hpp"
#include "foundation/Dates.hpp"
#include "foundation/TaskRun.hpp"
#include "governance/SandboxProfile.hpp"
#include "planning/PlanRevision.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class AdaptiveTaskPlanner {
public:
    /// Stamps what it makes with `clock`'s time (the system's when null); the clock must outlive the
    /// planner.
    explicit AdaptiveTaskPlanner(const Clock* clock = nullptr) : m_clock(clock) {}

    /// The project-relative paths of a context pack's evidence, each once in first-seen order, in the
    /// three groups that decide which tasks own and produce them.
    struct PathPartition {
        std::vector<std::string> sources;
        std::vector<std::string> tests;
        std::vector<std::string> docs;

        friend bool operator==(const PathPartition&, const PathPartition&) = default;
    };

    /// A proposed revision for `task`: version one above `parent`'s (1 without one), the parent as its
    /// parent, and the planner's own task graph for the task type, or `plannerTasks` when there are 1 to
    /// 64 of them, each owned by its requirement's role under the sandbox's mode, covering the task
    /// type's required kinds, and valid once adopted. The prompt enters only as its fingerprint. Never
    /// fails.
    PlanRevision propose(const TaskRun& task, std::string_view prompt, const ContextPack& contextPack,
                         const KnowledgeSnapshot& knowledge, const std::string& policyHash,
                         const SandboxProfile& sandbox, const PlanRevision* parent = nullptr,
                         const std::optional<std::vector<PlannedTask>>& plannerTasks = std::nullopt) const;

    /// The pack's evidence paths made relative to `projectRoot` (only a path below the root, by whole
    /// components, loses it), without those that stay absolute or climb out with "..", grouped as
    /// sources ("Sources/", "src/", "app/"), tests ("Tests/", "test/", "tests/") and docs ("docs/" and
    /// the three guidance files).
    static PathPartition partitionedPaths(const ContextPack& contextPack, std::string_view projectRoot);

    /// The kinds a supplied task graph must contain for a task type.
    static std::set<PlannedTaskKind> requiredKinds(TaskType taskType);

private:
    const Clock* m_clock = nullptr;
};

}  // namespace tolvarine
