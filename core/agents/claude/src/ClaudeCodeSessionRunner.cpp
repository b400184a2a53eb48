/*
 * Runs turns of Claude Code and streams what each one reports as session events. stream() gives
 * the host a controller and a function that builds a Turn; the Turn plans the command, starts the
 * process, parses its lines and writes the events for the consumer. A turn ends with a completed
 * or failed event, or with an exception, which is AgentSessionCancelled when it was stopped. The
 * adapter, the clock and the host sit in one shared part that running turns refer to.
 */
#include "claude/ClaudeCodeSessionRunner.hpp"

#include "agentsession/AgentSessionHost.hpp"
#include "agentsession/StderrTail.hpp"
#include "claude/ClaudeCodeSessionProcessController.hpp"
#include "claude/ClaudeCodeStreamParser.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "foundation/Uuid.hpp"

#include <stop_token>

namespace tolvarine {

struct ClaudeCodeSessionRunnerShared {
    ClaudeCodeSessionRunnerShared(ClaudeCodeAdapter givenAdapter, std::shared_ptr<const Clock> givenClock)
        : adapter(std::move(givenAdapter)), clock(std::move(givenClock)) {}

    const ClaudeCodeAdapter adapter;
    const std::shared_ptr<const Clock> clock;
    // Declared last so that it is destroyed first: its turns are joined while the adapter and the
    // clock they use still exist.
    AgentSessionHost<ClaudeCodeSessionProcessController, ClaudeCodeSessionEvent> host;
};

namespace {

using Kind = ClaudeCodeSessionEventKind;

// What an event stands for while it waits for a slow consumer.
std::size_t eventWeight(const ClaudeCodeSessionEvent& event) {
    return sizeof(ClaudeCodeSessionEvent) + event.text.size();
}

// One turn, on its own thread.
class Turn {
public:
    Turn(const ClaudeCodeSessionRunnerShared& shared, const ClaudeCodeSessionRequest& request,
         ClaudeCodeSessionProcessController& controller, SessionEventWriter<ClaudeCodeSessionEvent>& events,
         std::stop_token stop)
        : m_shared(shared), m_request(request), m_controller(controller), m_events(events), m_stop(std::move(stop)) {}

    void run() {
        // The plan is kept as a member because the runner's own events take their session ID from
        // it, and so it must be made before the first of them.
        m_plan = m_shared.adapter.streamPlan(m_request.prompt, m_request.cwd, m_request.model, m_request.permissionMode,
                                             m_request.resumeSessionID, Uuid::random());
        auto lines =
            m_controller.start(m_plan.executable, m_plan.arguments, m_plan.workingDirectory, m_plan.standardInput);
        if (!lines) throw AgentSessionCancelled{};  // Stopped before or while the prompt was given.
        yield(runnerEvent(Kind::processStarted));

        while (true) {
            if (m_stop.stop_requested()) throw AgentSessionCancelled{};
            // Events wait for the consumer only while more lines are already at hand, so none is held
            // back while the program is quiet.
            if (!lines->hasBuffered()) m_events.flush();
            std::optional<std::string_view> line;
            try {
                line = lines->next(m_stop);
            } catch (const TolvarineError& error) {
                // An over-long line: the output cannot be read on.
                if (m_controller.terminated()) throw AgentSessionCancelled{};
                yield(runnerEvent(Kind::failed, redactedCut(error.description())));
                return;
            }
            if (!line) break;
            for (auto& event : ClaudeCodeStreamParser::events(*line, *m_shared.clock)) {
                // The result line ends the turn even if more output would follow. Returning here
                // also keeps endOfOutput() from adding a failure after a completed turn.
                const bool terminal = event.kind == Kind::completed || event.kind == Kind::failed;
                yield(std::move(event));
                if (terminal) return;
            }
        }
        endOfOutput();
    }

private:
    // Redaction comes before the cut: a secret cut in two at the limit might no longer be
    // recognized and its first part would stay in the text.
    static std::string redactedCut(std::string_view text) {
        return graphemePrefix(SecretRedactor{}.redact(text).text, ClaudeCodeSessionRunner::eventTextLength);
    }

    // Makes an event that the runner itself reports, as opposed to one parsed from the program's
    // output. It carries the planned session ID, which the program has not necessarily confirmed
    // yet.
    ClaudeCodeSessionEvent runnerEvent(Kind kind, std::string text = {}) const {
        ClaudeCodeSessionEvent made;
        made.kind = kind;
        made.text = std::move(text);
        made.sessionID = m_plan.sessionID;
        made.createdAt = m_shared.clock->now();
        return made;
    }

    void yield(ClaudeCodeSessionEvent event) { m_events.yield(std::move(event)); }

    // The output ended without a result line. After a stop that is expected and counts as a
    // cancellation; otherwise the turn fails, with the last words of the error output as the
    // reason when there are any.
    void endOfOutput() {
        if (m_controller.terminated() || m_stop.stop_requested()) throw AgentSessionCancelled{};
        const auto tail = StderrTail::lastWords(m_controller.stderrTail(), ClaudeCodeSessionRunner::eventTextLength);
        yield(runnerEvent(Kind::failed, tail.empty()
                                            ? std::string("Claude Code exited without a terminal result event.")
                                            : "Claude Code exited without a terminal result event: " + tail));
    }

    const ClaudeCodeSessionRunnerShared& m_shared;
    // Refers to the copy of the request held by the function given to the host, so the caller's
    // own request need not outlive the call to stream().
    const ClaudeCodeSessionRequest& m_request;
    ClaudeCodeSessionProcessController& m_controller;
    SessionEventWriter<ClaudeCodeSessionEvent>& m_events;
    std::stop_token m_stop;
    ClaudeCodeRunPlan m_plan;
};

}  // namespace

ClaudeCodeSessionRunner::ClaudeCodeSessionRunner(ClaudeCodeAdapter adapter, std::shared_ptr<const Clock> clock)
    : m_shared(std::make_shared<ClaudeCodeSessionRunnerShared>(std::move(adapter), std::move(clock))) {}

ClaudeCodeSessionRunner::~ClaudeCodeSessionRunner() = default;

// The reference points into the shared part and must not be kept beyond it.
const ClaudeCodeAdapter& ClaudeCodeSessionRunner::adapter() const {
    return m_shared->adapter;
}

EventStream<ClaudeCodeSessionEvent> ClaudeCodeSessionRunner::stream(const ClaudeCodeSessionRequest& request) {
    // The turn holds the shared part, not the runner: the host joins every turn before it goes.
    return m_shared->host.start(
        ClaudeCodeSessionProcessController::make(),
        [shared = m_shared.get(), request](ClaudeCodeSessionProcessController& controller,
                                           SessionEventWriter<ClaudeCodeSessionEvent>& events, std::stop_token stop) {
            // The Turn lives on the stack of this call, so its references to the controller and
            // the event writer are needed just until run() returns or throws.
            Turn(*shared, request, controller, events, std::move(stop)).run();
        },
        eventWeight);
}

void ClaudeCodeSessionRunner::cancel() {
    m_shared->host.cancel();
}

}  // namespace tolvarine
