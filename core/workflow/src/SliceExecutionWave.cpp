/*
 * Computes elapsed milliseconds for a wave and converts the wave to and from JSON; the duration is
 * not written out, because it follows from startedAt and completedAt.
 */
#include "workflow/SliceExecutionWave.hpp"

namespace tolvarine {

std::int64_t elapsedMilliseconds(Date from, Date to) {
    // An end at or before the start counts as 0, so a clock set back cannot give a negative
    // duration. The cast below drops any remainder under one millisecond.
    if (to <= from) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::int64_t SliceExecutionWave::durationMilliseconds() const {
    return elapsedMilliseconds(startedAt, completedAt);
}

void to_json(Json& out, const SliceExecutionWave& wave) {
    out = Json::object();
    out["id"] = json::encode(wave.id);
    out["index"] = wave.index;
    out["sliceTitles"] = json::encode(wave.sliceTitles);
    out["startedAt"] = json::encode(wave.startedAt);
    out["completedAt"] = json::encode(wave.completedAt);
}

void from_json(const Json& in, SliceExecutionWave& wave) {
    wave.id = json::required<Uuid>(in, "id");
    wave.index = json::required<std::int64_t>(in, "index");
    wave.sliceTitles = json::required<std::vector<std::string>>(in, "sliceTitles");
    wave.startedAt = json::required<Date>(in, "startedAt");
    wave.completedAt = json::required<Date>(in, "completedAt");
}

}  // namespace tolvarine
