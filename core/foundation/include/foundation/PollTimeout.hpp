// The time left until a deadline, as the time-out that poll(2) takes.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace tolvarine {

/// Milliseconds from `now` until `when`: rounded up, so that a wait never ends before the deadline; 0 once
/// the deadline has passed; at most INT_MAX.
inline int millisecondsUntil(std::chrono::steady_clock::time_point when, std::chrono::steady_clock::time_point now) {
    if (when <= now) return 0;
    return static_cast<int>(
        std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count(), INT_MAX));
}

}  // namespace tolvarine
