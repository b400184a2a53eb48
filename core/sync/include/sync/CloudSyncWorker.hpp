// Runs one sync attempt at a time on a thread of its own, so the caller's thread never waits on the
// network, and lets the caller cancel it.
#pragma once

#include "foundation/TaskRun.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/RunControlSnapshot.hpp"
#include "sync/CloudSyncResult.hpp"
#include "sync/GovernedCloudSyncClient.hpp"
#include "workflow/VerificationReport.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tolvarine {

/// What one attempt syncs: the task and the records its snapshot is made from.
struct CloudSyncTaskInput {
    TaskRun task;
    std::string projectRoot;
    VerificationReport verification;
    std::optional<ChiefDecisionLedger> decisionLedger;
    RunControlSnapshot runControl;
};

class CloudSyncWorker {
public:
    /// Called once per attempt, on the worker's thread, with the attempt's result (a cancelled attempt
    /// reports its failed request). The caller moves the result to its own thread.
    using Completion = std::function<void(CloudSyncResult)>;

    CloudSyncWorker() = default;
    /// Cancels a running attempt and waits for its thread.
    ~CloudSyncWorker();
    CloudSyncWorker(const CloudSyncWorker&) = delete;
    CloudSyncWorker& operator=(const CloudSyncWorker&) = delete;

    /// Starts the attempt and returns at once; false, and nothing started, while another attempt runs.
    bool start(GovernedCloudSyncClient client, CloudSyncTaskInput input, Completion completion);
    /// Ends the running request of the current attempt, if any; the attempt then completes at once and
    /// sends nothing more. Returns without waiting.
    void cancel();
    /// True from `start` until the completion has returned.
    bool isRunning() const;
    /// Waits until the current attempt, if any, has completed.
    void wait();

private:
    mutable std::mutex m_mutex;
    std::jthread m_thread;
    bool m_running = false;
};

}  // namespace tolvarine
