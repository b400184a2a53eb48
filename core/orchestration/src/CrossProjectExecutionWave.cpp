/*
 * Converts an execution wave to JSON and back, with its projects as a list, so that their order in
 * the wave is kept.
 */
#include "orchestration/CrossProjectExecutionWave.hpp"

namespace tolvarine {

void to_json(Json& out, const CrossProjectExecutionWave& wave) {
    out = Json::object();
    out["index"] = wave.index;
    out["projectIDs"] = json::encode(wave.projectIDs);
}

void from_json(const Json& in, CrossProjectExecutionWave& wave) {
    wave.index = json::required<std::int64_t>(in, "index");
    wave.projectIDs = json::required<std::vector<Uuid>>(in, "projectIDs");
}

}  // namespace tolvarine
