// The task registry of the state hub: every worker thread the hub starts, the generation of the
// workspace they were started in, the busy claims of running operations, and the stop sources of
// long-lived work, so that a project switch or the window's close can stop all of it.
#pragma once

#include "foundation/FileDescriptor.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace tolvarine {

/// Lives on the GUI thread, and only its own workers and the threads it hands a deliverer to call into
/// it from elsewhere; those must end before it is destroyed (its destructor stops and joins its own).
///
/// Results reach the GUI thread through a mailbox of the registry's own: a locked queue and an event
/// descriptor that the GUI thread's event loop watches. Other threads never post into Qt, so every hand-over
/// is one that the thread sanitizer sees.
///
/// A piece of work captures the workspace generation when it starts. Its result comes back to the GUI
/// thread by a queued call that is dropped when the generation has moved on (a project switch advances
/// it) or the registry is gone, so a late result never lands in another project.
class WorkbenchTasks final : public QObject {
    Q_OBJECT

public:
    using Generation = std::uint64_t;

    explicit WorkbenchTasks(QObject* parent = nullptr);
    /// Stops every worker and waits for them; their results are dropped.
    ~WorkbenchTasks() override;

    // ---- workspace generation ----

    Generation generation() const { return m_generation; }
    /// A new workspace: results of work started before are dropped from now on.
    void advanceGeneration() { ++m_generation; }

    // ---- busy claims: the hub is busy while any claim is held ----

    bool isBusy() const { return !m_claims.empty(); }
    bool isClaimed(std::string_view claim) const { return m_claims.find(std::string(claim)) != m_claims.end(); }
    /// Takes the claim; false (and nothing changes) when it is already held.
    bool claim(const std::string& claim);
    /// Releases this claim only; nothing when it is not held.
    void release(const std::string& claim);
    const std::set<std::string>& claims() const { return m_claims; }

    // ---- work ----

    /// Runs `work` on a new worker thread owned here, with a stop token that `cancelAll` stops, then
    /// `apply` with its result on the GUI thread, unless the generation changed meanwhile. Work that
    /// throws gives no result: `apply` is not called, and `failed`, when given, is called instead (on the
    /// GUI thread, under the same rule), so that what the operation marked as under way is settled however
    /// its work ends. Returns at once.
    template <typename Result>
    void start(std::function<Result(std::stop_token)> work, std::function<void(Result)> apply,
               std::function<void()> failed = {}) {
        auto deliver = deliverer<Result>(std::move(apply));
        std::function<void(bool)> deliverFailure;
        if (failed) deliverFailure = deliverer<bool>([failed = std::move(failed)](bool) { failed(); });
        launch([work = std::move(work), deliver = std::move(deliver),
                deliverFailure = std::move(deliverFailure)](std::stop_token stop) {
            std::optional<Result> result;
            try {
                result.emplace(work(stop));
            } catch (...) {
                // The operation's own records carry its failures; an escaped error has nothing to apply.
            }
            if (result) {
                deliver(std::move(*result));
            } else if (deliverFailure) {
                deliverFailure(true);
            }
        });
    }

    /// A function that hands its argument to `apply` on the GUI thread, dropped when the generation has
    /// changed since this call. Callable from any thread while the registry lives: from its workers, the
    /// store writer, or a runner's thread that is joined before the registry is destroyed.
    template <typename Result>
    std::function<void(Result)> deliverer(std::function<void(Result)> apply) {
        const auto generation = m_generation;
        return [this, generation, apply = std::move(apply)](Result result) {
            post([this, generation, apply, result = std::move(result)]() mutable {
                if (generation == m_generation) apply(std::move(result));
            });
        };
    }

    /// Stops `source` at the next `cancelAll` (a live turn, a persistent session).
    void stopOnCancel(std::stop_source source);

    /// Stops every worker's token and every registered stop source, without waiting.
    void cancelAll();
    /// Waits for every worker to end.
    void join();
    /// Workers started and not yet joined.
    std::size_t workerCount() const { return m_workers.size(); }

signals:
    void busyChanged(bool isBusy);

private:
    struct Worker {
        std::uint64_t id = 0;
        std::jthread thread;
    };

    void launch(std::function<void(std::stop_token)> body);
    /// Queues `call` to the GUI thread; callable from any thread.
    void post(std::function<void()> call);
    /// Runs what was posted, in order (GUI thread).
    void deliverPosted();
    void finished(std::uint64_t workerID);

    Generation m_generation = 1;
    std::set<std::string> m_claims;
    std::list<Worker> m_workers;
    std::uint64_t m_nextWorkerID = 1;
    std::vector<std::stop_source> m_stopSources;

    FileDescriptor m_wakeup;
    std::unique_ptr<QSocketNotifier> m_wakeupNotifier;
    std::mutex m_mailboxMutex;
    std::vector<std::function<void()>> m_mailbox;
};

}  // namespace tolvarine
