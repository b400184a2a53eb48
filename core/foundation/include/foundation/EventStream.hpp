// An unbounded stream of values from one producer thread to one consumer, ending exactly once: normally,
// with an error, or because the consumer went away.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace tolvarine {

/// The producer never waits for the consumer and nothing is dropped while the stream is open. The
/// consumer reads with `next`, which returns the values in order, then nothing at a normal end, or
/// throws the error the stream ended with (once, after every buffered value was read). Destroying the
/// consumer's end, or `cancel`, abandons the stream: buffered values are dropped and later yields refused.
/// Whichever end comes first, the termination action runs exactly once, outside every lock.
template <class T>
class EventStream {
    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::deque<T> buffer;
        bool ended = false;  // No value is accepted any more.
        std::exception_ptr error;
        std::function<void()> onTermination;
        bool terminationRan = false;

        // Takes the termination action for running outside the lock, once.
        std::function<void()> takeTermination(std::unique_lock<std::mutex>&) {
            if (terminationRan) return {};
            terminationRan = true;
            return std::exchange(onTermination, {});
        }
    };

public:
    class Continuation {
    public:
        Continuation() = default;

        /// False, and the value is dropped, once the stream is over.
        bool yield(T value) const {
            std::unique_lock lock(m_state->mutex);
            if (m_state->ended) return false;
            const bool wasEmpty = m_state->buffer.empty();
            m_state->buffer.push_back(std::move(value));
            lock.unlock();
            if (wasEmpty) m_state->changed.notify_all();
            return true;
        }

        /// Appends every value at once, waking a waiting reader once rather than per value. False, and
        /// the values are dropped, once the stream is over.
        bool yieldAll(std::vector<T>&& values) const {
            if (values.empty()) return !isTerminated();
            std::unique_lock lock(m_state->mutex);
            if (m_state->ended) return false;
            const bool wasEmpty = m_state->buffer.empty();
            for (auto& value : values) m_state->buffer.push_back(std::move(value));
            lock.unlock();
            values.clear();
            if (wasEmpty) m_state->changed.notify_all();
            return true;
        }

        /// Ends the stream, normally when `error` is null. Later calls do nothing.
        void finish(std::exception_ptr error = nullptr) const {
            std::unique_lock lock(m_state->mutex);
            if (m_state->ended) return;
            m_state->ended = true;
            m_state->error = std::move(error);
            auto action = m_state->takeTermination(lock);
            lock.unlock();
            m_state->changed.notify_all();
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

    static std::pair<EventStream, Continuation> make() {
        auto state = std::make_shared<State>();
        return {EventStream(state), Continuation(state)};
    }

    /// A stream that holds `values` and then ends as `error` says.
    static EventStream finished(std::vector<T> values, std::exception_ptr error = nullptr) {
        auto [stream, continuation] = make();
        for (auto& value : values) continuation.yield(std::move(value));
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
        m_state->changed.wait(lock, stop, [&] { return !m_state->buffer.empty() || m_state->ended; });
        if (!m_state->buffer.empty()) {
            T value = std::move(m_state->buffer.front());
            m_state->buffer.pop_front();
            return value;
        }
        if (m_state->ended && m_state->error) std::rethrow_exception(std::exchange(m_state->error, nullptr));
        return std::nullopt;
    }

    /// Values that `next` would return now without waiting.
    std::size_t bufferedCount() const {
        if (!m_state) return 0;
        std::lock_guard lock(m_state->mutex);
        return m_state->buffer.size();
    }

    /// The consumer abandons the stream. Does nothing once it ended and was read to its end.
    void cancel() {
        if (!m_state) return;
        std::unique_lock lock(m_state->mutex);
        m_state->ended = true;
        m_state->buffer.clear();
        m_state->error = nullptr;
        auto action = m_state->takeTermination(lock);
        lock.unlock();
        m_state->changed.notify_all();
        if (action) action();
    }

private:
    explicit EventStream(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

}  // namespace tolvarine
