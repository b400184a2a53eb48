// Records a sync attempt is made from, shared by the sync suites.
#pragma once

#include "LoopbackHTTPServer.hpp"
#include "foundation/Dates.hpp"
#include "foundation/TaskRun.hpp"
#include "foundation/Uuid.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/RunControlSnapshot.hpp"
#include "sync/CloudSyncRemoteRecord.hpp"
#include "workflow/VerificationReport.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace tolvarine::test {

// Adds the two parts into one instant, so a test can ask for a time that is not on a whole second:
// (1'700'000'000, 250'000) is a quarter of a second past it.
inline Date syncFixtureDate(std::int64_t unixSeconds, std::int64_t microseconds = 0) {
    return Date{std::chrono::seconds{unixSeconds} + std::chrono::microseconds{microseconds}};
}

/// An answer of the loopback record service.
inline CannedHTTPResponse syncAnswer(int status, std::string body = {},
                                     std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    CannedHTTPResponse response;
    response.status = status;
    response.reason = "Status";
    response.body = std::move(body);
    response.delay = delay;
    return response;
}

inline TaskRun syncFixtureTask() {
    TaskRun task;
    // The id is fixed because the other fixtures take their taskID from here and the keyring suite
    // spells its lower-case form in the expected request path. The literal must stay a valid UUID,
    // as the parse result is dereferenced unchecked.
    task.id = *Uuid::parse("0F8E2A34-5B6C-4D7E-8F90-A1B2C3D4E5F6");
    task.title = "Ship the sync client";
    task.projectPath = "/tmp/project";
    task.taskType = TaskType::implementation;
    task.state = TaskRunState::verification;
    task.createdAt = syncFixtureDate(1'700'000'000);
    // 100 seconds after creation; the verification report's time, at 50 seconds, falls between the
    // two.
    task.updatedAt = syncFixtureDate(1'700'000'100);
    return task;
}

inline VerificationReport syncFixtureVerification() {
    VerificationReport report;
    // Random on each call, so two reports from this fixture differ in id though they share the
    // task.
    report.id = Uuid::random();
    report.taskID = syncFixtureTask().id;
    report.commands.resize(2);
    report.commands[0].exitCode = 0;
    report.commands[1].exitCode = 0;
    report.docsStatus = "ok";
    report.versionStatus = "1.2.3";
    // Git's short status form: the branch line, then one file modified but not staged.
    report.gitStatus = "## main\n M src/file.cpp";
    report.createdAt = syncFixtureDate(1'700'000'050);
    return report;
}

inline RunControlSnapshot syncFixtureRunControl() {
    RunControlSnapshot snapshot;
    snapshot.taskID = syncFixtureTask().id;
    snapshot.status = RunControlStatus::waitingForApproval;
    // 3, 5 and the 2 attention items below all differ, so a mixed-up count shows.
    snapshot.completedMilestones = 3;
    snapshot.totalMilestones = 5;
    snapshot.attentionItems.resize(2);
    snapshot.recommendedAction.kind = RunRecommendedActionKind::reviewApproval;
    return snapshot;
}

inline ChiefDecisionLedger syncFixtureLedger(Date createdAt) {
    ChiefDecisionLedger ledger;
    ledger.id = Uuid::random();
    ledger.taskID = syncFixtureTask().id;
    ledger.createdAt = createdAt;
    // Two pending gates and one blocked, so the pending count (2) differs from both the total (3)
    // and the blocked count (1).
    ledger.approvalGates.resize(3);
    ledger.approvalGates[0].state = ChiefApprovalGateState::pending;
    ledger.approvalGates[1].state = ChiefApprovalGateState::blocked;
    ledger.approvalGates[2].state = ChiefApprovalGateState::pending;
    return ledger;
}

}  // namespace tolvarine::test
