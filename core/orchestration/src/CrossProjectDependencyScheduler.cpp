#include "orchestration/CrossProjectDependencyScheduler.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <queue>
#include <unordered_set>
#include <utility>

namespace tolvarine {

namespace {

// The roster with each id once (the first entry of a repeated id), and its lookups.
struct ScheduledRoster {
    std::vector<const OrchestrationProject*> projects;
    std::unordered_map<Uuid, std::size_t> position;

    explicit ScheduledRoster(const std::vector<OrchestrationProject>& roster) {
        for (const auto& project : roster) {
            if (position.emplace(project.id, projects.size()).second) projects.push_back(&project);
        }
    }

    const OrchestrationProject* find(const Uuid& id) const {
        const auto found = position.find(id);
        return found == position.end() ? nullptr : projects[found->second];
    }
};

// The first rule of the four that applies to the project by itself and its direct dependencies.
std::optional<std::string> directBlockingReason(const OrchestrationProject& project, const ScheduledRoster& roster) {
    if (!project.available) return std::string(CrossProjectDependencyScheduler::unavailableProject);
    const auto dependencies = project.dependencies();
    if (std::find(dependencies.begin(), dependencies.end(), project.id) != dependencies.end()) {
        return std::string(CrossProjectDependencyScheduler::selfDependency);
    }
    for (const auto& dependency : dependencies) {
        if (!roster.find(dependency)) return "Dependency " + dependency.text() + " is no longer in the roster.";
    }
    for (const auto& dependency : dependencies) {
        const auto* other = roster.find(dependency);
        if (!other->available) return "Dependency " + other->displayName + " is unavailable.";
    }
    return std::nullopt;
}

}  // namespace

std::size_t CrossProjectDependencySchedule::runnableProjectCount() const {
    return static_cast<std::size_t>(std::count_if(projectRuns.begin(), projectRuns.end(), [](const auto& run) {
        return run.status == CrossProjectProjectRunStatus::queued;
    }));
}

std::size_t CrossProjectDependencySchedule::blockedProjectCount() const {
    return static_cast<std::size_t>(std::count_if(projectRuns.begin(), projectRuns.end(), [](const auto& run) {
        return run.status == CrossProjectProjectRunStatus::blocked;
    }));
}

CrossProjectDependencySchedule CrossProjectDependencyScheduler::schedule(
    const std::vector<OrchestrationProject>& projects, std::int64_t maxParallelism) const {
    const auto parallelism =
        static_cast<std::size_t>(std::clamp(maxParallelism, minimumParallelism, maximumParallelism));
    const ScheduledRoster roster(projects);
    const auto count = roster.projects.size();

    // Reasons by roster position; once set, a reason is never replaced.
    std::vector<std::optional<std::string>> reasons(count);
    for (std::size_t index = 0; index < count; ++index) {
        reasons[index] = directBlockingReason(*roster.projects[index], roster);
    }

    // Propagation. The rule is one of whole passes over the roster until a pass sets nothing, in which a
    // reason set earlier in the same pass already counts for the projects after it. Passes cost the
    // roster's size each, as often as the longest chain is long; the same outcome comes from settling the
    // projects in the order (pass, roster position) in which the passes would reach them: a project is
    // reached one pass after a dependency that stands after it in the roster, in the same pass as one
    // that stands before it (one pass after a dependency blocked by itself), and names its first
    // dependency settled before it, the first that had a reason at its turn.
    std::vector<std::vector<std::size_t>> waitingOn(count);
    for (std::size_t index = 0; index < count; ++index) {
        if (reasons[index]) continue;
        for (const auto& dependency : roster.projects[index]->dependencies()) {
            waitingOn[roster.position.at(dependency)].push_back(index);
        }
    }
    using Turn = std::pair<std::size_t, std::size_t>;  // (pass, roster position)
    std::priority_queue<Turn, std::vector<Turn>, std::greater<>> turns;
    for (std::size_t index = 0; index < count; ++index) {
        if (reasons[index]) turns.emplace(0, index);
    }
    std::vector<bool> settled(count, false);
    while (!turns.empty()) {
        const auto [pass, index] = turns.top();
        turns.pop();
        if (settled[index]) continue;
        settled[index] = true;
        if (pass > 0) {
            for (const auto& dependency : roster.projects[index]->dependencies()) {
                const auto at = roster.position.at(dependency);
                if (!settled[at]) continue;
                reasons[index] = "Dependency " + roster.projects[at]->displayName + " is blocked.";
                break;
            }
        }
        for (const auto dependent : waitingOn[index]) {
            if (settled[dependent]) continue;
            turns.emplace(pass == 0 ? 1 : (index < dependent ? pass : pass + 1), dependent);
        }
    }

    // Levels by counting each project's unfinished distinct dependencies (every dependency of a project
    // without a reason is itself without one, after the propagation). What never reaches zero waits on a
    // cycle.
    std::vector<std::size_t> unfinished(count, 0);
    std::vector<std::vector<std::size_t>> dependents(count);
    std::vector<std::size_t> ready;
    std::size_t remaining = 0;
    for (std::size_t index = 0; index < count; ++index) {
        if (reasons[index]) continue;
        ++remaining;
        std::unordered_set<std::size_t> distinct;
        for (const auto& dependency : roster.projects[index]->dependencies()) {
            const auto at = roster.position.at(dependency);
            if (distinct.insert(at).second) dependents[at].push_back(index);
        }
        unfinished[index] = distinct.size();
        if (unfinished[index] == 0) ready.push_back(index);
    }

    CrossProjectDependencySchedule schedule;
    std::vector<std::optional<std::int64_t>> waveOf(count);
    std::int64_t waveNumber = 1;
    while (!ready.empty()) {
        std::sort(ready.begin(), ready.end());
        for (std::size_t start = 0; start < ready.size(); start += parallelism) {
            CrossProjectExecutionWave wave{waveNumber, {}};
            for (std::size_t at = start; at < std::min(ready.size(), start + parallelism); ++at) {
                wave.projectIDs.push_back(roster.projects[ready[at]]->id);
                waveOf[ready[at]] = waveNumber;
            }
            schedule.waves.push_back(std::move(wave));
            ++waveNumber;
        }
        remaining -= ready.size();
        std::vector<std::size_t> next;
        for (const auto index : ready) {
            for (const auto dependent : dependents[index]) {
                if (--unfinished[dependent] == 0) next.push_back(dependent);
            }
        }
        ready = std::move(next);
    }
    if (remaining > 0) {
        for (std::size_t index = 0; index < count; ++index) {
            if (!reasons[index] && !waveOf[index]) reasons[index] = std::string(dependencyCycle);
        }
    }

    for (std::size_t index = 0; index < count; ++index) {
        const auto& project = *roster.projects[index];
        CrossProjectProjectRun run;
        run.projectID = project.id;
        run.dependencyProjectIDs = project.dependencies();
        run.completionGates = project.gates();
        run.gateResults = std::vector<CrossProjectGateResult>{};
        run.gateAttempts = std::vector<CrossProjectGateAttempt>{};
        if (reasons[index]) {
            run.status = CrossProjectProjectRunStatus::blocked;
            run.message = *reasons[index];
            schedule.issues.push_back(project.displayName + ": " + *reasons[index]);
        } else {
            run.status = CrossProjectProjectRunStatus::queued;
            run.wave = waveOf[index];
            run.message =
                run.dependencyProjectIDs.empty()
                    ? std::string(readyWithoutDependencies)
                    : "Ready after " + std::to_string(run.dependencyProjectIDs.size()) + " dependency project(s).";
        }
        schedule.projectRuns.push_back(std::move(run));
    }
    return schedule;
}

CrossProjectWaveResolution CrossProjectDependencyScheduler::resolve(
    const CrossProjectExecutionWave& wave, const std::vector<CrossProjectProjectRun>& projectRuns,
    const std::unordered_map<Uuid, std::string>& projectNames) const {
    CrossProjectWaveResolution resolution{projectRuns, {}};
    auto& runs = resolution.projectRuns;
    const auto firstRun = [&](const Uuid& projectID) -> CrossProjectProjectRun* {
        const auto found = std::find_if(runs.begin(), runs.end(),
                                        [&](const CrossProjectProjectRun& run) { return run.projectID == projectID; });
        return found == runs.end() ? nullptr : &*found;
    };
    for (const auto& projectID : wave.projectIDs) {
        auto* run = firstRun(projectID);
        if (!run || run->status != CrossProjectProjectRunStatus::queued) continue;
        // A wave that names a project twice dispatches it once.
        const auto& runnable = resolution.runnableProjectIDs;
        if (std::find(runnable.begin(), runnable.end(), projectID) != runnable.end()) continue;
        const auto unsatisfied = std::find_if(
            run->dependencyProjectIDs.begin(), run->dependencyProjectIDs.end(), [&](const Uuid& dependency) {
                const auto* prerequisite = firstRun(dependency);
                return !prerequisite || prerequisite->status != CrossProjectProjectRunStatus::completed;
            });
        if (unsatisfied == run->dependencyProjectIDs.end()) {
            resolution.runnableProjectIDs.push_back(projectID);
            continue;
        }
        const auto name = projectNames.find(*unsatisfied);
        run->status = CrossProjectProjectRunStatus::blocked;
        run->message = "Dependency " + (name == projectNames.end() ? unsatisfied->text() : name->second) +
                       " did not complete successfully.";
    }
    return resolution;
}

}  // namespace tolvarine
