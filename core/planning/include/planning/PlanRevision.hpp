// One version of a task's goal-driven plan: background, goals, strategy, the typed graph of planned
// tasks, how many may run at once, and the fingerprints of the inputs it was made under. Revisions of a
// task form a chain through their parents with rising versions.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/BackgroundSnapshot.hpp"
#include "planning/PlanGoal.hpp"
#include "planning/PlanRevisionState.hpp"
#include "planning/PlannedTask.hpp"
#include "planning/StrategyDecision.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct PlanRevision {
    Uuid id{};
    Uuid taskID{};
    /// 1 or more when made.
    std::int64_t version = 1;
    /// Absent for a task's first revision.
    std::optional<Uuid> parentRevisionID{};
    PlanRevisionState state = PlanRevisionState::proposed;
    BackgroundSnapshot background{};
    /// In plan order.
    std::vector<PlanGoal> goals{};
    StrategyDecision strategy{};
    /// In plan order; each carries the revision's id when made.
    std::vector<PlannedTask> tasks{};
    /// 1 to 4 when made.
    std::int64_t maximumParallelism = 1;
    // The six input fingerprints, stored exactly as the revision's maker supplies them.
    std::string promptFingerprint{};
    std::string contextFingerprint{};
    std::string knowledgeFingerprint{};
    std::string policyHash{};
    std::string toolCatalogFingerprint{};
    std::string sandboxFingerprint{};
    Date createdAt{};
    /// Absent until the revision becomes active.
    std::optional<Date> activatedAt{};

    static constexpr std::int64_t maximumParallelismLimit = 4;

    /// The revision of the given fields: a version below 1 raised to 1, the parallelism clamped to 1 to 4
    /// and every task stamped with the revision's id (goals keep their own task id). Never fails.
    static PlanRevision make(PlanRevision fields);

    /// The fingerprint of the goals, the strategy and the tasks, one line each, independent of the
    /// revision's identity, of the strategy's id, of the goals' task ids and of the tasks' revision ids
    /// and states. Identifier lists and path lists are sorted into it; acceptance checks, success
    /// criteria and the order of goals and tasks are not.
    std::string taskGraphFingerprint() const;

    /// The fingerprint of the task id, the version, the six input fingerprints and the task-graph
    /// fingerprint. Records made for the revision carry it to show which revision and inputs they
    /// were made for.
    std::string bindingFingerprint() const;

    /// True exactly when the revision is active and the validator finds no issue in it (it is not run
    /// for a revision that is not active).
    bool canDispatch() const;

    /// Whether `other` holds the same plan: the same goals, strategy and tasks (with their states), the same
    /// parallelism and the same six input fingerprints, whatever the identity, version, parent, state and
    /// times of either. A revision that holds the same plan as the one it would replace changes nothing.
    bool holdsSamePlanAs(const PlanRevision& other) const;

    friend bool operator==(const PlanRevision&, const PlanRevision&) = default;
};

/// Leaves "parentRevisionID" and "activatedAt" out when absent.
void to_json(Json& out, const PlanRevision& revision);
/// Every key but "parentRevisionID" and "activatedAt" is required (those may be missing or null); values
/// are taken as stored, without the normalisation of `make`.
void from_json(const Json& in, PlanRevision& revision);

}  // namespace tolvarine
