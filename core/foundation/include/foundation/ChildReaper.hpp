// Ends and reaps children whose owners are done with them, so that ending a child never makes its owner
// wait out a grace period and no child is left running or unreaped.
#pragma once

#include "foundation/ChildProcess.hpp"
#include "foundation/FileDescriptor.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tolvarine {

/// One for the application, with one thread of its own that it joins when it is destroyed (at exit,
/// when it first kills every group it still holds). A child handed over gets SIGKILL to its whole group
/// at its deadline unless no live member of the group is left by then, and is reaped once it ends. A
/// child that ended by itself is handed over with no deadline when descendants it left behind still
/// run: they are left alone, and its guard is reaped once they have ended.
class ChildReaper {
public:
    static ChildReaper& shared();

    ChildReaper();
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    void adopt(ChildProcess child, std::chrono::steady_clock::time_point killAt);

    /// Waits until every adopted child is reaped and its group ended, at most `timeout`; true when that
    /// happened. For shutdown paths and tests that check that nothing was left behind.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

private:
    struct Job {
        ChildProcess child;
        /// time_point::max(): never.
        std::chrono::steady_clock::time_point killAt;
        bool killed = false;
        // Reaped, with members of its group alive that its deadline will end.
        bool waitsForGroup = false;
    };

    void run(std::stop_token stop);
    // Advances one job; true when nothing is left to do for it.
    static bool settle(Job& job, std::chrono::steady_clock::time_point now);

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<Job> m_incoming;
    std::size_t m_pending = 0;  // Jobs handed over and not yet settled.
    FileDescriptor m_wake;
    std::jthread m_thread;
};

}  // namespace tolvarine
