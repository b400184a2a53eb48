/*
 * Checks a plan revision against a fixed series of rules and returns the findings as a list,
 * leaving the revision unchanged. The checks run from goals through acceptance and coverage to
 * dependencies, cycles and path ownership, and a failed check does not stop the later ones. An
 * empty result means that none of these rules was broken.
 */
#include "planning/PlanValidator.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tolvarine {

namespace {

using IssueKind = PlanValidationIssueKind;

/// True when the dependencies of the tasks contain a cycle; an identifier that is no task has no
/// dependencies. A depth-first search with an explicit stack, so that a long chain read from a stored
/// revision cannot exhaust the thread's stack.
bool hasCycle(const std::vector<PlannedTask>& tasks) {
    std::unordered_map<Uuid, std::vector<Uuid>> dependencies;
    for (const auto& task : tasks) {
        // Tasks that share an id have their dependencies merged under it rather than the later one
        // replacing the earlier.
        auto& list = dependencies[task.id];
        list.insert(list.end(), task.dependencyIDs.begin(), task.dependencyIDs.end());
    }
    const std::vector<Uuid> none;
    const auto dependenciesOf = [&](const Uuid& id) -> const std::vector<Uuid>& {
        const auto found = dependencies.find(id);
        return found == dependencies.end() ? none : found->second;
    };

    // The two sets split the visited nodes: inProgress holds exactly those on the current path,
    // finished those whose dependencies were fully explored without a cycle.
    std::unordered_set<Uuid> inProgress;
    std::unordered_set<Uuid> finished;
    for (const auto& task : tasks) {
        if (finished.contains(task.id)) continue;
        // Each frame is a node on the current path and the index of its next dependency to visit.
        std::vector<std::pair<Uuid, std::size_t>> path{{task.id, 0}};
        inProgress.insert(task.id);
        while (!path.empty()) {
            // Both names refer into the last frame, so they must not be used after pop_back or
            // emplace_back; that is why the sets are updated before the pop and the dependency is
            // copied.
            auto& [node, next] = path.back();
            const auto& edges = dependenciesOf(node);
            if (next == edges.size()) {
                inProgress.erase(node);
                finished.insert(node);
                path.pop_back();
                continue;
            }
            const auto dependency = edges[next++];
            // A dependency still on the path closes a loop: with A needing B and B needing A, the
            // path is A, B when A comes up again. A task that depends on itself is caught the same
            // way, while a node shared by two branches is already finished and is skipped.
            if (inProgress.contains(dependency)) return true;
            if (finished.contains(dependency)) continue;
            inProgress.insert(dependency);
            path.emplace_back(dependency, 0);
        }
    }
    return false;
}

// Other kinds may list the same path as another task without an ownership finding.
bool writesOwnedPaths(PlannedTaskKind kind) {
    return kind == PlannedTaskKind::implementation || kind == PlannedTaskKind::test ||
           kind == PlannedTaskKind::documentation;
}

}  // namespace

std::vector<PlanValidationIssue> PlanValidator::issues(const PlanRevision& revision) const {
    std::vector<PlanValidationIssue> issues;
    const auto& goals = revision.goals;
    const auto& tasks = revision.tasks;

    // Gives one finding however many statements are empty.
    if (goals.empty() || std::ranges::any_of(goals, [](const PlanGoal& goal) { return goal.statement.empty(); })) {
        issues.push_back({IssueKind::missingGoal, "Plan requires at least one non-empty goal.", {}});
    }
    for (const auto& goal : goals) {
        if (goal.successCriteria.empty()) {
            issues.push_back(
                {IssueKind::missingSuccessCriteria, "Goal " + goal.id.text() + " has no success criteria.", {}});
        }
    }
    for (const auto& task : tasks) {
        if (task.acceptanceChecks.empty()) {
            issues.push_back(
                {IssueKind::missingAcceptance, "Task " + task.title + " has no acceptance check.", {task.id}});
        }
    }

    // Both sets are filled before they are consulted, because a task may depend on one that comes
    // later in the list.
    std::unordered_set<Uuid> coveredGoals;
    std::unordered_set<Uuid> taskIDs;
    for (const auto& task : tasks) {
        coveredGoals.insert(task.goalIDs.begin(), task.goalIDs.end());
        taskIDs.insert(task.id);
    }
    for (const auto& goal : goals) {
        if (!coveredGoals.contains(goal.id)) {
            issues.push_back(
                {IssueKind::missingGoalCoverage, "Goal " + goal.id.text() + " is not covered by a task.", {}});
        }
    }
    for (const auto& task : tasks) {
        // The task itself comes first, so a size above one means that something is missing: task T
        // with known dependency A and unknown X gives T, X.
        std::vector<Uuid> named{task.id};
        for (const auto& dependency : task.dependencyIDs) {
            if (!taskIDs.contains(dependency)) named.push_back(dependency);
        }
        if (named.size() > 1) {
            issues.push_back({IssueKind::missingDependency, "Task " + task.title + " references missing dependencies.",
                              std::move(named)});
        }
    }
    // hasCycle tells only whether a cycle exists, so the finding names every task, including those
    // outside the loop.
    if (hasCycle(tasks)) {
        std::vector<Uuid> all;
        all.reserve(tasks.size());
        for (const auto& task : tasks) all.push_back(task.id);
        issues.push_back({IssueKind::cyclicDependency, "Task graph contains a dependency cycle.", std::move(all)});
    }

    // The ordered map makes the findings come out by ascending path, whatever the task order.
    // Paths are compared as whole strings, so src and src/a are different keys.
    std::map<std::string, std::vector<Uuid>> owners;
    for (const auto& task : tasks) {
        if (!writesOwnedPaths(task.kind)) continue;
        for (const auto& path : task.ownedPaths) owners[path].push_back(task.id);
    }
    for (auto& [path, ownerIDs] : owners) {
        if (ownerIDs.size() > 1) {
            issues.push_back({IssueKind::overlappingOwnership, "Owned path overlaps: " + path, std::move(ownerIDs)});
        }
    }
    return issues;
}

}  // namespace tolvarine
