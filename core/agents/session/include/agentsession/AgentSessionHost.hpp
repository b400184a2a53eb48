// What every agent runner shares: one active session at a time, each on a thread the runner owns, with
// an event stream that ends exactly once and a child that is stopped whenever the session ends.
#pragma once

#include "agentsession/AgentSessionCancelled.hpp"
#include "agentsession/SessionEventWriter.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/EventStream.hpp"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace tolvarine {

/// `Controller` is the runtime's process controller: it has `terminate()`, which may be called any
/// number of times from any thread.
///
/// Starting a session makes its controller the active one and terminates the previous one at once,
/// before the new child exists. The session's conversation runs on a thread of its own; its stream ends
/// exactly once: normally when the conversation returns or throws AgentSessionCancelled, with the error
/// it throws otherwise. When the stream ends for any reason (the consumer dropping it included), the
/// session is stopped and its controller terminated. Destroying the host stops every session and joins
/// its thread; the consumers' streams then end normally.
template <class Controller, class Event>
class AgentSessionHost {
public:
    /// The conversation: reads the agent through the controller and yields events through the writer.
    using Conversation = std::function<void(Controller&, SessionEventWriter<Event>&, std::stop_token)>;
    /// Bytes an event stands for while it waits for the consumer.
    using Weight = std::function<std::size_t(const Event&)>;

    /// Events that may wait for a slow consumer before the session waits for it, in units of the weight.
    static constexpr std::size_t bufferedEventLimit = 1024 * 1024;

    AgentSessionHost() = default;
    AgentSessionHost(const AgentSessionHost&) = delete;
    AgentSessionHost& operator=(const AgentSessionHost&) = delete;

    ~AgentSessionHost() {
        std::list<std::unique_ptr<Session>> sessions;
        std::shared_ptr<Controller> active;
        {
            std::lock_guard lock(m_mutex);
            sessions = std::move(m_sessions);
            active = m_active;
        }
        // Every earlier session's controller was terminated when the next one started.
        if (active) active->terminate();
        for (auto& session : sessions) session->stop.request_stop();
        // Joined as they are destroyed.
        sessions.clear();
    }

    EventStream<Event> start(std::shared_ptr<Controller> controller, Conversation conversation, Weight weigh) {
        auto [stream, continuation] = EventStream<Event>::make(bufferedEventLimit, std::move(weigh));
        auto session = std::make_unique<Session>();
        std::shared_ptr<Controller> previous;
        std::list<std::unique_ptr<Session>> finished;
        {
            std::lock_guard lock(m_mutex);
            previous = std::exchange(m_active, controller);
            // Sessions whose thread has returned are joined here, so a long-lived runner keeps none.
            for (auto it = m_sessions.begin(); it != m_sessions.end();) {
                auto current = it++;
                if ((*current)->done.load()) finished.splice(finished.end(), m_sessions, current);
            }
        }
        finished.clear();
        if (previous) previous->terminate();

        // Runs when the stream ends for any reason, the consumer dropping it included.
        continuation.onTermination([stop = session->stop, controller]() mutable {
            stop.request_stop();
            controller->terminate();
        });
        Session& running = *session;
        try {
            running.thread = std::jthread(
                [this, &running, controller, conversation = std::move(conversation), continuation]() mutable {
                    run(running, std::move(controller), std::move(conversation), std::move(continuation));
                });
        } catch (...) {
            continuation.finish(std::current_exception());
            std::lock_guard lock(m_mutex);
            if (m_active == controller) m_active.reset();
            return std::move(stream);
        }
        std::lock_guard lock(m_mutex);
        m_sessions.push_back(std::move(session));
        return std::move(stream);
    }

    /// Terminates the active session's controller; its stream ends when the conversation notices.
    void cancel() {
        std::shared_ptr<Controller> active;
        {
            std::lock_guard lock(m_mutex);
            active = m_active;
        }
        if (active) active->terminate();
    }

private:
    struct Session {
        std::stop_source stop;
        std::atomic<bool> done{false};
        std::jthread thread;  // Last: joined before the rest goes.
    };

    void run(Session& session, std::shared_ptr<Controller> controller, Conversation conversation,
             typename EventStream<Event>::Continuation continuation) {
        std::exception_ptr error;
        {
            SessionEventWriter<Event> writer(continuation, session.stop.get_token());
            try {
                conversation(*controller, writer, session.stop.get_token());
            } catch (const AgentSessionCancelled&) {
                // The stream ends normally, without a further event.
            } catch (...) {
                error = std::current_exception();
            }
            writer.flushIfListened();
        }
        // Everything is tidied before the end is reported, so a consumer that acts on the end finds no
        // child of this session signalled late.
        controller->terminate();
        {
            std::lock_guard lock(m_mutex);
            // A newer session's controller stays in place.
            if (m_active == controller) m_active.reset();
        }
        controller.reset();
        conversation = nullptr;
        releaseThreadCryptoState();
        continuation.finish(std::move(error));
        session.done.store(true);
    }

    std::mutex m_mutex;
    std::shared_ptr<Controller> m_active;
    std::list<std::unique_ptr<Session>> m_sessions;
};

}  // namespace tolvarine
