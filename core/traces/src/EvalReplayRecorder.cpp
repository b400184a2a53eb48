/*
 * Turns a trace into one line of JSON, or "{}" when its encoded form holds text that is not UTF-8.
 */
#include "traces/EvalReplayRecorder.hpp"

#include "TraceJsonText.hpp"

namespace tolvarine {

std::string EvalReplayRecorder::jsonLine(const StructuredTrace& trace) const {
    const auto encoded = json::encode(trace);
    if (!traces_detail::holdsOnlyUtf8(encoded)) return "{}";
    return json::dump(encoded, true);
}

}  // namespace tolvarine
