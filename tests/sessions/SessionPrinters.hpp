// Readable test failures for the session records: their JSON form instead of their bytes.
#pragma once

#include "sessions/ExternalAgentSession.hpp"

#include <ostream>

namespace tolvarine {

inline void PrintTo(const ExternalAgentSession& session, std::ostream* out) {
    *out << json::dump(json::encode(session));
}

}  // namespace tolvarine
