// The time the planning services stamp on what they make: the given clock's, else the system's.
#pragma once

#include "foundation/Dates.hpp"

namespace tolvarine::planning_detail {

inline Date now(const Clock* clock) {
    return clock != nullptr ? clock->now() : currentDate();
}

}  // namespace tolvarine::planning_detail
