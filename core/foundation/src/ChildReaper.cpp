#include "foundation/ChildReaper.hpp"

#include "foundation/PollTimeout.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tolvarine {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a group whose leader has ended is looked at again while its deadline has not come.
constexpr auto groupCheckInterval = std::chrono::milliseconds(20);
// Without a process descriptor a child's end is noticed by looking this often.
constexpr auto exitCheckInterval = std::chrono::milliseconds(10);

}  // namespace

ChildReaper& ChildReaper::shared() {
    static ChildReaper reaper;
    return reaper;
}

ChildReaper::ChildReaper() {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) throw std::system_error(errno, std::generic_category(), "Could not create an event descriptor");
    m_wake = FileDescriptor(wake);
    m_thread = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

ChildReaper::~ChildReaper() {
    m_thread.request_stop();
    ::eventfd_write(m_wake.get(), 1);
    m_thread.join();
}

void ChildReaper::adopt(ChildProcess child, SteadyClock::time_point killAt) {
    if (child.pid() <= 0) return;
    {
        std::lock_guard lock(m_mutex);
        m_incoming.push_back(Job{std::move(child), killAt, false, false});
        ++m_pending;
    }
    ::eventfd_write(m_wake.get(), 1);
}

bool ChildReaper::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return m_pending == 0; });
}

bool ChildReaper::settle(Job& job, SteadyClock::time_point now) {
    job.child.reapIfExited();
    if (!job.killed && now >= job.killAt) {
        job.child.signalAll(SIGKILL);
        job.killed = true;
    }
    if (!job.child.reaped()) return false;
    // A killed member of the group still runs until the kernel has ended it, which on a busy machine
    // may come after the leader has been reaped: the job is done only when none is left. What a child
    // that ended by itself left behind is left alone (no deadline).
    job.waitsForGroup = job.killAt != SteadyClock::time_point::max() && job.child.hasLiveMembers();
    return !job.waitsForGroup && job.child.reapGuardIfEnded();
}

void ChildReaper::run(std::stop_token stop) {
    std::vector<Job> jobs;
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(m_mutex);
            for (auto& job : m_incoming) jobs.push_back(std::move(job));
            m_incoming.clear();
        }
        const auto now = SteadyClock::now();
        std::size_t settled = 0;
        std::erase_if(jobs, [&](Job& job) {
            const bool done = settle(job, now);
            settled += done ? 1 : 0;
            return done;
        });
        if (settled > 0) {
            std::lock_guard lock(m_mutex);
            m_pending -= settled;
            if (m_pending == 0) m_idle.notify_all();
        }

        fds.assign(1, pollfd{m_wake.get(), POLLIN, 0});
        int timeout = -1;
        const auto shorten = [&](int milliseconds) {
            timeout = timeout < 0 ? milliseconds : std::min(timeout, milliseconds);
        };
        for (const auto& job : jobs) {
            if (!job.killed && job.killAt != SteadyClock::time_point::max()) {
                shorten(millisecondsUntil(job.killAt, now));
            }
            if (job.waitsForGroup) {
                shorten(static_cast<int>(groupCheckInterval.count()));
            } else if (job.child.reaped() && job.child.m_guardEnd.isOpen()) {
                // A guard staying on for what the child left behind.
                fds.push_back(pollfd{job.child.m_guardEnd.get(), POLLIN, 0});
            } else if (job.child.reaped()) {
                shorten(static_cast<int>(groupCheckInterval.count()));
            } else if (job.child.processDescriptor.isOpen()) {
                fds.push_back(pollfd{job.child.processDescriptor.get(), POLLIN, 0});
            } else {
                shorten(static_cast<int>(exitCheckInterval.count()));
            }
        }
        if (::poll(fds.data(), fds.size(), timeout) > 0 && fds.front().revents != 0) {
            eventfd_t ignored = 0;
            ::eventfd_read(m_wake.get(), &ignored);
        }
    }
    // The application is ending: nothing it started may outlive it.
    std::lock_guard lock(m_mutex);
    for (auto& job : m_incoming) jobs.push_back(std::move(job));
    m_incoming.clear();
    for (auto& job : jobs) {
        // What a child that ended by itself left behind is ended by its guard, once let go below: its group
        // may be long gone and its id taken by another.
        if (job.killAt != SteadyClock::time_point::max()) job.child.signalAll(SIGKILL);
    }
    for (auto& job : jobs) {
        // A killed child ends within moments; one that cannot (stuck in the kernel) is left to the system.
        if (job.child.processDescriptor.isOpen()) {
            pollfd exited{job.child.processDescriptor.get(), POLLIN, 0};
            ::poll(&exited, 1, 100);
        }
        job.child.reapIfExited();
        // A guard still watching ends whatever it holds once let go.
        job.child.forget();
    }
    jobs.clear();
    m_pending = 0;
    m_idle.notify_all();
}

}  // namespace tolvarine
