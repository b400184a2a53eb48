// Drives one streamed turn of the Claude Code program: starts it with the prompt on its input and turns
// each line of its output into session events.
#pragma once

#include "claude/ClaudeCodeAdapter.hpp"
#include "claude/ClaudeCodeSessionStreaming.hpp"
#include "foundation/Dates.hpp"

#include <cstddef>
#include <memory>

namespace tolvarine {

struct ClaudeCodeSessionRunnerShared;

/// One turn at a time: starting a stream stops the child of the turn started before it, at once. Each
/// turn runs on a thread the runner owns; destroying the runner stops every turn (their streams end
/// normally) and joins its thread. Nothing has a time-out. A stream ends exactly once:
/// - after `processStarted` and the parsed events, normally after the first `completed` or `failed`
///   event (the child is then stopped, later lines are not read);
/// - normally after one `failed` event of the runner's own when the output ends without a result (with
///   the program's last standard error) or when the program writes an over-long line;
/// - normally without a further event when the turn is cancelled (`cancel`, the consumer dropping the
///   stream, or a newer turn), events of lines already written being delivered first;
/// - with an error and no event when the request is refused (TolvarineError::commandFailed) or the
///   program cannot be launched or given the prompt (std::system_error).
/// A consumer that falls behind holds the turn (and through the full pipe, the program) back rather
/// than letting events pile up.
class ClaudeCodeSessionRunner final : public ClaudeCodeSessionStreaming {
public:
    static constexpr std::size_t eventTextLength = 12'000;

    explicit ClaudeCodeSessionRunner(ClaudeCodeAdapter adapter,
                                     std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>());
    ~ClaudeCodeSessionRunner() override;
    ClaudeCodeSessionRunner(const ClaudeCodeSessionRunner&) = delete;
    ClaudeCodeSessionRunner& operator=(const ClaudeCodeSessionRunner&) = delete;

    const ClaudeCodeAdapter& adapter() const;

    EventStream<ClaudeCodeSessionEvent> stream(const ClaudeCodeSessionRequest& request) override;
    /// Stops the active turn's child; its stream ends when the turn notices.
    void cancel() override;

private:
    std::shared_ptr<ClaudeCodeSessionRunnerShared> m_shared;
};

}  // namespace tolvarine
