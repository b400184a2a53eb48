// Previews the opening lines of a Codex app-server turn and reads recorded lines back. Starts no
// process and keeps no state.
#pragma once

#include "codex/AppServerMessage.hpp"
#include "codex/CodexAppServerTurnPlan.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct CodexAppServerAdapter {
    /// The initialize, initialized, thread/start and turn/start lines, encoded from the message
    /// records in declaration order (keys not sorted). Fixed preview values: the thread id is the
    /// placeholder "$threadId", the thread is ephemeral with the "workspace-write" sandbox, no line
    /// carries a trace, and turn/start shows only the thread id and the input. Throws JsonEncodeError
    /// when a line cannot be encoded.
    CodexAppServerTurnPlan startTurnPlan(const std::optional<std::string>& model, const std::filesystem::path& cwd,
                                         const std::string& prompt) const;

    /// One message per line, in order, unknown lines included. Never fails.
    std::vector<AppServerMessage> parseTranscript(const std::vector<std::string>& lines) const;

    friend bool operator==(const CodexAppServerAdapter&, const CodexAppServerAdapter&) = default;
};

}  // namespace tolvarine
