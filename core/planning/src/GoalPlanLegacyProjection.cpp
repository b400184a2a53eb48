/*
 * Turns a dispatchable plan revision into the older coding plan form, with one slice per task in
 * the same order. Task ids are first mapped to titles, because slices name their dependencies by
 * title rather than by id. Plan-wide values, such as the isolation flag and the integration
 * checklist, are then derived from the finished slices and the goals.
 */
#include "planning/GoalPlanLegacyProjection.hpp"

#include "PlanningClock.hpp"

#include <algorithm>
#include <unordered_map>

namespace tolvarine {

// Folds eight task kinds into five slice kinds, so the mapping cannot be reversed: a repair task
// comes out as implementation, for example. The switch has no default, which lets compilers warn
// when a new kind is not handled.
CodingSliceKind GoalPlanLegacyProjection::sliceKind(PlannedTaskKind kind) {
    switch (kind) {
        case PlannedTaskKind::discovery:
        case PlannedTaskKind::contract:
            return CodingSliceKind::contract;
        case PlannedTaskKind::implementation:
        case PlannedTaskKind::repair:
            return CodingSliceKind::implementation;
        case PlannedTaskKind::test:
        case PlannedTaskKind::review:
            return CodingSliceKind::tests;
        case PlannedTaskKind::documentation:
            return CodingSliceKind::docs;
        case PlannedTaskKind::integration:
            return CodingSliceKind::integration;
    }
    return CodingSliceKind::implementation;
}

std::optional<MultiAgentCodingPlan> GoalPlanLegacyProjection::codingPlan(const PlanRevision& revision) const {
    if (!revision.canDispatch()) return std::nullopt;

    // The first task of each id names it, as a dependency is written by the title of the first match.
    std::unordered_map<Uuid, const std::string*> titles;
    // The map points at titles inside the revision instead of copying them, so the revision must
    // stay unchanged while the map is in use.
    for (const auto& task : revision.tasks) titles.try_emplace(task.id, &task.title);

    MultiAgentCodingPlan plan;
    plan.id = revision.id;
    plan.taskID = revision.taskID;
    plan.strategy = revision.strategy.preferredApproach;
    plan.maxParallelism = revision.maximumParallelism;
    for (const auto& task : revision.tasks) {
        CodingAgentSlice slice;
        slice.id = task.id;
        slice.title = task.title;
        slice.role = task.owner;
        slice.kind = sliceKind(task.kind);
        slice.prompt = task.objective;
        slice.ownedPaths = task.ownedPaths;
        for (const auto& card : task.knowledgeCardIDs) slice.contextTitles.push_back(card.text());
        slice.acceptance = task.acceptanceChecks;
        for (const auto& dependency : task.dependencyIDs) {
            // A dependency id that matches no task in this revision is left out of the slice.
            if (const auto found = titles.find(dependency); found != titles.end()) {
                slice.dependsOn.push_back(*found->second);
            }
        }
        plan.slices.push_back(std::move(slice));
    }
    // Must run after the loop, since it reads the slice kinds. Repair tasks also count here
    // because sliceKind maps them to implementation.
    plan.requiresWorktreeIsolation = std::ranges::any_of(
        plan.slices, [](const CodingAgentSlice& slice) { return slice.kind == CodingSliceKind::implementation; });
    for (const auto& goal : revision.goals) {
        plan.integrationChecklist.insert(plan.integrationChecklist.end(), goal.successCriteria.begin(),
                                         goal.successCriteria.end());
    }
    plan.createdAt = planning_detail::now(m_clock);
    return plan;
}

}  // namespace tolvarine
