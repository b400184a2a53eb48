// Dependency scheduling of the roster into waves with every blocking reason, and the resolution of one
// wave against the plan's runs before it is dispatched.
#include "orchestration/CrossProjectDependencyScheduler.hpp"

#include "OrchestrationFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using RunStatus = CrossProjectProjectRunStatus;

// The tests share this one const object, so both schedule and resolve must be callable without
// changing it.
const CrossProjectDependencyScheduler scheduler;

/// A roster of available projects named by single letters, each with the dependencies given by name.
struct LetterRoster {
    std::vector<OrchestrationProject> projects;
    // Maps each name to its project's ID, so tests can write expectations in names although the
    // IDs are random.
    std::map<std::string, Uuid> ids;

    // IDs are handed out in a first pass, before any project is built. That lets an entry depend
    // on one listed later, as in the cycle of A on B and B on A.
    explicit LetterRoster(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
        for (const auto& [name, dependencies] : entries) ids.emplace(name, Uuid::random());
        for (const auto& [name, dependencies] : entries) {
            OrchestrationProject project;
            project.id = ids.at(name);
            project.path = "/home/dev/projects/" + name;
            project.displayName = name;
            project.available = true;
            std::vector<Uuid> dependencyIDs;
            for (const auto& dependency : dependencies) {
                // A name outside the roster still gets an ID, derived from the name itself. The
                // same name gives the same ID again, so a test can work out which ID a message
                // about a missing project must show.
                dependencyIDs.push_back(ids.contains(dependency) ? ids.at(dependency) : Uuid::nameBased(dependency));
            }
            project.dependencyProjectIDs = dependencyIDs;
            projects.push_back(project);
        }
    }

    // The name must belong to a project in the roster, because the search result is dereferenced
    // directly. The reference points into the vector and holds only until that grows or is
    // replaced.
    OrchestrationProject& operator[](const std::string& name) {
        return *std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.displayName == name; });
    }

    // Translates the scheduled IDs back to names, keeping the order of waves and of projects
    // within them. An ID the roster doesn't know adds no name, so it would show up as a wave that
    // is too short.
    std::vector<std::vector<std::string>> waveNames(const CrossProjectDependencySchedule& schedule) const {
        std::vector<std::vector<std::string>> waves;
        for (const auto& wave : schedule.waves) {
            std::vector<std::string> names;
            for (const auto& id : wave.projectIDs) {
                for (const auto& [name, known] : ids) {
                    if (known == id) names.push_back(name);
                }
            }
            waves.push_back(names);
        }
        return waves;
    }
};

TEST(CrossProjectDependencyScheduler, SchedulesLevelsIntoWavesOfAtMostTheParallelismInRosterOrder) {
    // A and E depend on nothing and form the first level, B and C wait for A, and D waits for
    // both. E is listed last yet runs in the first wave: the level decides first, and roster order
    // only within it.
    LetterRoster roster({{"A", {}}, {"B", {"A"}}, {"C", {"A"}}, {"D", {"B", "C"}}, {"E", {}}});
    const auto wide = scheduler.schedule(roster.projects, 2);
    EXPECT_EQ(roster.waveNames(wide), (std::vector<std::vector<std::string>>{{"A", "E"}, {"B", "C"}, {"D"}}));
    for (std::size_t index = 0; index < wide.waves.size(); ++index) {
        EXPECT_EQ(wide.waves[index].index, static_cast<std::int64_t>(index + 1));
    }
    ASSERT_EQ(wide.projectRuns.size(), 5u);
    // Runs come back in roster order, not wave order, which is why the last entry, E, has wave 1.
    const std::vector<std::int64_t> waves{1, 2, 2, 3, 1};
    const std::vector<std::string> messages{"Ready with no dependencies.", "Ready after 1 dependency project(s).",
                                            "Ready after 1 dependency project(s).",
                                            "Ready after 2 dependency project(s).", "Ready with no dependencies."};
    for (std::size_t index = 0; index < 5; ++index) {
        const auto& run = wide.projectRuns[index];
        SCOPED_TRACE(roster.projects[index].displayName);
        EXPECT_EQ(run.projectID, roster.projects[index].id);
        EXPECT_EQ(run.status, RunStatus::queued);
        EXPECT_EQ(run.wave, waves[index]);
        EXPECT_EQ(run.message, messages[index]);
        EXPECT_EQ(run.sessionID, std::nullopt);
        EXPECT_EQ(run.dependencyProjectIDs, roster.projects[index].dependencies());
        EXPECT_EQ(run.completionGates, std::vector<CrossProjectCompletionGate>{});
        EXPECT_EQ(run.gateResults, std::vector<CrossProjectGateResult>{});
        EXPECT_EQ(run.gateAttempts, std::vector<CrossProjectGateAttempt>{});
    }
    EXPECT_TRUE(wide.issues.empty());
    EXPECT_EQ(wide.runnableProjectCount(), 5u);
    EXPECT_EQ(wide.blockedProjectCount(), 0u);

    // With one project per wave the first level splits into A and E, and B waits until both are
    // placed. D, at roster index 3, therefore lands in wave 5.
    const auto narrow = scheduler.schedule(roster.projects, 1);
    EXPECT_EQ(roster.waveNames(narrow), (std::vector<std::vector<std::string>>{{"A"}, {"E"}, {"B"}, {"C"}, {"D"}}));
    EXPECT_EQ(narrow.projectRuns[3].wave, 5);
}

TEST(CrossProjectDependencyScheduler, ClampsTheParallelismAndStartsEveryLevelInANewWave) {
    LetterRoster roster({{"A", {}}, {"B", {}}, {"C", {}}, {"D", {}}, {"E", {}}, {"F", {"A"}}});
    // A parallelism of 9 is cut to 4, so the first level of five becomes A to D and then E alone.
    // F gets a wave of its own although E's has three free places, since a wave never mixes
    // levels.
    EXPECT_EQ(roster.waveNames(scheduler.schedule(roster.projects, 9)),
              (std::vector<std::vector<std::string>>{{"A", "B", "C", "D"}, {"E"}, {"F"}}));
    EXPECT_EQ(scheduler.schedule(roster.projects, 9).projectRuns[5].wave, 3);
    // Zero and negative values count as 1, giving six projects six waves. The smallest and largest
    // integers check that the value is brought into range before any arithmetic could overflow.
    for (const std::int64_t tooSmall : {std::int64_t{0}, std::int64_t{-3}, std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_EQ(scheduler.schedule(roster.projects, tooSmall).waves.size(), 6u);
    }
    EXPECT_EQ(scheduler.schedule(roster.projects, std::numeric_limits<std::int64_t>::max()).waves.size(), 3u);

    const auto empty = scheduler.schedule({}, 4);
    EXPECT_TRUE(empty.waves.empty());
    EXPECT_TRUE(empty.projectRuns.empty());
    EXPECT_TRUE(empty.issues.empty());
}

TEST(CrossProjectDependencyScheduler, ACycleBlocksItsMembersAndEveryoneWaitingOnThem) {
    // C is not part of the cycle but waits on A. Once D is placed, none of the three can become
    // ready, so they all get the same message and no wave.
    LetterRoster roster({{"A", {"B"}}, {"B", {"A"}}, {"C", {"A"}}, {"D", {}}});
    const auto schedule = scheduler.schedule(roster.projects, 4);
    EXPECT_EQ(roster.waveNames(schedule), (std::vector<std::vector<std::string>>{{"D"}}));
    for (std::size_t index = 0; index < 3; ++index) {
        const auto& run = schedule.projectRuns[index];
        EXPECT_EQ(run.status, RunStatus::blocked);
        EXPECT_EQ(run.wave, std::nullopt);
        EXPECT_EQ(run.message, "Dependency cycle prevents this project from becoming ready.");
    }
    // Issues follow roster order, each with the display name in front of the run's own message.
    EXPECT_EQ(schedule.issues, (std::vector<std::string>{
                                   "A: Dependency cycle prevents this project from becoming ready.",
                                   "B: Dependency cycle prevents this project from becoming ready.",
                                   "C: Dependency cycle prevents this project from becoming ready.",
                               }));
    EXPECT_EQ(schedule.blockedProjectCount(), 3u);
    EXPECT_EQ(schedule.runnableProjectCount(), 1u);
}

TEST(CrossProjectDependencyScheduler, ALongChainAndALongCycleNeedNoRecursion) {
    // Listed last-first, so that every propagation pass and every level moves one step.
    constexpr int length = 20'000;
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    for (int index = length - 1; index >= 0; --index) {
        entries.push_back(
            {"p" + std::to_string(index),
             index == 0 ? std::vector<std::string>{} : std::vector<std::string>{"p" + std::to_string(index - 1)}});
    }
    // p19999 comes first and p0 last, so each project is listed before the one it depends on.
    LetterRoster chain(entries);
    const auto scheduled = scheduler.schedule(chain.projects, 4);
    // Each level holds a single project, so the parallelism of 4 saves nothing and there are as
    // many waves as projects. The front run, p19999, is in the last of them.
    EXPECT_EQ(scheduled.waves.size(), static_cast<std::size_t>(length));
    EXPECT_EQ(scheduled.projectRuns.front().wave, length);

    // Making p0 depend on the last project closes the chain into a ring, where no project is ever
    // ready.
    chain["p0"].dependencyProjectIDs = std::vector<Uuid>{chain.ids.at("p" + std::to_string(length - 1))};
    const auto cycle = scheduler.schedule(chain.projects, 4);
    EXPECT_TRUE(cycle.waves.empty());
    EXPECT_EQ(cycle.blockedProjectCount(), static_cast<std::size_t>(length));

    // An unavailable root blocks the whole chain, one pass further for each project.
    chain["p0"].dependencyProjectIDs = std::vector<Uuid>{};
    chain["p0"].available = false;
    const auto blocked = scheduler.schedule(chain.projects, 4);
    EXPECT_EQ(blocked.blockedProjectCount(), static_cast<std::size_t>(length));
    // p1 is told that p0 is unavailable, and everyone further along that their own dependency is
    // blocked. The front run is p19999, so it names p19998 rather than the root that caused it.
    EXPECT_EQ(blocked.projectRuns.front().message, "Dependency p" + std::to_string(length - 2) + " is blocked.");
}

TEST(CrossProjectDependencyScheduler, EachProjectGetsTheFirstDirectReasonThenBlockedDependenciesPropagate) {
    // The entries pit the reasons against each other. U is unavailable and depends on itself:
    // unavailable wins. S depends on a missing project and on itself: itself wins. M depends on
    // the unavailable A and on a missing project: the missing one wins, although A is listed
    // first.
    LetterRoster roster({{"A", {}},
                         {"B", {"A"}},
                         {"C", {"B"}},
                         {"S", {"ghost", "S"}},
                         {"U", {"U"}},
                         {"M", {"A", "missing"}},
                         {"P", {"Q", "C"}},
                         {"Q", {"B"}}});
    roster["A"].available = false;
    roster["U"].available = false;
    const auto schedule = scheduler.schedule(roster.projects, 4);
    // Gives the same ID that the roster made for this name, so the expected message can spell it
    // out.
    const auto missing = Uuid::nameBased("missing");
    const std::vector<std::string> reasons{
        "Project is unavailable and cannot be dispatched.",
        "Dependency A is unavailable.",
        "Dependency B is blocked.",
        "A project cannot depend on itself.",
        "Project is unavailable and cannot be dispatched.",
        "Dependency " + missing.text() + " is no longer in the roster.",
        // C is blocked earlier in the same pass, Q only after P's turn: P names C, not its first dependency.
        "Dependency C is blocked.",
        "Dependency B is blocked.",
    };
    ASSERT_EQ(schedule.projectRuns.size(), reasons.size());
    std::vector<std::string> issues;
    for (std::size_t index = 0; index < reasons.size(); ++index) {
        SCOPED_TRACE(roster.projects[index].displayName);
        EXPECT_EQ(schedule.projectRuns[index].status, RunStatus::blocked);
        EXPECT_EQ(schedule.projectRuns[index].message, reasons[index]);
        EXPECT_EQ(schedule.projectRuns[index].wave, std::nullopt);
        // An issue must carry exactly the reason shown on the run, so both expectations come from
        // the same list.
        issues.push_back(roster.projects[index].displayName + ": " + reasons[index]);
    }
    EXPECT_EQ(schedule.issues, issues);
    EXPECT_TRUE(schedule.waves.empty());
}

/// The schedule's rules written out plainly, pass by pass and level by level, as the reference the
/// scheduler's faster propagation and levels must agree with.
CrossProjectDependencySchedule referenceSchedule(const std::vector<OrchestrationProject>& projects,
                                                 std::size_t parallelism) {
    // Doubles as the test for roster membership. Rosters passed in must have distinct IDs, since
    // only the first position of an ID would be kept.
    std::map<Uuid, std::size_t> position;
    for (std::size_t index = 0; index < projects.size(); ++index) position.emplace(projects[index].id, index);
    std::vector<std::optional<std::string>> reasons(projects.size());
    for (std::size_t index = 0; index < projects.size(); ++index) {
        const auto& project = projects[index];
        const auto dependencies = project.dependencies();
        // The order of these branches is the precedence of the direct reasons: own availability,
        // then self-dependency, then a missing dependency, then an unavailable one.
        if (!project.available) {
            reasons[index] = "Project is unavailable and cannot be dispatched.";
        } else if (std::count(dependencies.begin(), dependencies.end(), project.id) > 0) {
            reasons[index] = "A project cannot depend on itself.";
        } else {
            for (const auto& dependency : dependencies) {
                if (!position.contains(dependency) && !reasons[index]) {
                    reasons[index] = "Dependency " + dependency.text() + " is no longer in the roster.";
                }
            }
            // A separate loop, so that a missing dependency anywhere in the list comes before an
            // unavailable one. The reason is tested first for the sake of the lookup: a project
            // with a missing dependency already has one, so at() can't throw here.
            for (const auto& dependency : dependencies) {
                if (!reasons[index] && !projects[position.at(dependency)].available) {
                    reasons[index] = "Dependency " + projects[position.at(dependency)].displayName + " is unavailable.";
                }
            }
        }
    }
    // Repeats until a pass adds nothing. Reasons are only ever set, never cleared, so there are at
    // most as many changing passes as projects.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t index = 0; index < projects.size(); ++index) {
            if (reasons[index]) continue;
            for (const auto& dependency : projects[index].dependencies()) {
                // Reads reasons set earlier in the same pass, so roster order influences which
                // dependency is named. The lookup can't fail, as projects with a missing
                // dependency were skipped above.
                if (!reasons[position.at(dependency)]) continue;
                reasons[index] = "Dependency " + projects[position.at(dependency)].displayName + " is blocked.";
                changed = true;
                // Stops at the first blocked dependency in the project's own list, and that one is
                // named.
                break;
            }
        }
    }
    std::vector<std::size_t> remaining;
    for (std::size_t index = 0; index < projects.size(); ++index) {
        if (!reasons[index]) remaining.push_back(index);
    }
    std::set<std::size_t> completed;
    std::map<std::size_t, std::int64_t> waveOf;
    CrossProjectDependencySchedule schedule;
    while (!remaining.empty()) {
        // The level is collected in full against the projects completed before it. Marking one
        // complete during this loop would let a project that depends on it join the same level.
        std::vector<std::size_t> ready;
        for (const auto index : remaining) {
            const auto dependencies = projects[index].dependencies();
            if (std::all_of(dependencies.begin(), dependencies.end(),
                            [&](const Uuid& id) { return completed.contains(position.at(id)); })) {
                ready.push_back(index);
            }
        }
        // Projects remain but none can start, so each is in a cycle or waits on one. Without the
        // break the loop would never end, because remaining could no longer shrink.
        if (ready.empty()) {
            for (const auto index : remaining)
                reasons[index] = "Dependency cycle prevents this project from becoming ready.";
            break;
        }
        // Cuts the level into waves. Five ready projects at a parallelism of 4 give starts 0 and
        // 4, so waves of four and one; min keeps the last within the level. The parallelism must
        // be at least 1, or start would not advance.
        for (std::size_t start = 0; start < ready.size(); start += parallelism) {
            // Counted before the wave is added, so the first gets index 1.
            CrossProjectExecutionWave wave{static_cast<std::int64_t>(schedule.waves.size() + 1), {}};
            for (std::size_t at = start; at < std::min(ready.size(), start + parallelism); ++at) {
                wave.projectIDs.push_back(projects[ready[at]].id);
                waveOf[ready[at]] = wave.index;
            }
            schedule.waves.push_back(wave);
        }
        // Runs after the whole level has its waves. Erasing keeps the order of those left, so
        // later levels stay in roster order too.
        for (const auto index : ready) {
            completed.insert(index);
            remaining.erase(std::find(remaining.begin(), remaining.end(), index));
        }
    }
    for (std::size_t index = 0; index < projects.size(); ++index) {
        CrossProjectProjectRun run;
        run.projectID = projects[index].id;
        run.dependencyProjectIDs = projects[index].dependencies();
        run.completionGates = projects[index].gates();
        run.gateResults = std::vector<CrossProjectGateResult>{};
        run.gateAttempts = std::vector<CrossProjectGateAttempt>{};
        // Blocked runs are given no wave. In the other branch the status keeps its initial value,
        // which has to be queued for the comparison with the scheduler to hold.
        if (reasons[index]) {
            run.status = RunStatus::blocked;
            run.message = *reasons[index];
            schedule.issues.push_back(projects[index].displayName + ": " + *reasons[index]);
        } else {
            // A project without a reason was placed in some wave, so at() finds it.
            run.wave = waveOf.at(index);
            run.message =
                run.dependencyProjectIDs.empty()
                    ? "Ready with no dependencies."
                    : "Ready after " + std::to_string(run.dependencyProjectIDs.size()) + " dependency project(s).";
        }
        schedule.projectRuns.push_back(run);
    }
    return schedule;
}

TEST(CrossProjectDependencyScheduler, AgreesWithThePlainRulesOnRandomRosters) {
    // The fixed seed makes the shapes of the rosters repeatable with the same standard library;
    // only the project IDs change between runs.
    std::mt19937 random(20261212);
    for (int round = 0; round < 400; ++round) {
        const auto size = std::uniform_int_distribution<std::size_t>(1, 14)(random);
        std::vector<OrchestrationProject> projects(size);
        // All IDs exist before any dependency is drawn, so projects can depend on later ones and
        // cycles can arise.
        for (std::size_t index = 0; index < size; ++index) {
            projects[index].id = Uuid::random();
            projects[index].displayName = "p" + std::to_string(index);
            // About one project in ten is unavailable.
            projects[index].available = std::uniform_int_distribution<int>(0, 9)(random) != 0;
        }
        for (auto& project : projects) {
            std::vector<Uuid> dependencies;
            const auto count = std::uniform_int_distribution<int>(0, 3)(random);
            for (int at = 0; at < count; ++at) {
                // Only a pick equal to size gives an ID outside the roster; the rest fall on a
                // project, by remainder where needed. With 10 projects the range is 0 to 120, so
                // one draw in 121 is missing. That is rare on purpose of the range, as each
                // missing dependency blocks its project at once. Draws may repeat a project or hit
                // the project itself.
                const auto pick = std::uniform_int_distribution<std::size_t>(0, size * 12)(random);
                dependencies.push_back(pick < size    ? projects[pick].id
                                       : pick == size ? Uuid::random()
                                                      : projects[pick % size].id);
            }
            if (std::uniform_int_distribution<int>(0, 40)(random) == 0) dependencies.push_back(project.id);
            project.dependencyProjectIDs = dependencies;
        }
        // Stays within the 1 to 4 that the scheduler accepts unchanged, because the reference does
        // no clamping.
        const auto parallelism = std::uniform_int_distribution<std::int64_t>(1, 4)(random);
        SCOPED_TRACE(round);
        // Compares waves, runs and issues together, and stops at the first round that differs.
        ASSERT_EQ(scheduler.schedule(projects, parallelism),
                  referenceSchedule(projects, static_cast<std::size_t>(parallelism)));
    }
}

TEST(CrossProjectDependencyScheduler, RunsCarryTheGateSnapshotAndRepeatedDependenciesCount) {
    // B names A twice. The message counts both entries, yet B is still ready right after A, in
    // wave 2.
    LetterRoster roster({{"A", {}}, {"B", {"A", "A"}}, {"X", {}}});
    roster["X"].available = false;
    const auto gate = gateOf(CrossProjectCompletionGateKind::npmTest);
    roster["B"].completionGates = std::vector<CrossProjectCompletionGate>{gate};
    roster["X"].completionGates = std::vector<CrossProjectCompletionGate>{gate};
    // Clears the lists altogether instead of leaving them empty; the run must then show empty
    // lists for both.
    roster["A"].dependencyProjectIDs.reset();
    roster["A"].completionGates.reset();
    const auto schedule = scheduler.schedule(roster.projects, 4);
    EXPECT_EQ(schedule.projectRuns[0].completionGates, std::vector<CrossProjectCompletionGate>{});
    EXPECT_EQ(schedule.projectRuns[0].dependencyProjectIDs, std::vector<Uuid>{});
    EXPECT_EQ(schedule.projectRuns[1].message, "Ready after 2 dependency project(s).");
    EXPECT_EQ(schedule.projectRuns[1].wave, 2);
    EXPECT_EQ(schedule.projectRuns[1].gates(), std::vector<CrossProjectCompletionGate>{gate});
    // A blocked run carries its project's gates as well, but no results, attempts or session.
    const auto& blocked = schedule.projectRuns[2];
    EXPECT_EQ(blocked.gates(), std::vector<CrossProjectCompletionGate>{gate});
    EXPECT_EQ(blocked.gateResults, std::vector<CrossProjectGateResult>{});
    EXPECT_EQ(blocked.gateAttempts, std::vector<CrossProjectGateAttempt>{});
    EXPECT_EQ(blocked.sessionID, std::nullopt);
}

TEST(CrossProjectDependencyScheduler, AProjectListedTwiceIsScheduledOnce) {
    LetterRoster roster({{"A", {}}, {"B", {"A"}}});
    auto projects = roster.projects;
    // The second entry has the same ID and a new name. It goes into a copy of the list, so the
    // reference into the roster stays valid while the copy grows.
    projects.push_back(roster["A"]);
    projects.back().displayName = "A again";
    const auto schedule = scheduler.schedule(projects, 4);
    EXPECT_EQ(schedule.projectRuns.size(), 2u);
    EXPECT_EQ(roster.waveNames(schedule), (std::vector<std::vector<std::string>>{{"A"}, {"B"}}));
}

TEST(CrossProjectDependencyScheduler, ResolveDispatchesTheQueuedRunsWhosePrerequisitesCompletedInWaveOrder) {
    const auto a = Uuid::random();
    const auto b = Uuid::random();
    const auto c = Uuid::random();
    const auto d = Uuid::random();
    const auto e = Uuid::random();
    const auto ghost = Uuid::random();
    // One wave covers the cases: a completed, b did not, c needs only a, d needs both, and e is
    // already running.
    const std::vector<CrossProjectProjectRun> runs{
        runOf(a, RunStatus::completed, 1),    runOf(b, RunStatus::needsAttention, 1),
        runOf(c, RunStatus::queued, 2, {a}),  runOf(d, RunStatus::queued, 2, {a, b}),
        runOf(e, RunStatus::running, 2, {a}),
    };
    const std::unordered_map<Uuid, std::string> names{{a, "api"}, {b, "billing"}};
    // Of this wave only c is dispatched. E is no longer queued, d waits on the unsuccessful b,
    // ghost has no run, and the second c must not dispatch it twice.
    const auto resolution = scheduler.resolve({2, {e, d, ghost, c, c}}, runs, names);
    EXPECT_EQ(resolution.runnableProjectIDs, std::vector<Uuid>{c});
    ASSERT_EQ(resolution.projectRuns.size(), runs.size());
    // Built from the original run, so the comparison also shows that nothing but status and
    // message changed.
    auto blocked = runs[3];
    blocked.status = RunStatus::blocked;
    blocked.message = "Dependency billing did not complete successfully.";
    EXPECT_EQ(resolution.projectRuns[3], blocked);
    // Includes c at index 2: being chosen for dispatch leaves its run queued.
    for (const std::size_t unchanged : {0u, 1u, 2u, 4u}) EXPECT_EQ(resolution.projectRuns[unchanged], runs[unchanged]);

    // Without a name for the dependency, the message falls back to its ID.
    const auto unnamed = scheduler.resolve({2, {d}}, runs, {});
    EXPECT_EQ(unnamed.projectRuns[3].message, "Dependency " + b.text() + " did not complete successfully.");

    auto withoutPrerequisiteRun = runs;
    // A dependency that has no run at all counts as not completed, so c is blocked instead of
    // dispatched.
    withoutPrerequisiteRun[2].dependencyProjectIDs = {ghost};
    const auto noRun = scheduler.resolve({2, {c}}, withoutPrerequisiteRun, names);
    EXPECT_TRUE(noRun.runnableProjectIDs.empty());
    EXPECT_EQ(noRun.projectRuns[2].status, RunStatus::blocked);

    // The runs list a before c but the wave lists c first, and the result must follow the wave.
    const auto order =
        scheduler.resolve({2, {c, a}}, {runOf(a, RunStatus::queued, 2), runOf(c, RunStatus::queued, 2)}, names);
    EXPECT_EQ(order.runnableProjectIDs, (std::vector<Uuid>{c, a}));
}

}  // namespace
