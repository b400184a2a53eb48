#include "codex/CodexAppServerRunner.hpp"

#include "codex/AppServerIncomingMessage.hpp"
#include "codex/AppServerLiveMessages.hpp"
#include "codex/AppServerUsageReader.hpp"
#include "codex/CodexAppServerItemParser.hpp"
#include "codex/CodexExecutableResolver.hpp"
#include "context/PromptPrivacy.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "governance/SandboxProfileResolver.hpp"

#include <stop_token>
#include <thread>

namespace tolvarine {

struct CodexAppServerRunnerShared {
    std::string codexPath;
    std::shared_ptr<const Clock> clock;
    std::mutex lock;
    std::shared_ptr<CodexAppServerProcessController> activeController;
};

namespace {

// Ends a session quietly: the stream finishes normally, without an event.
struct SessionCancelled {};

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

std::string redactedCut(std::string_view text, std::size_t length) {
    return graphemePrefix(SecretRedactor{}.redact(text).text, length);
}

// The stderr tail may start inside a character where it was cut: skip to the next character start so
// the rest is decoded, and replace whatever else is broken.
std::string decodedTail(const std::string& bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) ++start;
    return decodeUtf8Lossy(std::string_view(bytes).substr(start));
}

class Conversation {
public:
    Conversation(std::string codexPath, std::shared_ptr<const Clock> clock,
                 std::shared_ptr<CodexAppServerProcessController> controller, SessionParameters parameters,
                 EventStream<CodexAppServerEvent>::Continuation continuation, std::stop_token stop)
        : m_codexPath(std::move(codexPath)),
          m_clock(std::move(clock)),
          m_controller(std::move(controller)),
          m_parameters(std::move(parameters)),
          m_continuation(std::move(continuation)),
          m_stop(std::move(stop)) {}

    void run() {
        try {
            converse();
        } catch (...) {
            flush();
            throw;
        }
        if (!flush()) throw SessionCancelled{};
    }

private:
    void converse() {
        auto lines = m_controller->start(m_codexPath, {"app-server", "--listen", "stdio://"}, m_parameters.cwd);
        if (!lines) throw SessionCancelled{};  // Stopped before the child existed: no child, no event.
        yield(CodexAppServerEventKind::processStarted);
        write(AppServerLiveMessages::initializeRequest(trace()));

        while (true) {
            if (m_stop.stop_requested()) throw SessionCancelled{};
            // Events wait for the reader only while more lines are already at hand, so none is held back
            // while the agent is quiet.
            if (lines->bufferedCount() == 0 && !flush()) throw SessionCancelled{};
            std::optional<std::string> line;
            try {
                line = lines->next(m_stop);
            } catch (const TolvarineError& error) {
                fail(error.description());
            }
            if (!line) break;
            const auto message = AppServerIncomingMessage::parseLine(*line);
            if (!message) continue;
            switch (message->kind) {
                case AppServerIncomingMessage::Kind::serverRequest:
                    serverRequest(message->method);
                    break;
                case AppServerIncomingMessage::Kind::response:
                    response(*message);
                    break;
                case AppServerIncomingMessage::Kind::notification:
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
        made.createdAt = m_clock->now();
        return made;
    }

    void yield(CodexAppServerEvent made) {
        m_pending.push_back(std::move(made));
        if (m_pending.size() >= pendingLimit && !flush()) throw SessionCancelled{};
    }

    // False when the consumer went away: nothing more to say to anyone.
    bool flush() { return m_continuation.yieldAll(std::move(m_pending)); }
    void yield(CodexAppServerEventKind kind, std::string text = {}, std::optional<std::string> identifier = {}) {
        yield(event(kind, std::move(text), std::move(identifier)));
    }

    // A write that fails because the session was stopped meanwhile is the stop, not an error.
    void write(const Json& message) {
        try {
            m_controller->write(message);
        } catch (const TolvarineError&) {
            if (m_controller->terminated() || m_stop.stop_requested()) throw SessionCancelled{};
            throw;
        }
    }

    [[noreturn]] void fail(std::string_view message) {
        auto text = redactedCut(message, CodexAppServerRunner::eventTextLength);
        yield(CodexAppServerEventKind::failed, text);
        throw TolvarineError::commandFailed(std::move(text));
    }

    void serverRequest(const std::string& method) {
        const auto word = redactedCut(method, CodexAppServerRunner::agentWordLength);
        auto text = "Codex app-server requested interactive handling for " + word +
                    ". The local session stopped without auto-approving it.";
        yield(CodexAppServerEventKind::needsInput, text, word);
        throw TolvarineError::commandFailed(std::move(text));
    }

    void response(const AppServerIncomingMessage& message) {
        if (const Json* error = json::objectMember(message.object, "error")) {
            fail(stringMember(error, "message").value_or("Codex app-server returned a JSON-RPC error."));
        }
        const auto& typed = m_parameters.typedRequest;
        const auto sandbox =
            AppServerLiveMessages::sandboxValue(typed ? std::optional(typed->sandboxPolicy) : std::nullopt);
        switch (message.id.value_or(0)) {
            case 1: {
                write(AppServerLiveMessages::initializedNotification());
                const auto& resume = m_parameters.resumeThreadID;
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
                if (!threadID) throw TolvarineError::commandFailed("Codex app-server did not return a thread ID.");
                yield(CodexAppServerEventKind::threadStarted, {}, *threadID);
                std::optional<Json> sandboxPolicy;
                if (typed)
                    sandboxPolicy = AppServerLiveMessages::sandboxPolicyObject(typed->sandboxPolicy, m_parameters.cwd);
                write(AppServerLiveMessages::turnStartRequest(*threadID, m_parameters.prompt, m_parameters.cwd,
                                                              m_parameters.model, sandboxPolicy, trace()));
                return;
            }
            case 3: {
                const Json* result = json::objectMember(message.object, "result");
                if (auto turnID = stringMember(result ? json::objectMember(*result, "turn") : nullptr, "id")) {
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
            yield(CodexAppServerEventKind::turnStarted, {}, stringMember(json::objectMember(params, "turn"), "id"));
        } else if (method == "item/started" || method == "item/completed") {
            item(method, params);
        } else if (method == "item/agentMessage/delta" || method == "item/plan/delta") {
            if (const auto delta = stringMember(&params, "delta")) {
                yield(method == "item/plan/delta" ? CodexAppServerEventKind::planDelta
                                                  : CodexAppServerEventKind::assistantDelta,
                      redactedCut(*delta, CodexAppServerRunner::eventTextLength));
            }
        } else if (method == "item/commandExecution/outputDelta" || method == "command/exec/outputDelta" ||
                   method == "process/outputDelta") {
            // The output itself is never kept: only that there was some.
            if (stringMember(&params, "delta")) yield(CodexAppServerEventKind::commandOutput);
        } else if (method == "error") {
            fail(stringMember(json::objectMember(params, "error"), "message")
                     .value_or("Codex app-server reported an error."));
        } else if (method == "turn/completed") {
            turnCompleted(params);
            return true;
        }
        return false;
    }

    void item(const std::string& method, const Json& params) {
        const auto& typed = m_parameters.typedRequest;
        if (!typed) return;
        auto parsed = CodexAppServerItemParser::parse(method, params, typed->envelope, m_clock->now());
        if (!parsed) return;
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

    void turnCompleted(const Json& params) {
        const Json* turn = json::objectMember(params, "turn");
        const std::string status = stringMember(turn, "status").value_or("completed");
        if (auto turnID = stringMember(turn, "id")) yield(CodexAppServerEventKind::turnStarted, {}, std::move(turnID));

        const Json* usage = turnOrParamsMember(turn, params, "usage");
        const Json* cost = turnOrParamsMember(turn, params, "cost");
        auto final = event(status == "completed" ? CodexAppServerEventKind::completed : CodexAppServerEventKind::failed,
                           "Codex turn " + redactedCut(status, CodexAppServerRunner::agentWordLength) + ".");
        if (usage) final.tokenUsage = AppServerUsageReader::tokenUsage(*usage);
        if (cost) final.cost = AppServerUsageReader::costObservation(*cost);
        yield(std::move(final));
    }

    void endOfOutput() {
        if (m_controller->terminated() || m_stop.stop_requested()) throw SessionCancelled{};
        const auto tail = redactedCut(decodedTail(m_controller->stderrTail()), CodexAppServerRunner::eventTextLength);
        // Cut before the prefix is added, so the message may run a little past the event text length.
        auto message = tail.empty() ? std::string("Codex app-server exited before the turn completed.")
                                    : "Codex app-server exited before completion: " + tail;
        yield(CodexAppServerEventKind::failed, message);
        throw TolvarineError::commandFailed(std::move(message));
    }

    std::string m_codexPath;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<CodexAppServerProcessController> m_controller;
    SessionParameters m_parameters;
    EventStream<CodexAppServerEvent>::Continuation m_continuation;
    std::stop_token m_stop;
    std::vector<CodexAppServerEvent> m_pending;
    static constexpr std::size_t pendingLimit = 256;
};

void runSession(std::weak_ptr<CodexAppServerRunnerShared> runner, std::string codexPath,
                std::shared_ptr<const Clock> clock, std::shared_ptr<CodexAppServerProcessController> controller,
                SessionParameters parameters, EventStream<CodexAppServerEvent>::Continuation continuation,
                std::stop_token stop) {
    std::exception_ptr error;
    try {
        Conversation(std::move(codexPath), std::move(clock), controller, std::move(parameters), continuation,
                     std::move(stop))
            .run();
    } catch (const SessionCancelled&) {
        // Cancelled: the stream ends normally, without a further event.
    } catch (...) {
        error = std::current_exception();
    }
    // Everything is tidied before the end is reported, so a consumer that acts on the end (or exits)
    // finds no child of this session signalled late and no half-released state of this thread.
    controller->terminate();
    if (const auto shared = runner.lock()) {
        std::lock_guard lock(shared->lock);
        // A newer session's controller stays in place.
        if (shared->activeController == controller) shared->activeController.reset();
    }
    releaseThreadCryptoState();
    continuation.finish(std::move(error));
}

EventStream<CodexAppServerEvent> rejected(const std::string& message, const Clock& clock) {
    CodexAppServerEvent failed;
    failed.kind = CodexAppServerEventKind::failed;
    failed.text = redactedCut(message, CodexAppServerRunner::eventTextLength);
    failed.createdAt = clock.now();
    auto error = std::make_exception_ptr(TolvarineError::commandFailed(failed.text));
    return EventStream<CodexAppServerEvent>::finished({std::move(failed)}, std::move(error));
}

EventStream<CodexAppServerEvent> generalStream(const std::shared_ptr<CodexAppServerRunnerShared>& shared,
                                               SessionParameters parameters) {
    auto [stream, continuation] = EventStream<CodexAppServerEvent>::make();
    auto controller = CodexAppServerProcessController::make();
    std::shared_ptr<CodexAppServerProcessController> previous;
    {
        std::lock_guard lock(shared->lock);
        previous = std::exchange(shared->activeController, controller);
    }
    if (previous) previous->terminate();

    std::stop_source stop;
    // Runs when the stream ends for any reason, the consumer dropping it included.
    continuation.onTermination([stop, controller]() mutable {
        stop.request_stop();
        controller->terminate();
    });
    try {
        std::thread(runSession, std::weak_ptr(shared), shared->codexPath, shared->clock, controller,
                    std::move(parameters), continuation, stop.get_token())
            .detach();
    } catch (...) {
        continuation.finish(std::current_exception());
        std::lock_guard lock(shared->lock);
        if (shared->activeController == controller) shared->activeController.reset();
    }
    return std::move(stream);
}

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
    return generalStream(m_shared, SessionParameters{prompt, cwd, model, std::nullopt, false, std::nullopt});
}

EventStream<CodexAppServerEvent> CodexAppServerRunner::stream(const CodexRunRequest& request) {
    const auto& envelope = request.envelope;
    if (envelope.promptFingerprint != PromptPrivacy::fingerprint(request.prompt) ||
        envelope.policyHash != request.sandboxPolicy.policyHash ||
        envelope.sandboxFingerprint != request.sandboxPolicy.fingerprint()) {
        return rejected("Execution envelope, prompt, policy, or sandbox drifted before the Codex runner started.",
                        *m_shared->clock);
    }
    if (envelope.contextFingerprint == "unavailable") {
        return rejected("A current context manifest is required before the Codex runner starts.", *m_shared->clock);
    }
    try {
        SandboxProfileResolver{}.validate(request.sandboxPolicy, request.sandboxPolicy, envelope.policyHash);
    } catch (const SandboxResolutionError& error) {
        return rejected(error.what(), *m_shared->clock);
    }
    return generalStream(m_shared, SessionParameters{request.prompt, request.cwd, request.model, request.resumeThreadID,
                                                     request.persistent, request});
}

EventStream<CodexAppServerEvent> CodexAppServerRunner::stream(const CodexPersistentSessionRequest& request) {
    return generalStream(m_shared, SessionParameters{request.prompt, request.cwd, request.model, request.resumeThreadID,
                                                     true, std::nullopt});
}

void CodexAppServerRunner::cancel() {
    std::shared_ptr<CodexAppServerProcessController> active;
    {
        std::lock_guard lock(m_shared->lock);
        active = m_shared->activeController;
    }
    if (active) active->terminate();
}

}  // namespace tolvarine
