// A stream of values from one producer thread to one consumer, ending exactly once: normally, with an
// error, or because the consumer went away. It may be bounded, so a producer that outruns its consumer
// waits (or is told to) instead of growing memory without limit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace tolvarine {

/// The consumer reads with `next`, which returns the values in order, then nothing at a normal end, or
/// throws the error the stream ended with (once, after every buffered value was read). Destroying the
/// consumer's end, or `cancel`, abandons the stream: buffered values are dropped and later yields
/// refused. Whichever end comes first, the termination action runs exactly once, outside every lock.
///
/// A bounded stream has a capacity in units of the weight function (one per value without one). The
/// waiting yields hold the producer while the buffer is at capacity; `offer` never waits but says when
/// the buffer is full, and `onRoom` tells the producer when the consumer has taken the buffer. A single
/// value is always accepted into an empty buffer, whatever its weight. The consumer takes every buffered
/// value at once, so a stream holds at most twice its capacity (plus the last value accepted).
template <class T>
class EventStream {
public:
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;  // The consumer waits for values or the end.
        std::condition_variable_any room;     // A producer waits for room.
        std::deque<T> buffer;                 // Filled by the producer; `weight` counts it against the capacity.
        std::deque<T> taken;                  // Taken by the consumer as a whole and handed out one by one.
        std::size_t weight = 0;
        std::size_t capacity = unbounded;
        std::function<std::size_t(const T&)> weigh;
        bool ended = false;  // No value is accepted any more.
        std::exception_ptr error;
        std::function<void()> onTermination;
        bool terminationRan = false;
        std::function<void()> onRoom;
        bool roomWanted = false;

        std::size_t weightOf(const T& value) const { return weigh ? weigh(value) : 1; }
        bool full() const { return weight >= capacity && !buffer.empty(); }

        // Takes the termination action for running outside the lock, once.
        std::function<void()> takeTermination() {
            if (terminationRan) return {};
            terminationRan = true;
            return std::exchange(onTermination, {});
        }

        // Appends with the lock held; wakes a waiting reader after the lock is released.
        void append(std::unique_lock<std::mutex>& lock, std::vector<T>&& values) {
            const bool wasEmpty = buffer.empty();
            for (auto& value : values) {
                weight += weightOf(value);
                buffer.push_back(std::move(value));
            }
            values.clear();
            lock.unlock();
            if (wasEmpty) changed.notify_all();
        }
    };

public:
    enum class Admission {
        open,   // Accepted; there is room for more.
        full,   // Accepted, but the buffer is at capacity: wait for the room action before offering more.
        ended,  // The stream is over; nothing was accepted.
    };

    class Continuation {
    public:
        Continuation() = default;

        /// Appends without waiting, even beyond the capacity. False, and the value is dropped, once the
        /// stream is over.
        bool yield(T value) const {
            std::vector<T> values;
            values.push_back(std::move(value));
            return offer(std::move(values)) != Admission::ended;
        }

        /// Appends every value at once without waiting, waking a waiting reader once rather than per
        /// value. False, and the values are dropped, once the stream is over.
        bool yieldAll(std::vector<T>&& values) const { return offer(std::move(values)) != Admission::ended; }

        /// Waits while the buffer is at capacity, then appends every value. False, and the values are
        /// dropped, once the stream is over or `stop` is requested.
        bool yieldAll(std::vector<T>&& values, std::stop_token stop) const {
            if (values.empty()) return !isTerminated() && !stop.stop_requested();
            std::unique_lock lock(m_state->mutex);
            m_state->room.wait(lock, stop, [&] { return m_state->ended || !m_state->full(); });
            if (m_state->ended || stop.stop_requested()) return false;
            m_state->append(lock, std::move(values));
            return true;
        }

        /// Appends every value without waiting and says whether the producer should hold off (see
        /// Admission). After `full`, the room action runs once the consumer has taken the buffer.
        Admission offer(std::vector<T>&& values) const {
            std::unique_lock lock(m_state->mutex);
            if (m_state->ended) return Admission::ended;
            if (values.empty()) return m_state->full() ? Admission::full : Admission::open;
            m_state->append(lock, std::move(values));
            lock.lock();
            if (!m_state->full()) return Admission::open;
            m_state->roomWanted = true;
            return Admission::full;
        }

        /// The action run (on the consumer's thread, outside every lock) when the consumer takes the
        /// buffer after an `offer` found it full. It must not call into the stream.
        void onRoom(std::function<void()> action) const {
            std::lock_guard lock(m_state->mutex);
            m_state->onRoom = std::move(action);
        }

        /// Ends the stream, normally when `error` is null. Later calls do nothing.
        void finish(std::exception_ptr error = nullptr) const {
            std::unique_lock lock(m_state->mutex);
            if (m_state->ended) return;
            m_state->ended = true;
            m_state->error = std::move(error);
            auto action = m_state->takeTermination();
            lock.unlock();
            m_state->changed.notify_all();
            m_state->room.notify_all();
            if (action) action();
        }

        /// Runs `action` once when the stream ends for any reason; at once when it already ended.
        void onTermination(std::function<void()> action) const {
            std::unique_lock lock(m_state->mutex);
            if (m_state->terminationRan) {
                lock.unlock();
                action();
                return;
            }
            m_state->onTermination = std::move(action);
        }

        /// True once the stream ended, by either side.
        bool isTerminated() const {
            std::lock_guard lock(m_state->mutex);
            return m_state->ended;
        }

    private:
        friend class EventStream;
        explicit Continuation(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    /// An unbounded stream, or one bounded to `capacity` units of `weigh` (one unit per value when no
    /// weight function is given).
    static std::pair<EventStream, Continuation> make(std::size_t capacity = unbounded,
                                                     std::function<std::size_t(const T&)> weigh = {}) {
        auto state = std::make_shared<State>();
        state->capacity = capacity;
        state->weigh = std::move(weigh);
        return {EventStream(state), Continuation(state)};
    }

    /// A stream that holds `values` and then ends as `error` says.
    static EventStream finished(std::vector<T> values, std::exception_ptr error = nullptr) {
        auto [stream, continuation] = make();
        continuation.yieldAll(std::move(values));
        continuation.finish(std::move(error));
        return std::move(stream);
    }

    EventStream(EventStream&& other) noexcept = default;
    EventStream& operator=(EventStream&& other) noexcept {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;
    ~EventStream() { cancel(); }

    /// Blocks for the next value; nothing at a normal end. Throws the stream's error.
    std::optional<T> next() { return next(std::stop_token()); }

    /// As `next`, but returns nothing as soon as `stop` is requested.
    std::optional<T> next(std::stop_token stop) {
        if (!m_state) return std::nullopt;
        std::unique_lock lock(m_state->mutex);
        if (m_state->taken.empty()) {
            m_state->changed.wait(lock, stop, [&] { return !m_state->buffer.empty() || m_state->ended; });
            if (m_state->buffer.empty()) {
                if (m_state->ended && m_state->error) std::rethrow_exception(std::exchange(m_state->error, nullptr));
                return std::nullopt;
            }
            // Everything buffered is taken at once: a producer waiting for room gets all of it back, and
            // the producer and consumer meet once per batch rather than once per value.
            std::swap(m_state->taken, m_state->buffer);
            m_state->weight = 0;
            std::function<void()> roomAction;
            if (std::exchange(m_state->roomWanted, false)) roomAction = m_state->onRoom;
            T value = popTaken();
            lock.unlock();
            m_state->room.notify_all();
            if (roomAction) roomAction();
            return value;
        }
        return popTaken();
    }

    /// Values that `next` would return now without waiting.
    std::size_t bufferedCount() const {
        if (!m_state) return 0;
        std::lock_guard lock(m_state->mutex);
        return m_state->taken.size() + m_state->buffer.size();
    }

    /// The consumer abandons the stream. Does nothing once it ended and was read to its end.
    void cancel() {
        if (!m_state) return;
        std::unique_lock lock(m_state->mutex);
        m_state->ended = true;
        m_state->buffer.clear();
        m_state->taken.clear();
        m_state->weight = 0;
        m_state->error = nullptr;
        auto action = m_state->takeTermination();
        lock.unlock();
        m_state->changed.notify_all();
        m_state->room.notify_all();
        if (action) action();
    }

private:
    explicit EventStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    T popTaken() {
        T value = std::move(m_state->taken.front());
        m_state->taken.pop_front();
        return value;
    }

    std::shared_ptr<State> m_state;
};

}  // namespace tolvarine
