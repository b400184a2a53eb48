// Drives one turn of the Codex agent over its JSON-RPC app-server: starts the child, holds the fixed
// conversation and turns what arrives into session events.
#pragma once

#include "codex/CodexAppServerProcessController.hpp"
#include "codex/CodexAppServerStreaming.hpp"
#include "codex/CodexPersistentSessionStreaming.hpp"
#include "foundation/Dates.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace tolvarine {

struct CodexExecutableResolver;
struct CodexAppServerRunnerShared;

/// One session at a time: starting a stream stops the child of the session started before it, at once.
/// Each session runs on a thread the runner owns; destroying the runner stops every session (their
/// streams end normally) and joins its thread. The runner never grants anything the agent asks for: a
/// server request or a client-side tool call stops the session with `needsInput`. An error the agent
/// says it will retry becomes a `retrying` event and the turn goes on. Nothing has a time-out; a stream
/// ends exactly once, normally after `completed` or `failed`, normally without a final event when
/// cancelled (`cancel`, the consumer dropping the stream, or a newer session), or with an error after at
/// most one `failed` or `needsInput` event. A consumer that falls behind holds the session back (and
/// the session the agent) rather than letting events pile up.
class CodexAppServerRunner final : public CodexAppServerStreaming, public CodexPersistentSessionStreaming {
public:
    static constexpr std::size_t eventTextLength = 12'000;
    /// Request methods and turn statuses come from the agent and are shown: they are cut to this.
    static constexpr std::size_t agentWordLength = 200;

    explicit CodexAppServerRunner(std::string codexPath,
                                  std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    /// The resolver's executable; else its first candidate; else "codex". Never checks the path.
    explicit CodexAppServerRunner(const CodexExecutableResolver& resolver,
                                  std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    ~CodexAppServerRunner() override;

    const std::string& codexPath() const;

    EventStream<CodexAppServerEvent> stream(const std::string& prompt, const std::filesystem::path& cwd,
                                            const std::optional<std::string>& model) override;
    /// Refused before anything starts, with one `failed` event and a commandFailed error, when the
    /// envelope drifted from the prompt or sandbox profile, had no current context manifest, or the
    /// profile fails sandbox validation.
    EventStream<CodexAppServerEvent> stream(const CodexRunRequest& request) override;
    EventStream<CodexAppServerEvent> stream(const CodexPersistentSessionRequest& request) override;
    /// Stops the active session's child; the stream ends when the conversation notices.
    void cancel() override;

private:
    std::shared_ptr<CodexAppServerRunnerShared> m_shared;
};

}  // namespace tolvarine
