/*
 * Runs bodies on worker threads and brings their results back to the event loop of the owning
 * thread. A worker's post() fills the mailbox and writes to an eventfd, whose notifier calls
 * deliverPosted() to run what was posted, including the call that joins and erases an ended
 * worker. Only the mailbox has a lock: claims, workers and stop sources are for the owning thread
 * alone.
 */
#include "state/WorkbenchTasks.hpp"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tolvarine {

WorkbenchTasks::WorkbenchTasks(QObject* parent) : QObject(parent), m_wakeup(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_wakeup.isOpen()) throw std::system_error(errno, std::generic_category(), "eventfd");
    m_wakeupNotifier = std::make_unique<QSocketNotifier>(m_wakeup.get(), QSocketNotifier::Read);
    connect(m_wakeupNotifier.get(), &QSocketNotifier::activated, this, &WorkbenchTasks::deliverPosted);
}

WorkbenchTasks::~WorkbenchTasks() {
    // Stops are requested first, so that join() does not wait for bodies to run their full course.
    cancelAll();
    join();
    // What the workers posted and the GUI thread did not take yet is dropped with the registry.
    m_wakeupNotifier.reset();
}

bool WorkbenchTasks::claim(const std::string& claim) {
    const bool wasBusy = isBusy();
    if (!m_claims.insert(claim).second) return false;
    if (!wasBusy) emit busyChanged(true);
    return true;
}

void WorkbenchTasks::release(const std::string& claim) {
    if (m_claims.erase(claim) == 0) return;
    if (!isBusy()) emit busyChanged(false);
}

void WorkbenchTasks::stopOnCancel(std::stop_source source) {
    m_stopSources.push_back(std::move(source));
}

void WorkbenchTasks::cancelAll() {
    for (auto& worker : m_workers) worker.thread.request_stop();
    for (auto& source : m_stopSources) source.request_stop();
    m_stopSources.clear();
}

void WorkbenchTasks::join() {
    for (auto& worker : m_workers) {
        if (worker.thread.joinable()) worker.thread.join();
    }
    m_workers.clear();
}

void WorkbenchTasks::launch(std::function<void(std::stop_token)> body) {
    const auto id = m_nextWorkerID++;
    auto& worker = m_workers.emplace_back();
    worker.id = id;
    // The thread keeps the id, not the worker: finished() looks it up later and finds nothing once
    // join() has cleared the list.
    worker.thread = std::jthread([this, id, body = std::move(body)](std::stop_token stop) {
        body(std::move(stop));
        // The worker's last act: its thread is joined on the GUI thread once it has ended.
        post([this, id] { finished(id); });
    });
}

void WorkbenchTasks::post(std::function<void()> call) {
    {
        const std::lock_guard lock(m_mailboxMutex);
        m_mailbox.push_back(std::move(call));
    }
    // The counter only wakes the GUI thread: it cannot overflow before the GUI thread reads it.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeup.get(), &one, sizeof one);
}

void WorkbenchTasks::deliverPosted() {
    std::uint64_t count = 0;
    // Reading resets the counter, so three posts may cost one wake-up. It comes before the swap: a
    // post in between causes at worst a wake-up with an empty mailbox, while the reverse order
    // could leave a call lying there without one.
    [[maybe_unused]] const auto read = ::read(m_wakeup.get(), &count, sizeof count);
    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard lock(m_mailboxMutex);
        // Swapped out so that the calls run without the lock, since a call may itself post.
        calls.swap(m_mailbox);
    }
    for (auto& call : calls) call();
}

void WorkbenchTasks::finished(std::uint64_t workerID) {
    const auto found =
        std::find_if(m_workers.begin(), m_workers.end(), [&](const Worker& worker) { return worker.id == workerID; });
    if (found == m_workers.end()) return;
    if (found->thread.joinable()) found->thread.join();
    m_workers.erase(found);
}

}  // namespace tolvarine
