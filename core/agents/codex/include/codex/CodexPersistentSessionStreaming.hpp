// The interface of the runner of one persistent external Codex agent.
#pragma once

#include "codex/CodexAppServerEvent.hpp"
#include "codex/CodexPersistentSessionRequest.hpp"
#include "foundation/EventStream.hpp"

namespace tolvarine {

// Runs one turn of a persistent agent per request and hands its events back as a stream; `cancel`
// names no stream, so it addresses the runner as a whole. Protected copying keeps callers from
// slicing a runner through this base.
class CodexPersistentSessionStreaming {
public:
    virtual ~CodexPersistentSessionStreaming() = default;

    virtual EventStream<CodexAppServerEvent> stream(const CodexPersistentSessionRequest& request) = 0;
    virtual void cancel() = 0;

protected:
    CodexPersistentSessionStreaming() = default;
    CodexPersistentSessionStreaming(const CodexPersistentSessionStreaming&) = default;
    CodexPersistentSessionStreaming& operator=(const CodexPersistentSessionStreaming&) = default;
};

}  // namespace tolvarine
