// Turns the orchestration roster into dependency waves, telling for every project that cannot run why
// not, and re-checks a wave against the plan's runs just before it is dispatched.
#pragma once

#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectDependencySchedule.hpp"
#include "orchestration/CrossProjectExecutionWave.hpp"
#include "orchestration/CrossProjectWaveResolution.hpp"
#include "orchestration/OrchestrationProject.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvarine {

/// Stateless: both operations are pure functions of their arguments and never fail. Neither recurses,
/// so a roster of any size or dependency depth is scheduled in bounded stack.
class CrossProjectDependencyScheduler {
public:
    static constexpr std::int64_t minimumParallelism = 1;
    static constexpr std::int64_t maximumParallelism = 4;

    static constexpr std::string_view unavailableProject = "Project is unavailable and cannot be dispatched.";
    static constexpr std::string_view selfDependency = "A project cannot depend on itself.";
    static constexpr std::string_view dependencyCycle = "Dependency cycle prevents this project from becoming ready.";
    static constexpr std::string_view readyWithoutDependencies = "Ready with no dependencies.";

    /// Waves of at most `maxParallelism` (clamped to 1…4) projects, level by level in roster order; one
    /// run per roster project in roster order, `queued` with its wave or `blocked` with its reason; and
    /// one issue line per blocked project. A project is blocked when it is unavailable, depends on
    /// itself, on a project no longer in the roster, on an unavailable or blocked project, or on a
    /// dependency cycle. A project listed again under an id already seen is left out.
    CrossProjectDependencySchedule schedule(const std::vector<OrchestrationProject>& projects,
                                            std::int64_t maxParallelism) const;

    /// The wave's queued projects whose dependencies' first runs have all completed, in the wave's order
    /// (each once); every other queued project of the wave is blocked, naming its first dependency that
    /// did not complete by `projectNames`, or by its id when the map has no name. Runs outside the wave
    /// or not queued are left as they are.
    CrossProjectWaveResolution resolve(const CrossProjectExecutionWave& wave,
                                       const std::vector<CrossProjectProjectRun>& projectRuns,
                                       const std::unordered_map<Uuid, std::string>& projectNames) const;
};

}  // namespace tolvarine
