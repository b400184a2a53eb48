// Hands a session's events to its consumer in batches, waiting when the consumer falls behind.
#pragma once

#include "agentsession/AgentSessionCancelled.hpp"
#include "foundation/EventStream.hpp"

#include <cstddef>
#include <stop_token>
#include <utility>
#include <vector>

namespace tolvarine {

/// Events are queued and handed over together: at `flush` (which the conversation calls whenever no
/// further line of the agent is already at hand, so nothing is held back while the agent is quiet) or
/// when the queue is long. Handing over waits while the consumer's stream is full; a consumer that went
/// away, or a stop request, ends the session quietly (AgentSessionCancelled).
template <class Event>
class SessionEventWriter {
public:
    static constexpr std::size_t queueLimit = 256;

    SessionEventWriter(typename EventStream<Event>::Continuation continuation, std::stop_token stop)
        : m_continuation(std::move(continuation)), m_stop(std::move(stop)) {}

    void yield(Event event) {
        m_queue.push_back(std::move(event));
        if (m_queue.size() >= queueLimit) flush();
    }

    void flush() {
        if (m_queue.empty()) {
            if (m_continuation.isTerminated() || m_stop.stop_requested()) throw AgentSessionCancelled{};
            return;
        }
        if (!m_continuation.yieldAll(std::move(m_queue), m_stop)) throw AgentSessionCancelled{};
        m_queue.clear();
    }

    /// Hands over what is queued, if anyone still listens; never throws.
    void flushIfListened() noexcept {
        try {
            flush();
        } catch (...) {
            m_queue.clear();
        }
    }

private:
    typename EventStream<Event>::Continuation m_continuation;
    std::stop_token m_stop;
    std::vector<Event> m_queue;
};

}  // namespace tolvarine
