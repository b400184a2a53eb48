// The dependency schedule of a 50-project roster, as the orchestration workspace reads it on every redraw:
// each project waiting for up to three earlier ones, four at a time; and the same roster with a cycle
// among its last projects, which the schedule reports and blocks.
#include "orchestration/CrossProjectDependencyScheduler.hpp"
#include "orchestration/OrchestrationProject.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace tolvarine;

namespace {

std::vector<OrchestrationProject> roster(bool withCycle) {
    std::vector<OrchestrationProject> projects;
    for (int index = 0; index < 50; ++index) {
        OrchestrationProject project;
        project.id = Uuid::random();
        project.path = "/projects/p" + std::to_string(index);
        project.displayName = "p" + std::to_string(index);
        project.available = true;
        std::vector<Uuid> dependencies;
        for (const int back : {1, 7, 13}) {
            if (index - back >= 0 && index % (back + 1) == 0) dependencies.push_back(projects[index - back].id);
        }
        project.dependencyProjectIDs = dependencies;
        projects.push_back(project);
    }
    if (withCycle) {
        projects[45].dependencyProjectIDs->push_back(projects[49].id);
        projects[49].dependencyProjectIDs->push_back(projects[45].id);
    }
    return projects;
}

void Schedule(benchmark::State& state) {
    const auto projects = roster(state.range(0) != 0);
    const CrossProjectDependencyScheduler scheduler;
    for (auto _ : state) {
        const auto schedule = scheduler.schedule(projects, 4);
        benchmark::DoNotOptimize(schedule.waves.data());
        state.counters["waves"] = static_cast<double>(schedule.waves.size());
        state.counters["blocked"] = static_cast<double>(schedule.blockedProjectCount());
    }
}
BENCHMARK(Schedule)->ArgName("cycle")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
