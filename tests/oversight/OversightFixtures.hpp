// Small records the oversight suites build their states from.
#pragma once

#include "context/ContextPack.hpp"
#include "foundation/Dates.hpp"
#include "foundation/TaskRun.hpp"
#include "foundation/Uuid.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "review/DiffReviewComment.hpp"
#include "review/DiffReviewReport.hpp"
#include "workflow/AgentWorkResult.hpp"
#include "workflow/CommandEvidence.hpp"
#include "workflow/SliceExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::oversight_fixtures {

/// The record an optional holds, or null: how the builders are given an absent record.
template <typename T>
const T* ptr(const std::optional<T>& value) {
    // The result points into the given optional, so that optional must outlive it; from a
    // temporary it is valid just until the end of the full expression.
    return value ? &*value : nullptr;
}

// Dereferences the parsed value unchecked, so the literal has to stay a valid ISO 8601 time. One
// shared instant keeps dates from making two otherwise equal records differ.
inline Date fixedDate() {
    return *parseIso8601("2026-12-12T10:00:00Z");
}

// The id is new on each call, so tests must take it from the returned record. The title and
// project path are quoted word for word in the text the chief agent tests expect, and must change
// together with it.
inline TaskRun task(TaskType type = TaskType::implementation, TaskRunState state = TaskRunState::execution) {
    TaskRun run;
    run.id = Uuid::random();
    run.title = "Add the export";
    run.projectPath = "/home/dev/project";
    run.taskType = type;
    run.state = state;
    run.roles = {AgentRole::chief, AgentRole::implementer, AgentRole::implementer};
    run.createdAt = fixedDate();
    run.updatedAt = fixedDate();
    return run;
}

inline ContextEvidence evidence(std::string title, std::string excerpt, TrustTier tier = TrustTier::currentFileFact) {
    ContextEvidence item;
    item.id = Uuid::random();
    item.title = std::move(title);
    item.excerpt = std::move(excerpt);
    item.source.label = "fixture";
    item.source.trustTier = tier;
    item.source.collectedAt = fixedDate();
    return item;
}

// Evidence is numbered from one: two items give "Evidence 1" with "excerpt 1" and "Evidence 2"
// with "excerpt 2". Zero gives an empty pack, to which a test can push its own evidence.
inline ContextPack contextPack(const Uuid& taskID, std::size_t items) {
    ContextPack pack;
    pack.id = Uuid::random();
    pack.taskID = taskID;
    pack.generatedAt = fixedDate();
    for (std::size_t index = 0; index < items; ++index)
        pack.evidence.push_back(
            evidence("Evidence " + std::to_string(index + 1), "excerpt " + std::to_string(index + 1)));
    return pack;
}

// An exitCode of std::nullopt is not the same as 0: the queue tests expect a command without a
// code to be reported as failed.
inline CommandEvidence command(std::string text, std::optional<std::int32_t> exitCode, std::string summary = {}) {
    return CommandEvidence{Uuid::random(), std::move(text), exitCode, std::move(summary), fixedDate()};
}

inline CodingAgentSlice slice(std::string title, AgentRole role, std::vector<std::string> dependsOn = {}) {
    CodingAgentSlice out;
    out.id = Uuid::random();
    out.title = std::move(title);
    out.role = role;
    out.dependsOn = std::move(dependsOn);
    return out;
}

inline MultiAgentCodingPlan plan(const Uuid& taskID, std::vector<CodingAgentSlice> slices) {
    MultiAgentCodingPlan out;
    out.id = Uuid::random();
    out.taskID = taskID;
    out.strategy = "Contract first.";
    out.maxParallelism = 2;
    out.slices = std::move(slices);
    out.integrationChecklist = {"Run the tests"};
    out.warnings = {"Shared file"};
    out.createdAt = fixedDate();
    return out;
}

// Both times are filled in whatever the state, so a queued or skipped result carries them too. The
// itemID is random and tied to no slice.
inline AgentWorkResult result(AgentWorkState state, std::optional<std::string> sliceTitle = std::nullopt,
                              AgentRole role = AgentRole::implementer) {
    AgentWorkResult out;
    out.id = Uuid::random();
    out.itemID = Uuid::random();
    out.role = role;
    out.state = state;
    // Has to run before the title is moved out on the next line, or value_or would read a
    // moved-from string. Without a title the text is "summary of work".
    out.summary = "summary of " + sliceTitle.value_or("work");
    out.sliceTitle = std::move(sliceTitle);
    out.startedAt = fixedDate();
    out.completedAt = fixedDate();
    return out;
}

inline SliceExecutionReport sliceReport(const Uuid& taskID, const Uuid& planID, std::vector<AgentWorkResult> results) {
    SliceExecutionReport out;
    out.id = Uuid::random();
    out.taskID = taskID;
    out.planID = planID;
    out.results = std::move(results);
    out.createdAt = fixedDate();
    return out;
}

inline VerificationReport verification(const Uuid& taskID, std::vector<CommandEvidence> commands) {
    VerificationReport out;
    out.id = Uuid::random();
    out.taskID = taskID;
    out.commands = std::move(commands);
    out.createdAt = fixedDate();
    return out;
}

// Severity is plain text and kept as typed, which lets a test pass "HIGH" in capitals.
inline DiffReviewFinding finding(std::string severity, std::string file, std::string message) {
    return DiffReviewFinding{Uuid::random(), std::move(severity), std::move(file), std::move(message)};
}

inline DiffReviewReport review(const Uuid& taskID, std::vector<DiffReviewFinding> findings = {}) {
    DiffReviewReport out;
    out.id = Uuid::random();
    out.taskID = taskID;
    // These two paths stay the same whatever the findings name, so a finding may point at a file
    // outside them, such as a.env.
    out.changedFiles = {"src/a.cpp", "src/b.cpp"};
    out.findings = std::move(findings);
    out.createdAt = fixedDate();
    return out;
}

// Line and side keep their defaults, and a test that wants a comment on a line sets them
// afterwards. A dispatchCount of std::nullopt and one of 0 are separate inputs, so both can be
// tried.
inline DiffReviewComment comment(const Uuid& taskID, DiffReviewCommentSeverity severity,
                                 DiffReviewCommentState state = DiffReviewCommentState::open,
                                 std::optional<std::int64_t> dispatchCount = std::nullopt) {
    DiffReviewComment out;
    out.id = Uuid::random();
    out.taskID = taskID;
    out.file = "src/a.cpp";
    out.severity = severity;
    out.message = "Fix this";
    out.state = state;
    out.createdAt = fixedDate();
    out.dispatchCount = dispatchCount;
    return out;
}

}  // namespace tolvarine::oversight_fixtures
