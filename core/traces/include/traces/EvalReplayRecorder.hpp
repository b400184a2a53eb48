// Writes one structured trace as one JSON line for replay.
#pragma once

#include "traces/StructuredTrace.hpp"

#include <string>

namespace tolvarine {

class EvalReplayRecorder {
public:
    /// The trace's JSON form on one line, its keys in the order of the form (id, taskID, promptFingerprint,
    /// status, modelRoutes, spans, failure, createdAt, completedAt; each record's keys in its own order),
    /// dates to the whole second and "/" written as "\/"; control characters are escaped, so the line holds
    /// no line break. Text that is not UTF-8 gives "{}". Throws the encoder's error (a non-finite cost).
    std::string jsonLine(const StructuredTrace& trace) const;
};

}  // namespace tolvarine
