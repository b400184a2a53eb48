// The interface of the live Codex runner: one turn per stream, cancellable.
#pragma once

#include "codex/CodexAppServerEvent.hpp"
#include "codex/CodexRunRequest.hpp"
#include "foundation/EventStream.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvarine {

class CodexAppServerStreaming {
public:
    virtual ~CodexAppServerStreaming() = default;

    /// Returns at once; the session runs in the background and reports only through the stream.
    virtual EventStream<CodexAppServerEvent> stream(const std::string& prompt, const std::filesystem::path& cwd,
                                                    const std::optional<std::string>& model) = 0;
    /// A runner without a typed entry of its own forwards the prompt, folder and model and ignores the rest.
    virtual EventStream<CodexAppServerEvent> stream(const CodexRunRequest& request) {
        return stream(request.prompt, request.cwd, request.model);
    }
    virtual void cancel() = 0;

protected:
    CodexAppServerStreaming() = default;
    CodexAppServerStreaming(const CodexAppServerStreaming&) = default;
    CodexAppServerStreaming& operator=(const CodexAppServerStreaming&) = default;
};

}  // namespace tolvarine
