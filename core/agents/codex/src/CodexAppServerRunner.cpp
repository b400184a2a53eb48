/*
 * Drives one turn of the Codex app-server over its standard input and output and publishes what
 * happens as a stream of events. The stream overloads fill a SessionParameters and pass it to
 * generalStream, which lets the session host run a Conversation. Its run method sends initialize
 * and then reads lines: the replies with ids 1 and 2 trigger the next request, and notifications
 * become events until turn/completed arrives. fail sends a last event and then throws, while a
 * stop is raised as AgentSessionCancelled with no event.
 */
#include "codex/CodexAppServerRunner.hpp"

#include "agentsession/AgentSessionHost.hpp"
#include "agentsession/StderrTail.hpp"
#include "codex/AppServerDelta.hpp"
#include "codex/AppServerIncomingMessage.hpp"
#include "codex/AppServerLiveMessages.hpp"
#include "codex/AppServerUsageReader.hpp"
#include "codex/CodexAppServerItemParser.hpp"
#include "codex/CodexExecutableResolver.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "governance/SandboxProfileResolver.hpp"

#include <limits>
#include <stop_token>

namespace tolvarine {

// Lives behind a shared_ptr so that generalStream starts sessions on the same host that cancel
// later reaches. Sessions copy the path and the clock pointer out of it instead of holding the
// whole struct.
struct CodexAppServerRunnerShared {
    std::string codexPath;
    std::shared_ptr<const Clock> clock;
    AgentSessionHost<CodexAppServerProcessController, CodexAppServerEvent> host;
};

namespace {

// The three stream overloads are reduced to this one form. typedRequest is set by the
// CodexRunRequest overload alone, and its presence turns on the trace context, the explicit
// sandbox policy of the turn and the tool item events; without it those are left out.
struct SessionParameters {
    std::string prompt;
    std::filesystem::path cwd;
    std::optional<std::string> model;
    std::optional<std::string> resumeThreadID;
    bool persistent = false;
    std::optional<CodexRunRequest> typedRequest;
};

// Reads a string member of an object that may itself be missing.
std::optional<std::string> stringMember(const Json* object, const char* key) {
    return object == nullptr ? std::nullopt : json::stringMember(*object, key);
}

// The turn's own member when the turn object has one, else the one beside it in the params.
const Json* turnOrParamsMember(const Json* turn, const Json& params, const char* key) {
    if (turn != nullptr) {
        if (const Json* own = json::member(*turn, key)) return own;
    }
    return json::member(params, key);
}

// Redaction runs on the full text before the cut. In the other order a secret crossing the limit
// could be left as a fragment the redactor no longer recognises.
std::string redactedCut(std::string_view text, std::size_t length) {
    return graphemePrefix(SecretRedactor{}.redact(text).text, length);
}

// The item a streamed piece belongs to, only ever compared with the item of the piece before: held to a bounded
// length all the same, as every text of the agent is.
std::optional<std::string> itemOf(const AppServerDelta& delta) {
    if (!delta.itemID) return std::nullopt;
    return graphemePrefix(*delta.itemID, CodexAppServerRunner::agentWordLength);
}

// What an event stands for while it waits for a slow consumer.
std::size_t eventWeight(const CodexAppServerEvent& event) {
    return sizeof(CodexAppServerEvent) + event.text.size() + (event.identifier ? event.identifier->size() : 0) +
           (event.itemType ? event.itemType->size() : 0);
}

// The counts of one token-usage breakdown of the agent's own usage notification.
struct UsageTotals {
    std::int64_t input = 0;
    std::int64_t cachedInput = 0;
    std::int64_t output = 0;
    std::int64_t reasoning = 0;

    static std::optional<UsageTotals> read(const Json* breakdown) {
        if (breakdown == nullptr || !breakdown->is_object()) return std::nullopt;
        const auto count = [&](const char* key) {
            const Json* value = json::member(*breakdown, key);
            return value ? json::integer<std::int64_t>(*value, json::Fraction::truncate) : std::nullopt;
        };
        const auto input = count("inputTokens");
        const auto cached = count("cachedInputTokens");
        const auto output = count("outputTokens");
        const auto reasoning = count("reasoningOutputTokens");
        // One known count is enough, and the others then read as 0; none at all means not
        // reported. So {"inputTokens": 50} gives 50, 0, 0, 0.
        if (!input && !cached && !output && !reasoning) return std::nullopt;
        return UsageTotals{input.value_or(0), cached.value_or(0), output.value_or(0), reasoning.value_or(0)};
    }

    // Saturating, so hostile counts never overflow; negative differences become 0 in TokenUsage.
    UsageTotals minus(const UsageTotals& other) const {
        // The bounds are moved by right before comparing, so the test itself cannot overflow. With
        // left at the maximum and right at -1 the result stays at the maximum; a difference below
        // the minimum becomes 0 at once, where TokenUsage would put a negative one anyway.
        const auto difference = [](std::int64_t left, std::int64_t right) {
            if (right < 0 && left > std::numeric_limits<std::int64_t>::max() + right)
                return std::numeric_limits<std::int64_t>::max();
            if (right > 0 && left < std::numeric_limits<std::int64_t>::min() + right) return std::int64_t{0};
            return left - right;
        };
        return {difference(input, other.input), difference(cachedInput, other.cachedInput),
                difference(output, other.output), difference(reasoning, other.reasoning)};
    }
};

// The agent reports usage in "thread/tokenUsage/updated" notifications as running totals of its
// thread. A resumed thread first reports the totals of its earlier turns, so a turn's own usage is its
// latest total less the total its thread had reached before the turn.
class TurnUsageTracker {
public:
    // The baseline moves when a report names a new turn. After a total of 1000 input tokens for
    // turn A, a first report of 1300 for turn B sets the baseline to 1000 and gives B 300; a later
    // 1500 for B leaves the baseline alone and gives 500. A report without a readable total
    // changes nothing.
    void observe(const Json& params) {
        const auto turnID = json::stringMember(params, "turnId");
        const Json* usage = json::objectMember(params, "tokenUsage");
        const auto total = UsageTotals::read(usage ? json::member(*usage, "total") : nullptr);
        if (!total) return;
        if (turnID != m_turnID) {
            m_before = m_latest.value_or(UsageTotals{});
            m_turnID = turnID;
        }
        m_latest = total;
    }

    /// The usage of the turn with this id, when the agent reported any; of the latest reported turn when
    /// the id is not known.
    std::optional<TokenUsage> usageOf(const std::optional<std::string>& turnID) const {
        // A known id that does not match the last reported turn gives nothing, so a turn without a
        // report is not charged with the usage of an earlier one.
        if (!m_latest || (turnID && turnID != m_turnID)) return std::nullopt;
        const auto own = m_latest->minus(m_before);
        return TokenUsage::make(MetricAvailability::providerReported, own.input, own.cachedInput, own.output,
                                own.reasoning);
    }

private:
    std::optional<std::string> m_turnID;
    std::optional<UsageTotals> m_latest;
    UsageTotals m_before;
};

// One run of the fixed conversation, on the session's own thread.
class Conversation {
public:
    Conversation(const std::string& codexPath, const Clock& clock, CodexAppServerProcessController& controller,
                 const SessionParameters& parameters, SessionEventWriter<CodexAppServerEvent>& events,
                 std::stop_token stop)
        : m_codexPath(codexPath),
          m_clock(clock),
          m_controller(controller),
          m_parameters(parameters),
          m_events(events),
          m_stop(std::move(stop)) {}

    // Returns normally once turn/completed has been handled; every other way out is an exception.
    void run() {
        auto lines = m_controller.start(m_codexPath, {"app-server", "--listen", "stdio://"}, m_parameters.cwd);
        if (!lines) throw AgentSessionCancelled{};  // Stopped before the child existed: no child, no event.
        yield(CodexAppServerEventKind::processStarted);
        // The one request sent unprompted; the rest follow from response, so no request goes out
        // before the one ahead of it is answered.
        write(AppServerLiveMessages::initializeRequest(trace()));

        while (true) {
            if (m_stop.stop_requested()) throw AgentSessionCancelled{};
            // Events wait for the consumer only while more lines are already at hand, so none is held
            // back while the agent is quiet.
            if (!lines->hasBuffered()) m_events.flush();
            std::optional<std::string_view> line;
            try {
                line = lines->next(m_stop);
            } catch (const TolvarineError& error) {
                fail(error.description());
            }
            if (!line) break;
            // Most lines of a long turn are streamed pieces: read without building the document.
            if (const auto delta = AppServerDelta::read(*line)) {
                streamed(*delta);
                continue;
            }
            const auto message = AppServerIncomingMessage::parseLine(*line);
            // Lines that are no message of a known kind are skipped, so stray output does not end
            // the turn.
            if (!message) continue;
            switch (message->kind) {
                case AppServerIncomingMessage::Kind::serverRequest:
                    serverRequest(message->method);
                    break;
                case AppServerIncomingMessage::Kind::response:
                    response(*message);
                    break;
                case AppServerIncomingMessage::Kind::notification:
                    // The lookup cannot throw here, since classify accepts a notification only
                    // when params is an object.
                    if (notification(message->method, message->object.at("params"))) return;
                    break;
            }
        }
        endOfOutput();
    }

    std::optional<W3CTraceContext> trace() const {
        if (!m_parameters.typedRequest) return std::nullopt;
        return m_parameters.typedRequest->traceContext;
    }

    CodexAppServerEvent event(CodexAppServerEventKind kind, std::string text = {},
                              std::optional<std::string> identifier = std::nullopt) const {
        CodexAppServerEvent made;
        made.kind = kind;
        made.text = std::move(text);
        made.identifier = std::move(identifier);
        made.createdAt = m_clock.now();
        return made;
    }

    void yield(CodexAppServerEvent made) { m_events.yield(std::move(made)); }
    void yield(CodexAppServerEventKind kind, std::string text = {}, std::optional<std::string> identifier = {}) {
        yield(event(kind, std::move(text), std::move(identifier)));
    }

    // A write that fails because the session was stopped meanwhile is the stop, not an error.
    void write(const Json& message) {
        try {
            m_controller.write(message);
        } catch (const TolvarineError&) {
            if (m_controller.terminated() || m_stop.stop_requested()) throw AgentSessionCancelled{};
            throw;
        }
    }

    // The turn's final event when it fails; it carries what the agent reported of the turn's usage.
    [[noreturn]] void fail(std::string_view message) {
        // Cut once, so the event and the exception carry the same text. The event is yielded
        // before the throw, as nothing after it runs.
        auto text = redactedCut(message, CodexAppServerRunner::eventTextLength);
        auto failed = event(CodexAppServerEventKind::failed, text);
        failed.tokenUsage = m_usage.usageOf(m_turnID);
        yield(std::move(failed));
        throw TolvarineError::commandFailed(std::move(text));
    }

    void serverRequest(const std::string& method) {
        // The method name comes from the agent, so it is redacted and bounded like other agent
        // text. The request gets no answer: the run ends with a needsInput event and an exception.
        const auto word = redactedCut(method, CodexAppServerRunner::agentWordLength);
        auto text = "Codex app-server requested interactive handling for " + word +
                    ". The local session stopped without auto-approving it.";
        yield(CodexAppServerEventKind::needsInput, text, word);
        throw TolvarineError::commandFailed(std::move(text));
    }

    void response(const AppServerIncomingMessage& message) {
        // Tested before the id, so an error reply to any of the requests fails the turn.
        if (const Json* error = json::objectMember(message.object, "error")) {
            fail(stringMember(error, "message").value_or("Codex app-server returned a JSON-RPC error."));
        }
        const auto& typed = m_parameters.typedRequest;
        const auto sandbox =
            AppServerLiveMessages::sandboxValue(typed ? std::optional(typed->sandboxPolicy) : std::nullopt);
        // The ids are those set in AppServerLiveMessages: 1 for initialize, 2 for thread start or
        // resume, 3 for turn start. Each case does what its reply makes possible, and the order of
        // the handshake rests on this switch.
        switch (message.id.value_or(0)) {
            case 1: {
                // The agent is told that initialization is done before it gets the thread request.
                write(AppServerLiveMessages::initializedNotification());
                const auto& resume = m_parameters.resumeThreadID;
                // An empty resume id counts as none and starts a new thread. That thread is
                // ephemeral unless the session is persistent.
                if (resume && !resume->empty()) {
                    write(AppServerLiveMessages::threadResumeRequest(*resume, m_parameters.cwd, sandbox,
                                                                     m_parameters.model, trace()));
                } else {
                    write(AppServerLiveMessages::threadStartRequest(m_parameters.cwd, sandbox, !m_parameters.persistent,
                                                                    m_parameters.model, trace()));
                }
                return;
            }
            case 2: {
                const Json* result = json::objectMember(message.object, "result");
                const auto threadID = stringMember(result ? json::objectMember(*result, "thread") : nullptr, "id");
                // turn/start needs the thread id, so the conversation cannot go on without it.
                if (!threadID) throw TolvarineError::commandFailed("Codex app-server did not return a thread ID.");
                yield(CodexAppServerEventKind::threadStarted, {}, *threadID);
                std::optional<Json> sandboxPolicy;
                // Left unset for untyped sessions, whose sandbox is then given by the short name
                // on the thread request alone.
                if (typed)
                    sandboxPolicy = AppServerLiveMessages::sandboxPolicyObject(typed->sandboxPolicy, m_parameters.cwd);
                write(AppServerLiveMessages::turnStartRequest(*threadID, m_parameters.prompt, m_parameters.cwd,
                                                              m_parameters.model, sandboxPolicy, trace()));
                return;
            }
            case 3: {
                const Json* result = json::objectMember(message.object, "result");
                if (auto turnID = stringMember(result ? json::objectMember(*result, "turn") : nullptr, "id")) {
                    // Kept for fail and turnCompleted, which use it to find the usage of this
                    // turn.
                    m_turnID = turnID;
                    yield(CodexAppServerEventKind::turnStarted, {}, std::move(turnID));
                }
                return;
            }
            default:
                return;
        }
    }

    // True when the turn is over.
    bool notification(const std::string& method, const Json& params) {
        if (method == "turn/started") {
            auto turnID = stringMember(json::objectMember(params, "turn"), "id");
            // A notification without an id keeps the one already known, but the event is still
            // sent.
            if (turnID) m_turnID = turnID;
            yield(CodexAppServerEventKind::turnStarted, {}, std::move(turnID));
        } else if (method == "item/started" || method == "item/completed") {
            item(method, params);
        } else if (const auto delta = AppServerDelta::fromNotification(method, params)) {
            // Catches pieces that the quick read in run did not take; both routes end in streamed.
            streamed(*delta);
        } else if (method == "error") {
            error(params);
        } else if (method == "thread/tokenUsage/updated") {
            m_usage.observe(params);
        } else if (method == "turn/completed") {
            turnCompleted(params);
            return true;
        }
        return false;
    }

    void streamed(const AppServerDelta& delta) {
        // A piece without text has nothing to show and gives no event, command output included.
        if (!delta.text) return;
        switch (delta.kind) {
            // With the item each piece belongs to: the transcript shows each of the agent's messages apart.
            case AppServerDelta::Kind::agentMessage:
                yield(CodexAppServerEventKind::assistantDelta,
                      redactedCut(*delta.text, CodexAppServerRunner::eventTextLength), itemOf(delta));
                return;
            case AppServerDelta::Kind::plan:
                yield(CodexAppServerEventKind::planDelta,
                      redactedCut(*delta.text, CodexAppServerRunner::eventTextLength), itemOf(delta));
                return;
            case AppServerDelta::Kind::commandOutput:
                // The output itself is never kept: only that there was some.
                yield(CodexAppServerEventKind::commandOutput);
                return;
        }
    }

    // An error the agent says it will retry (a dropped model connection) is shown and the turn goes on;
    // any other fails the turn.
    void error(const Json& params) {
        const Json* error = json::objectMember(params, "error");
        const auto message = stringMember(error, "message").value_or("Codex app-server reported an error.");
        const Json* willRetry = json::member(params, "willRetry");
        // Only a real true counts: a missing willRetry, or a string such as "true", fails the
        // turn. fail throws, so the code below runs for retried errors alone.
        if (willRetry == nullptr || !willRetry->is_boolean() || !willRetry->get<bool>()) fail(message);
        std::string text = message;
        if (const auto details = stringMember(error, "additionalDetails"); details && !details->empty()) {
            text += " (" + *details + ")";
        }
        yield(CodexAppServerEventKind::retrying, redactedCut(text, CodexAppServerRunner::eventTextLength));
    }

    void item(const std::string& method, const Json& params) {
        const auto& typed = m_parameters.typedRequest;
        // The item parser takes the envelope of a typed request, so other sessions get no item
        // events.
        if (!typed) return;
        auto parsed = CodexAppServerItemParser::parse(method, params, typed->envelope, m_clock.now());
        if (!parsed) return;
        // Worked out before parsed is moved into yield, after which its members can no longer be
        // relied on.
        const bool dynamicTool = method == "item/started" && parsed->itemType == "dynamicToolCall";
        yield(std::move(*parsed));
        if (!dynamicTool) return;
        std::string text =
            "Codex requested a dynamic client tool. Tolvarine v1 records the request and waits for explicit input "
            "without executing it.";
        auto needsInput = event(CodexAppServerEventKind::needsInput, text, "item/tool/call");
        needsInput.itemType = "dynamicToolCall";
        yield(std::move(needsInput));
        throw TolvarineError::commandFailed(std::move(text));
    }

    // Sends the last event of a turn that the agent ended itself. A missing status counts as
    // completed, and a word other than "completed" gives a failed event: "interrupted" becomes
    // "Codex turn interrupted." No exception follows, because run returns after this.
    void turnCompleted(const Json& params) {
        const Json* turn = json::objectMember(params, "turn");
        const std::string status = stringMember(turn, "status").value_or("completed");
        auto turnID = stringMember(turn, "id");
        // Copied rather than moved, as the id is needed again for the usage lookup.
        if (turnID) yield(CodexAppServerEventKind::turnStarted, {}, turnID);

        const Json* usage = turnOrParamsMember(turn, params, "usage");
        const Json* cost = turnOrParamsMember(turn, params, "cost");
        auto final = event(status == "completed" ? CodexAppServerEventKind::completed : CodexAppServerEventKind::failed,
                           "Codex turn " + redactedCut(status, CodexAppServerRunner::agentWordLength) + ".");
        // The agent reports usage beside the turn rather than in it: used when the turn carries none.
        if (usage) final.tokenUsage = AppServerUsageReader::tokenUsage(*usage);
        // Also reached when usage is present but holds no readable count. The id in this
        // notification wins over the one remembered from earlier.
        if (!final.tokenUsage) final.tokenUsage = m_usage.usageOf(turnID ? turnID : m_turnID);
        if (cost) final.cost = AppServerUsageReader::costObservation(*cost);
        yield(std::move(final));
    }

    void endOfOutput() {
        // A terminated child ends its output too, so a stop is ruled out before the end is
        // reported as a failure.
        if (m_controller.terminated() || m_stop.stop_requested()) throw AgentSessionCancelled{};
        const auto tail = StderrTail::lastWords(m_controller.stderrTail(), CodexAppServerRunner::eventTextLength);
        // Cut before the prefix is added, so the message may run a little past the event text length.
        auto message = tail.empty() ? std::string("Codex app-server exited before the turn completed.")
                                    : "Codex app-server exited before completion: " + tail;
        yield(CodexAppServerEventKind::failed, message);
        throw TolvarineError::commandFailed(std::move(message));
    }

    // Borrowed from the caller: the referenced objects must outlive run, which holds because
    // generalStream builds the conversation and runs it within one expression.
    const std::string& m_codexPath;
    const Clock& m_clock;
    CodexAppServerProcessController& m_controller;
    const SessionParameters& m_parameters;
    SessionEventWriter<CodexAppServerEvent>& m_events;
    std::stop_token m_stop;
    // Set from the reply to turn/start or from turn/started, when they bring an id; empty until
    // then.
    std::optional<std::string> m_turnID;
    TurnUsageTracker m_usage;
};

// Refuses a request without starting a process. The caller gets a stream like any other, already
// finished, with one failed event and the error.
EventStream<CodexAppServerEvent> rejected(const std::string& message, const Clock& clock) {
    CodexAppServerEvent failed;
    failed.kind = CodexAppServerEventKind::failed;
    failed.text = redactedCut(message, CodexAppServerRunner::eventTextLength);
    failed.createdAt = clock.now();
    // Built before failed is moved away, since it reads its text.
    auto error = std::make_exception_ptr(TolvarineError::commandFailed(failed.text));
    return EventStream<CodexAppServerEvent>::finished({std::move(failed)}, std::move(error));
}

EventStream<CodexAppServerEvent> generalStream(const std::shared_ptr<CodexAppServerRunnerShared>& shared,
                                               SessionParameters parameters) {
    // Each call gets its own controller, and so its own child process. The closure owns the path,
    // clock pointer and parameters by value, because Conversation merely refers to them and would
    // not keep them alive.
    return shared->host.start(
        CodexAppServerProcessController::make(),
        [path = shared->codexPath, clock = shared->clock, parameters = std::move(parameters)](
            CodexAppServerProcessController& controller, SessionEventWriter<CodexAppServerEvent>& events,
            std::stop_token stop) {
            Conversation(path, *clock, controller, parameters, events, std::move(stop)).run();
        },
        eventWeight);
}

// Falls back to the first candidate, or to the bare name "codex", so the runner has a path to try
// even when nothing was resolved.
std::string pathFrom(const CodexExecutableResolver& resolver) {
    if (auto found = resolver.resolve()) return *found;
    const auto candidates = resolver.candidatePaths();
    return candidates.empty() ? std::string("codex") : candidates.front();
}

}  // namespace

CodexAppServerRunner::CodexAppServerRunner(std::string codexPath, std::shared_ptr<const Clock> clock)
    : m_shared(std::make_shared<CodexAppServerRunnerShared>()) {
    m_shared->codexPath = std::move(codexPath);
    m_shared->clock = std::move(clock);
}

CodexAppServerRunner::CodexAppServerRunner(const CodexExecutableResolver& resolver, std::shared_ptr<const Clock> clock)
    : CodexAppServerRunner(pathFrom(resolver), std::move(clock)) {}

CodexAppServerRunner::~CodexAppServerRunner() = default;

const std::string& CodexAppServerRunner::codexPath() const {
    return m_shared->codexPath;
}

EventStream<CodexAppServerEvent> CodexAppServerRunner::stream(const std::string& prompt,
                                                              const std::filesystem::path& cwd,
                                                              const std::optional<std::string>& model) {
    // Not persistent, so the thread is started as ephemeral, and with no typed request there are
    // no tool item events.
    return generalStream(m_shared, SessionParameters{prompt, cwd, model, std::nullopt, false, std::nullopt});
}

EventStream<CodexAppServerEvent> CodexAppServerRunner::stream(const CodexRunRequest& request) {
    const auto& envelope = request.envelope;
    // The envelope comes with the request, so its prompt, policy and sandbox fingerprints are
    // compared with what the request holds now. One mismatch is enough to refuse, and no process
    // has been started by then.
    if (envelope.promptFingerprint != PromptPrivacy::fingerprint(request.prompt) ||
        envelope.policyHash != request.sandboxPolicy.policyHash ||
        envelope.sandboxFingerprint != request.sandboxPolicy.fingerprint()) {
        return rejected("Execution envelope, prompt, policy, or sandbox drifted before the Codex runner started.",
                        *m_shared->clock);
    }
    // The word "unavailable" stands for a missing context fingerprint and is refused like a
    // mismatch.
    if (envelope.contextFingerprint == "unavailable") {
        return rejected("A current context manifest is required before the Codex runner starts.", *m_shared->clock);
    }
    try {
        SandboxProfileResolver{}.validate(request.sandboxPolicy, request.sandboxPolicy, envelope.policyHash);
    } catch (const SandboxResolutionError& error) {
        // Turned into a finished stream, so the caller meets this refusal in the same form as the
        // ones above.
        return rejected(error.what(), *m_shared->clock);
    }
    return generalStream(m_shared, SessionParameters{request.prompt, request.cwd, request.model, request.resumeThreadID,
                                                     request.persistent, request});
}

EventStream<CodexAppServerEvent> CodexAppServerRunner::stream(const CodexPersistentSessionRequest& request) {
    // Persistent is fixed to true, so a new thread is started with ephemeral set to false.
    return generalStream(m_shared, SessionParameters{request.prompt, request.cwd, request.model, request.resumeThreadID,
                                                     true, std::nullopt});
}

void CodexAppServerRunner::cancel() {
    m_shared->host.cancel();
}

}  // namespace tolvarine
