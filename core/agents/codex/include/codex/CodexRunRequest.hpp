// Everything the app-server runner needs to start one governed live Codex turn.
#pragma once

#include "governance/ExecutionEnvelope.hpp"
#include "governance/SandboxProfile.hpp"
#include "governance/W3CTraceContext.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvarine {

/// Lives only for the call that starts the stream; never stored or encoded. The runner refuses it,
/// before any process starts, unless the envelope's prompt, policy and sandbox fingerprints match the
/// prompt and profile carried here, the envelope had a current context manifest, and the profile passes
/// sandbox validation against itself.
struct CodexRunRequest {
    ExecutionEnvelope envelope;
    /// Sent unchanged as the text of the turn's single input item.
    std::string prompt;
    std::filesystem::path cwd;
    /// Absent: the agent's own default model.
    std::optional<std::string> model;
    SandboxProfile sandboxPolicy;
    W3CTraceContext traceContext;
    /// Absent: a new thread is started.
    std::optional<std::string> resumeThreadID;
    /// True keeps the thread after the turn; false starts it ephemeral.
    bool persistent = false;

    friend bool operator==(const CodexRunRequest&, const CodexRunRequest&) = default;
};

}  // namespace tolvarine
