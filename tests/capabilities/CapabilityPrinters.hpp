// Readable test failures for the capability records: their JSON form instead of their bytes.
#pragma once

#include "capabilities/CapabilityCandidate.hpp"

#include <ostream>

namespace tolvarine {

inline void PrintTo(const CapabilityCandidate& candidate, std::ostream* out) {
    *out << json::dump(json::encode(candidate));
}

}  // namespace tolvarine
