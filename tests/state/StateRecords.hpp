// Records of the kinds the state hub restores and saves, built small, for its tests and its benchmark.
#pragma once

#include "StoreFixtures.hpp"

#include "models/ResolvedModelBinding.hpp"
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "orchestration/OrchestrationProject.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskCheckpoint.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "traces/StructuredTrace.hpp"

#include <string>
#include <vector>

namespace tolvarine::test {

/// A record of the task: a new id and the task's id, every other field as the type starts it.
template <typename Record>
Record recordOf(const Uuid& taskID) {
    Record record{};
    record.id = Uuid::random();
    record.taskID = taskID;
    return record;
}

/// A task of the project, created at `created`.
inline TaskRun storedTask(const std::string& projectPath, const std::string& title, Date created = fixtureTime) {
    TaskRun task = makeTaskRun(title, created);
    task.projectPath = projectPath;
    return task;
}

/// A finished trace of the task with `spanCount` spans, and one agent result, which only the trace in memory
/// holds: its stored document leaves the results out.
inline StructuredTrace storedTrace(const Uuid& taskID, int spanCount = 2) {
    auto trace = recordOf<StructuredTrace>(taskID);
    trace.promptFingerprint = std::string(64, 'a');
    trace.status = TraceStatus::succeeded;
    trace.createdAt = fixtureTime;
    trace.completedAt = fixtureTime;
    for (int index = 0; index < spanCount; ++index) {
        TraceSpan span;
        span.id = Uuid::random();
        span.name = "span " + std::to_string(index);
        span.operation = TraceOperation::modelTurn;
        span.status = TraceStatus::succeeded;
        span.startedAt = fixtureTime;
        span.endedAt = fixtureTime;
        span.attributes = {{"model", "gpt-5"}, {"route", "builtin"}};
        trace.spans.push_back(std::move(span));
    }
    AgentWorkResult result;
    result.id = Uuid::random();
    result.summary = "restored result";
    trace.agentResults = {result};
    return trace;
}

/// A plan revision of the task in `state`, with one planned task per given state.
inline PlanRevision storedRevision(const Uuid& taskID, std::int64_t version, PlanRevisionState state,
                                   const std::vector<PlannedTaskState>& taskStates = {}) {
    auto revision = recordOf<PlanRevision>(taskID);
    revision.version = version;
    revision.state = state;
    revision.createdAt = fixtureTime;
    for (const auto taskState : taskStates) {
        PlannedTask task;
        task.id = Uuid::random();
        task.planRevisionID = revision.id;
        task.title = "planned task " + std::to_string(revision.tasks.size() + 1);
        task.state = taskState;
        revision.tasks.push_back(std::move(task));
    }
    return revision;
}

inline TaskCheckpoint storedCheckpoint(const PlanRevision& revision, const PlannedTask& task, PlannedTaskState state,
                                       Date updatedAt = fixtureTime) {
    auto checkpoint = recordOf<TaskCheckpoint>(revision.taskID);
    checkpoint.plannedTaskID = task.id;
    checkpoint.planRevisionID = revision.id;
    checkpoint.state = state;
    checkpoint.updatedAt = updatedAt;
    return checkpoint;
}

/// A persistent session of the task in the project whose transcript is in `status`, last updated at
/// `updatedAt`, bound to the legacy Codex target unless `bound` is false.
inline ExternalAgentSession storedSession(const Uuid& taskID, const std::string& projectPath,
                                          CodexAppServerTranscriptStatus status, Date updatedAt = fixtureTime,
                                          bool bound = true) {
    const FixedClock clock(fixtureTime);
    ExternalAgentSession session(Uuid::random(), taskID, std::nullopt, std::nullopt, "implementer agent",
                                 AgentRole::implementer, projectPath, std::nullopt, std::string("thread-1"),
                                 std::nullopt, 1, fixtureTime, updatedAt, clock);
    session.transcript.status = status;
    if (bound) session.modelBinding = ResolvedModelBinding::legacyCodex(AgentRole::implementer);
    return session;
}

/// An inspected, available roster entry of the folder, with empty dependency and gate lists.
inline OrchestrationProject rosterEntry(const std::string& path, const std::string& name) {
    OrchestrationProject entry;
    entry.id = Uuid::random();
    entry.path = path;
    entry.displayName = name;
    entry.available = true;
    entry.gitStatus = "clean";
    entry.dependencyProjectIDs = std::vector<Uuid>{};
    entry.completionGates = std::vector<CrossProjectCompletionGate>{};
    entry.createdAt = fixtureTime;
    entry.updatedAt = fixtureTime;
    return entry;
}

inline CrossProjectProjectRun projectRun(CrossProjectProjectRunStatus status, std::string message) {
    CrossProjectProjectRun run;
    run.projectID = Uuid::random();
    run.status = status;
    run.message = std::move(message);
    return run;
}

}  // namespace tolvarine::test
