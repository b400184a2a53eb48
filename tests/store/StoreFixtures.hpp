// Records of every stored kind, built the way the workbench builds them, for the store's tests, its
// crash helper and its benchmark.
#pragma once

#include "FixedClock.hpp"
#include "claude/ClaudeCodeSessionTranscript.hpp"
#include "codex/CodexAppServerTranscript.hpp"
#include "context/ContextPack.hpp"
#include "context/PromptAssembler.hpp"
#include "foundation/TaskRun.hpp"
#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionRun.hpp"
#include "governance/RunEvaluationReport.hpp"

#include <chrono>
#include <string>

namespace tolvarine::test {

// This is 09:00 UTC on 1 March 2026, since sys_days counts in UTC. The default dates are thus the
// same in each run, while ids from Uuid::random differ.
inline const Date fixtureTime = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9};

inline TaskRun makeTaskRun(std::string title = "Fix the flaky upload test", Date created = fixtureTime) {
    return TaskRun{Uuid::random(),
                   std::move(title),
                   "/home/dev/projects/uploader",
                   TaskType::implementation,
                   TaskRunState::context,
                   {AgentRole::planner, AgentRole::implementer},
                   created,
                   created};
}

// The token estimate stays at 180 whatever the length of excerpt, so a test that depends on token
// counts has to set it itself.
inline ContextEvidence makeEvidence(std::string excerpt, Date collected = fixtureTime) {
    ContextEvidence evidence;
    evidence.id = Uuid::random();
    evidence.title = "Sources/Uploader/Retry.swift lines 10-60";
    evidence.excerpt = std::move(excerpt);
    evidence.source = CapabilitySource{"retrieval", "Sources/Uploader/Retry.swift", std::nullopt, collected,
                                       TrustTier::currentFileFact};
    evidence.tokenEstimate = 180;
    evidence.retrievalChannels = {RAGRetrievalChannel::fullText};
    evidence.matchReasons = {"term:retry", "path:uploader"};
    return evidence;
}

// The items share the pack's date and one excerpt but have ids of their own. A count of 0 or less
// gives a pack without evidence. taskID is stored as given; no task is made for it.
inline ContextPack makeContextPack(const Uuid& taskID, int evidenceCount,
                                   const std::string& excerpt = "let retries = 3", Date generated = fixtureTime) {
    ContextPack pack;
    pack.id = Uuid::random();
    pack.taskID = taskID;
    pack.generatedAt = generated;
    pack.retrievalStatus = RAGRetrievalStatus::complete;
    pack.indexFingerprint = std::string(64, 'c');
    for (int i = 0; i < evidenceCount; ++i) pack.evidence.push_back(makeEvidence(excerpt, generated));
    return pack;
}

// Runs the real PromptAssembler instead of filling in fields, so the result follows the
// assembler's own rules for the task and pack. Its clock stands still at fixtureTime.
inline PromptAssembly makePromptAssembly(const std::string& prompt, const TaskRun& task, const ContextPack& pack) {
    const test::FixedClock clock(fixtureTime);
    return PromptAssembler(clock).assemble(prompt, &task, &pack);
}

// attemptID is new on each call, so two envelopes for the same run count as separate attempts. The
// three hashes repeat different digits, so a mix-up between them shows in a comparison.
inline ExecutionEnvelope makeEnvelope(const Uuid& runID, const Uuid& taskID) {
    ExecutionEnvelope envelope;
    envelope.runID = runID;
    envelope.attemptID = Uuid::random();
    envelope.taskID = taskID;
    envelope.taskType = TaskType::implementation;
    envelope.protocolVersion = "codex-app-server/1";
    envelope.promptFingerprint = std::string(64, '1');
    envelope.policyHash = std::string(64, '2');
    envelope.contextFingerprint = std::string(64, '3');
    // Derived once the ids, task type and hashes are in place; a field the key depends on, if set
    // after this line, would leave the two out of step.
    envelope.idempotencyKey = envelope.derivedIdempotencyKey();
    envelope.createdAt = fixtureTime;
    return envelope;
}

// The envelope keeps fixtureTime as its createdAt even when started is much later, so only
// startedAt and completedAt tell runs apart in time. eventCount is a fixed 3 and does not follow
// what a test stores: the retention test writes four events per run. Nothing here checks status
// against completed.
inline ExecutionRun makeRun(TraceStatus status, Date started, std::optional<Date> completed,
                            const Uuid& runID = Uuid::random(), const Uuid& taskID = Uuid::random()) {
    ExecutionRun run;
    run.envelope = makeEnvelope(runID, taskID);
    run.status = status;
    run.eventCount = 3;
    run.startedAt = started;
    run.completedAt = completed;
    return run;
}

// runID is the link back to the run, which the retention test reads out of the payload with
// json_extract. The id inside the assertion is random and belongs to no other record made here.
inline RunEvaluationReport makeEvaluation(const Uuid& runID, Date generated = fixtureTime) {
    RunEvaluationReport report;
    report.id = Uuid::random();
    report.runID = runID;
    report.taskType = TaskType::implementation;
    report.generatedAt = generated;
    report.assertions.push_back(RunEvaluationAssertion{RunEvaluationDimension::context,
                                                       "current-budgeted-manifest",
                                                       RunAssertionStatus::passed,
                                                       true,
                                                       {Uuid::random()},
                                                       "Provide a current manifest within budget."});
    return report;
}

// The caller does the numbering: sequence is stored as given. Events of one item are tied by
// passing the same adapterItemID, as the crash helper does for started and completed. attemptID is
// random per event, so events of one run do not share it.
inline ExecutionEvent makeEvent(const Uuid& runID, std::int64_t sequence, ExecutionEventCategory category,
                                ExecutionEventPhase phase, std::optional<std::string> adapterItemID = std::nullopt,
                                Date created = fixtureTime) {
    ExecutionEvent event;
    event.id = Uuid::random();
    event.runID = runID;
    event.attemptID = Uuid::random();
    event.sequence = sequence;
    event.adapterItemID = std::move(adapterItemID);
    event.category = category;
    event.phase = phase;
    event.name = "tool.command.exec";
    event.fingerprint = std::string(64, 'e');
    event.durationMilliseconds = 120;
    event.attributes = {{"tool.kind", "command"}};
    event.createdAt = created;
    return event;
}

/// A Codex session's transcript as the hub folds it: started, `lines` assistant messages (each ended by
/// a tool completion, so that each is an entry of its own), then a failure with `failure` as its text
/// when one is given.
inline CodexAppServerTranscript makeTranscript(const Uuid& taskID, int lines,
                                               const std::string& line = "Reading Retry.swift",
                                               std::optional<std::string> failure = std::nullopt,
                                               Date started = fixtureTime) {
    // The transcript gets its content by replaying events through its own apply. Three lines make
    // 2 opening events and 6 for the messages, so 8 in all, or 9 with a failure, and each carries
    // the date started.
    auto transcript = CodexAppServerTranscript::newSession(taskID, started);
    const auto apply = [&](CodexAppServerEventKind kind, std::string text, std::optional<std::string> identifier = {}) {
        CodexAppServerEvent event;
        event.kind = kind;
        event.text = std::move(text);
        event.identifier = std::move(identifier);
        event.createdAt = started;
        transcript.apply(event);
    };
    apply(CodexAppServerEventKind::processStarted, {});
    // The thread's id is built from the task's, so two transcripts of one task name the same
    // thread.
    apply(CodexAppServerEventKind::threadStarted, {}, "thread-" + taskID.text());
    for (int i = 0; i < lines; ++i) {
        apply(CodexAppServerEventKind::assistantDelta, line);
        apply(CodexAppServerEventKind::toolCompleted, {});
    }
    // Without a failure no closing event follows, and the transcript stays as the last tool
    // completion or the thread start left it.
    if (failure) apply(CodexAppServerEventKind::failed, *failure);
    return transcript;
}

/// A task's Claude Code transcript as the hub folds it: a turn whose program confirmed its session,
/// `lines` assistant answers (each ended by a tool note, so that each is an entry of its own), then a
/// failure with `failure` as its text when one is given, else the turn's completion.
inline ClaudeCodeSessionTranscript makeClaudeTranscript(const Uuid& taskID, int lines,
                                                        const std::string& line = "Reading Retry.swift",
                                                        std::optional<std::string> failure = std::nullopt,
                                                        Date started = fixtureTime) {
    ClaudeCodeSessionTranscript transcript(Uuid::random(), taskID, "/home/dev/projects/uploader", std::nullopt,
                                           ClaudeCodePermissionMode::acceptEdits, ClaudeCodeSessionStatus::idle, {}, 0,
                                           std::nullopt, std::nullopt, std::nullopt, started, started, std::nullopt,
                                           std::nullopt);
    // These 36 characters have the form of a UUID and are the same on each call, so transcripts of
    // different tasks share this session id.
    const std::string session = "0a1b2c3d-4e5f-4a6b-8c7d-" + std::string(12, '0');
    const auto apply = [&](ClaudeCodeSessionEventKind kind, std::string text = {}) {
        transcript.apply(ClaudeCodeSessionEvent{kind, std::move(text), session, {}, {}, {}, started});
    };
    apply(ClaudeCodeSessionEventKind::processStarted);
    apply(ClaudeCodeSessionEventKind::sessionStarted);
    for (int i = 0; i < lines; ++i) {
        apply(ClaudeCodeSessionEventKind::assistantDelta, line);
        apply(ClaudeCodeSessionEventKind::toolActivity);
    }
    // Unlike makeTranscript, this applies a closing event in both cases: three lines give 2 + 6 +
    // 1 = 9 events.
    if (failure) {
        apply(ClaudeCodeSessionEventKind::failed, *failure);
    } else {
        apply(ClaudeCodeSessionEventKind::completed);
    }
    return transcript;
}

}  // namespace tolvarine::test
