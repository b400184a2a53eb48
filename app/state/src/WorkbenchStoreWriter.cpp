/*
 * Runs jobs against one SQLite store on a single thread, in the order they were queued, so callers
 * need not wait for the database. enqueue() adds a job under m_mutex and wakes run(), which takes
 * it out and executes it with the mutex released. m_queued and m_finished only grow: their
 * difference is what still waits or runs.
 */
#include "state/WorkbenchStoreWriter.hpp"

#include "store/LocalSQLiteStore.hpp"

namespace tolvarine {

WorkbenchStoreWriter::WorkbenchStoreWriter(std::shared_ptr<LocalSQLiteStore> store)
    : m_store(std::move(store)), m_thread([this] { run(); }) {}

WorkbenchStoreWriter::~WorkbenchStoreWriter() {
    close();
}

const std::string& WorkbenchStoreWriter::path() const {
    return m_store->path();
}

void WorkbenchStoreWriter::enqueue(Job job) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closing) return;
        m_jobs.push_back(std::move(job));
        ++m_queued;
    }
    m_wake.notify_one();
}

void WorkbenchStoreWriter::flush() {
    std::unique_lock lock(m_mutex);
    // Jobs queued later are not waited for: with 5 queued and 3 finished, this returns once
    // m_finished reaches 5.
    const auto target = m_queued;
    m_progress.wait(lock, [&] { return m_finished >= target; });
}

void WorkbenchStoreWriter::close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

std::size_t WorkbenchStoreWriter::pendingCount() const {
    const std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(m_queued - m_finished);
}

void WorkbenchStoreWriter::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_closing || !m_jobs.empty(); });
            // Closing still runs what was queued before it: a switch or a close must not lose a write.
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job(*m_store);
        } catch (...) {
            // Dropped: see the class comment.
        }
        {
            const std::lock_guard lock(m_mutex);
            // A job that threw counts too, or flush() would wait for it forever.
            ++m_finished;
        }
        m_progress.notify_all();
    }
}

}  // namespace tolvarine
