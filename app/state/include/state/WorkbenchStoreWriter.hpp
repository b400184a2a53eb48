// The ordered writer of one open project store: the hub's store work leaves the GUI thread through it,
// one job after another on a thread of its own, fed with closures over value snapshots.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tolvarine {

class LocalSQLiteStore;

/// Jobs run in the order they were queued, so a read or a commit whose result an operation needs never
/// overtakes a write queued before it. A job's failure is dropped: the hub's store writes ignore their
/// failures, and a job that needs its outcome reports it itself.
class WorkbenchStoreWriter {
public:
    using Job = std::function<void(LocalSQLiteStore&)>;

    explicit WorkbenchStoreWriter(std::shared_ptr<LocalSQLiteStore> store);
    /// Runs what is queued, then ends the thread (`close`).
    ~WorkbenchStoreWriter();
    WorkbenchStoreWriter(const WorkbenchStoreWriter&) = delete;
    WorkbenchStoreWriter& operator=(const WorkbenchStoreWriter&) = delete;

    /// The database file path of the store.
    const std::string& path() const;

    /// Queues a job; returns at once. Dropped once the writer is closed.
    void enqueue(Job job);

    /// Queues `job` and hands its result to `deliver` on the writer's thread (nothing when it threw), so
    /// the caller can post it to the GUI thread (WorkbenchTasks::deliverer).
    template <typename Result>
    void request(std::function<Result(LocalSQLiteStore&)> job, std::function<void(std::optional<Result>)> deliver) {
        enqueue([job = std::move(job), deliver = std::move(deliver)](LocalSQLiteStore& store) {
            std::optional<Result> result;
            try {
                result.emplace(job(store));
            } catch (...) {
                // The caller learns of the failure by the absent result.
            }
            deliver(std::move(result));
        });
    }

    /// Queues `job` behind every queued one and waits for its result (nothing when it threw, or when the
    /// writer is closed): for what the caller must have before it goes on, such as the restore's reads,
    /// which so never overtake a write queued before them. Never call it from a job.
    template <typename Result>
    std::optional<Result> await(const std::function<Result(LocalSQLiteStore&)>& job) {
        std::optional<Result> result;
        enqueue([&](LocalSQLiteStore& store) {
            try {
                result.emplace(job(store));
            } catch (...) {
                // The caller learns of the failure by the absent result.
            }
        });
        flush();
        return result;
    }

    /// Waits until every job queued before this call has run. Never call it from a job.
    void flush();
    /// Runs every queued job, then ends the thread; later jobs are dropped. The store is released when
    /// the writer is destroyed.
    void close();

    /// Jobs queued and not yet finished.
    std::size_t pendingCount() const;

private:
    void run();

    std::shared_ptr<LocalSQLiteStore> m_store;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_progress;
    std::deque<Job> m_jobs;
    std::uint64_t m_queued = 0;
    std::uint64_t m_finished = 0;
    bool m_closing = false;
    std::thread m_thread;
};

}  // namespace tolvarine
