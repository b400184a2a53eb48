// Keeps the GUI thread busy for a given time of its own, the clock the slices measure: the cost of a row or a panel
// whose work a test sets, which a loaded machine makes no shorter.
#pragma once

#include "panels/TurnSlices.hpp"

#include <chrono>

namespace tolvarine::test {

inline void busyFor(std::chrono::milliseconds time) {
    const auto until = TurnSlices::threadTime() + time;
    while (TurnSlices::threadTime() < until) {
    }
}

}  // namespace tolvarine::test
