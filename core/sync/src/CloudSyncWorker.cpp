/*
 * Runs one sync attempt at a time on a background thread and hands the result to a completion
 * callback on that thread. m_mutex guards m_running and m_thread, while the network work and the
 * callback run without it.
 */
#include "sync/CloudSyncWorker.hpp"

#include <utility>

namespace tolvarine {

// Cancel has to come first: wait moves the thread out of m_thread, after which cancel finds
// nothing to stop.
CloudSyncWorker::~CloudSyncWorker() {
    cancel();
    wait();
}

bool CloudSyncWorker::start(GovernedCloudSyncClient client, CloudSyncTaskInput input, Completion completion) {
    std::jthread finished;
    {
        std::lock_guard guard(m_mutex);
        if (m_running) return false;
        m_running = true;
        // The previous attempt has completed; its thread is joined outside the lock below.
        finished = std::move(m_thread);
        m_thread = std::jthread([this, client = std::move(client), input = std::move(input),
                                 completion = std::move(completion)](std::stop_token stopToken) {
            auto result = client.syncTask(input.task, input.projectRoot, input.verification, input.decisionLedger,
                                          input.runControl, stopToken);
            // m_running is still true while the callback runs, so a start made from inside it
            // returns false.
            if (completion) completion(std::move(result));
            std::lock_guard done(m_mutex);
            m_running = false;
        });
    }
    return true;
}

void CloudSyncWorker::cancel() {
    std::lock_guard guard(m_mutex);
    if (m_thread.joinable()) m_thread.request_stop();
}

bool CloudSyncWorker::isRunning() const {
    std::lock_guard guard(m_mutex);
    return m_running;
}

void CloudSyncWorker::wait() {
    std::jthread thread;
    {
        std::lock_guard guard(m_mutex);
        // Taken out under the lock but joined after it is released, since the attempt needs
        // m_mutex to clear m_running before it can end.
        thread = std::move(m_thread);
    }
    if (thread.joinable()) thread.join();
}

}  // namespace tolvarine
