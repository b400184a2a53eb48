// One turn of a persistent external Codex agent: no envelope, sandbox profile or trace, thread always kept.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvarine {

struct CodexPersistentSessionRequest {
    std::string prompt;
    /// The session's worktree folder or the project root.
    std::filesystem::path cwd;
    std::optional<std::string> model;
    /// The agent thread to continue; absent starts a new one.
    std::optional<std::string> resumeThreadID;

    friend bool operator==(const CodexPersistentSessionRequest&, const CodexPersistentSessionRequest&) = default;
};

}  // namespace tolvarine
