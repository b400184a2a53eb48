// The interface of a Claude Code session runner: one streamed turn per stream, cancellable.
#pragma once

#include "claude/ClaudeCodeSessionEvent.hpp"
#include "claude/ClaudeCodeSessionRequest.hpp"
#include "foundation/EventStream.hpp"

namespace tolvarine {

class ClaudeCodeSessionStreaming {
public:
    virtual ~ClaudeCodeSessionStreaming() = default;

    /// Returns at once and never throws itself: the turn runs in the background and every failure
    /// arrives through the stream. A newer turn on the same runner stops this one.
    virtual EventStream<ClaudeCodeSessionEvent> stream(const ClaudeCodeSessionRequest& request) = 0;
    /// Stops the running turn, if any; its stream then ends without error and without a `failed` event.
    virtual void cancel() = 0;

protected:
    ClaudeCodeSessionStreaming() = default;
    ClaudeCodeSessionStreaming(const ClaudeCodeSessionStreaming&) = default;
    ClaudeCodeSessionStreaming& operator=(const ClaudeCodeSessionStreaming&) = default;
};

}  // namespace tolvarine
