// One live agent turn of the state hub: a worker of the hub's task registry reads the runner's event
// stream and hands the events to the GUI thread in batches, one queued call at a time; the turn owns the
// stop of that worker and the timer that saves what the folding left unsaved.
#pragma once

#include "foundation/EventStream.hpp"
#include "state/WorkbenchTasks.hpp"
#include "state/WorkbenchViewModel.hpp"

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {

/// What the worker and the GUI thread share: the turn's own stop, and whether a batch is on its way.
class LiveTurnFeed {
public:
    /// Stops the turn: the worker folds no further event in (it still reads the stream to its end, which the
    /// runner's cancel brings), and stops waiting for the GUI thread.
    void stop();
    bool stopped() const { return m_stop.stop_requested(); }
    /// The turn's stop, for a holder that stops it from outside (a persistent session's task entry).
    std::stop_source source() const { return m_stop; }

    /// Worker: waits until the GUI thread took the batch handed over last, then marks the next one as on its
    /// way. False, and nothing is marked, when the turn or the worker was stopped first.
    bool awaitRoom(std::stop_token workerStop);
    /// GUI thread: the batch on its way was taken (folded or dropped).
    void taken();

private:
    std::stop_source m_stop;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_batchOut = false;
    /// A stop requested through `source` wakes the waiting worker too.
    std::stop_callback<std::function<void()>> m_wake{m_stop.get_token(), [this] { wake(); }};

    void wake();
};

/// Lives on the GUI thread, held by the controller as the handle of its turn (`appServerTask`,
/// `claudeCodeSessionTask`); the worker holds only the feed and a weak reference, so the turn is never
/// destroyed off the GUI thread. It holds the hub through a QPointer and stops folding, flushing and ending
/// once the hub is gone or the turn was abandoned. The end of the stream is posted by the same worker after
/// its last batch, so it comes after every event; it is dropped, like the batches, once the hub's
/// generation moved on (a project switch).
class LiveAgentTurn final : public std::enable_shared_from_this<LiveAgentTurn> {
public:
    /// How the stream ended: normally, or with the description of the error it threw.
    struct End {
        std::optional<std::string> error;
    };

    /// What a turn calls on the GUI thread: a batch of events, in order; the end, after the last batch;
    /// and the saves of what the folding marked dirty.
    template <class Event>
    struct Handlers {
        std::function<void(std::vector<Event>&)> fold;
        std::function<void(const End&)> finish;
        std::function<void()> flush;
    };

    /// Events of one batch at most: a batch is folded in one step of the GUI thread.
    static constexpr std::size_t maximumBatchEvents = 512;
    /// What the folding marks dirty is saved at most this often while the turn runs, and at its end.
    static constexpr std::chrono::milliseconds flushInterval{250};

    LiveAgentTurn(const LiveAgentTurn&) = delete;
    LiveAgentTurn& operator=(const LiveAgentTurn&) = delete;
    ~LiveAgentTurn();

    /// Starts the worker that reads `stream` (the runner's, which owns the agent's process group).
    template <class Event>
    static std::shared_ptr<LiveAgentTurn> start(WorkbenchViewModel& hub, EventStream<Event> stream,
                                                Handlers<Event> handlers);

    /// Starts the worker, which asks `makeStream` for the runner's stream first (the agent's program starts
    /// there, off the GUI thread), then reads it. A maker that throws ends the turn with its error. A turn
    /// stopped (cancelled, abandoned, its worker stopped) by the time the stream is made abandons it, which
    /// ends the agent's process group; so a caller that also cancels the runner stops the turn first: a stream
    /// made after the turn's stop is abandoned, and one made before it is there for the runner's cancel.
    template <class Event>
    static std::shared_ptr<LiveAgentTurn> start(WorkbenchViewModel& hub, std::function<EventStream<Event>()> makeStream,
                                                Handlers<Event> handlers);

    /// The user's cancel: no further event is folded; the end comes back as any end does, once the
    /// runner (which the caller cancels) ended the stream.
    void cancel() { m_feed->stop(); }
    bool isCancelled() const { return m_feed->stopped(); }
    /// The stop of `cancel`, to be held elsewhere.
    std::stop_source stopSource() const { return m_feed->source(); }

    /// The turn is left behind (a project switch, the hub's close): nothing of it is folded, saved or ended
    /// any more.
    void abandon();

    /// The folding left something unsaved: it is saved within `flushInterval` (the turn's end saves it
    /// anyway).
    void markDirty();

private:
    explicit LiveAgentTurn(WorkbenchViewModel& hub);

    /// Whether the turn still acts: not abandoned, and the hub is there.
    bool isLive() const { return !m_abandoned && !m_hub.isNull(); }
    void finishWith(const End& end, const std::function<void(const End&)>& finish);

    /// Both starts: `madeByTheWorker` when the worker's stream may be made after the turn was stopped.
    template <class Event>
    static std::shared_ptr<LiveAgentTurn> launch(WorkbenchViewModel& hub,
                                                 std::function<EventStream<Event>()> makeStream,
                                                 Handlers<Event> handlers, bool madeByTheWorker);

    /// Worker: reads the stream to its end, handing batches over through `deliver`.
    template <class Event>
    static End readStream(EventStream<Event>& stream, LiveTurnFeed& feed,
                          const std::function<void(std::vector<Event>)>& deliver, std::stop_token workerStop);

    QPointer<WorkbenchViewModel> m_hub;
    std::shared_ptr<LiveTurnFeed> m_feed = std::make_shared<LiveTurnFeed>();
    QTimer m_flushTimer;
    std::function<void()> m_flush;
    bool m_abandoned = false;
    bool m_finished = false;
};

template <class Event>
std::shared_ptr<LiveAgentTurn> LiveAgentTurn::start(WorkbenchViewModel& hub, EventStream<Event> stream,
                                                    Handlers<Event> handlers) {
    // The stream is not copyable, and the maker is a copyable function. Made before the turn, it was there for
    // every cancel of its runner: it is read to its end, whatever stopped the turn.
    auto made = std::make_shared<EventStream<Event>>(std::move(stream));
    return launch<Event>(
        hub, [made] { return std::move(*made); }, std::move(handlers), false);
}

template <class Event>
std::shared_ptr<LiveAgentTurn> LiveAgentTurn::start(WorkbenchViewModel& hub,
                                                    std::function<EventStream<Event>()> makeStream,
                                                    Handlers<Event> handlers) {
    return launch<Event>(hub, std::move(makeStream), std::move(handlers), true);
}

template <class Event>
std::shared_ptr<LiveAgentTurn> LiveAgentTurn::launch(WorkbenchViewModel& hub,
                                                     std::function<EventStream<Event>()> makeStream,
                                                     Handlers<Event> handlers, bool madeByTheWorker) {
    auto turn = std::shared_ptr<LiveAgentTurn>(new LiveAgentTurn(hub));
    turn->m_flush = std::move(handlers.flush);
    const std::weak_ptr<LiveAgentTurn> weak = turn;
    auto feed = turn->m_feed;

    auto deliver = hub.tasks().deliverer<std::vector<Event>>(
        [weak, feed, fold = std::move(handlers.fold)](std::vector<Event> batch) {
            const auto self = weak.lock();
            // A cancelled turn drops what arrives; a left one folds nothing at all.
            if (self && self->isLive() && !self->isCancelled()) fold(batch);
            feed->taken();
        });
    hub.tasks().start<End>(
        [makeStream = std::move(makeStream), feed, deliver = std::move(deliver),
         madeByTheWorker](std::stop_token workerStop) {
            std::optional<EventStream<Event>> stream;
            try {
                stream.emplace(makeStream());
            } catch (const std::exception& error) {
                return End{error.what()};
            } catch (...) {
                return End{"The agent could not be started."};
            }
            // Stopped while the agent started: its runner's cancel may have come before there was anything to
            // cancel, so the stream is given up here, which ends the agent.
            if (madeByTheWorker && (feed->stopped() || workerStop.stop_requested())) {
                stream->cancel();
                return End{};
            }
            return readStream(*stream, *feed, deliver, std::move(workerStop));
        },
        [weak, finish = std::move(handlers.finish)](End end) {
            // Kept alive here until the end returns, also when the end clears the controller's handle.
            if (const auto self = weak.lock()) self->finishWith(end, finish);
        });
    return turn;
}

template <class Event>
LiveAgentTurn::End LiveAgentTurn::readStream(EventStream<Event>& stream, LiveTurnFeed& feed,
                                             const std::function<void(std::vector<Event>)>& deliver,
                                             std::stop_token workerStop) {
    End end;
    bool ended = false;
    std::vector<Event> batch;
    // The next event into the batch (none once the turn is stopped); the end, also of the hub's close.
    const auto take = [&] {
        try {
            auto event = stream.next(workerStop);
            if (!event) {
                ended = true;
            } else if (!feed.stopped()) {
                batch.push_back(std::move(*event));
            }
        } catch (const std::exception& error) {
            end.error = error.what();
            ended = true;
        } catch (...) {
            end.error = "The agent's event stream failed.";
            ended = true;
        }
    };
    const auto takeWhatIsAtHand = [&] {
        while (!ended && batch.size() < maximumBatchEvents && stream.bufferedCount() > 0) take();
    };
    while (!ended) {
        take();
        takeWhatIsAtHand();
        if (batch.empty()) continue;
        // One batch on its way at a time: the GUI thread folds one a turn of its event loop, and an agent
        // that outruns it waits in the runner's bounded stream meanwhile.
        if (!feed.awaitRoom(workerStop)) {
            batch.clear();
            continue;
        }
        takeWhatIsAtHand();
        deliver(std::exchange(batch, {}));
    }
    return end;
}

}  // namespace tolvarine
