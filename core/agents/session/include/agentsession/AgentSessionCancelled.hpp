// How a session's conversation says that it ends quietly: stopped by the user, by a newer session, or
// because nobody listens any more.
#pragma once

namespace tolvarine {

/// Thrown inside a session; its event stream then ends normally, without a further event.
struct AgentSessionCancelled {};

}  // namespace tolvarine
