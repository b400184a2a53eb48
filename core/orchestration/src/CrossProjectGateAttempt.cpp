/*
 * Judges a gate attempt and converts it to JSON and back; the verdict is not stored but derived
 * from the results at each call.
 */
#include "orchestration/CrossProjectGateAttempt.hpp"

#include <algorithm>

namespace tolvarine {

// all_of is true for an empty range, so without the first test an attempt that has no results
// would pass.
bool CrossProjectGateAttempt::passed() const {
    return !results.empty() && std::all_of(results.begin(), results.end(), [](const CrossProjectGateResult& result) {
        return result.status == CrossProjectGateResultStatus::passed;
    });
}

void to_json(Json& out, const CrossProjectGateAttempt& attempt) {
    out = Json::object();
    out["id"] = json::encode(attempt.id);
    out["trigger"] = json::encode(attempt.trigger);
    out["results"] = json::encode(attempt.results);
    out["createdAt"] = json::encode(attempt.createdAt);
}

void from_json(const Json& in, CrossProjectGateAttempt& attempt) {
    attempt.id = json::required<Uuid>(in, "id");
    attempt.trigger = json::required<CrossProjectGateAttemptTrigger>(in, "trigger");
    attempt.results = json::required<std::vector<CrossProjectGateResult>>(in, "results");
    attempt.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
