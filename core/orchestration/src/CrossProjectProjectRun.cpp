/*
 * Decides whether a project run has met its gates, records new gate attempts and converts the run
 * to JSON and back. recordAttempt makes the newest attempt's results the current ones and adds the
 * attempt to the history, so the verdict rests on the latest results and not on an earlier pass.
 */
#include "orchestration/CrossProjectProjectRun.hpp"

#include <algorithm>
#include <set>

namespace tolvarine {

// A run without gates passes. Otherwise there must be exactly one passed result for each gate.
bool CrossProjectProjectRun::completionGatesPassed() const {
    const auto configured = gates();
    if (configured.empty()) return true;
    const auto latest = results();
    if (latest.size() != configured.size()) return false;
    std::set<Uuid> distinct;
    for (const auto& result : latest) distinct.insert(result.gateID);
    // Equal sizes are not enough: for gates A and B, two results for A also count two, but they
    // hold one distinct id and are refused here.
    if (distinct.size() != configured.size()) return false;
    return std::all_of(configured.begin(), configured.end(), [&](const CrossProjectCompletionGate& gate) {
        const auto found = std::find_if(latest.begin(), latest.end(),
                                        [&](const CrossProjectGateResult& result) { return result.gateID == gate.id; });
        return found != latest.end() && found->status == CrossProjectGateResultStatus::passed;
    });
}

// Results can be present without a history. They are then put into the history as an initial
// attempt first, as the assignment to gateResults below would otherwise lose them.
void CrossProjectProjectRun::recordAttempt(const CrossProjectGateAttempt& attempt) {
    auto history = attempts();
    const auto earlier = results();
    if (history.empty() && !earlier.empty()) {
        // The rebuilt attempt is dated by its earliest check: results checked at 10:05 and 10:02
        // give 10:02. The test above ensures that there is an element to point to.
        const auto earliest =
            std::min_element(earlier.begin(), earlier.end(),
                             [](const CrossProjectGateResult& left, const CrossProjectGateResult& right) {
                                 return left.checkedAt < right.checkedAt;
                             });
        history.push_back({Uuid::random(), CrossProjectGateAttemptTrigger::initial, earlier, earliest->checkedAt});
    }
    history.push_back(attempt);
    gateResults = attempt.results;
    gateAttempts = std::move(history);
}

void to_json(Json& out, const CrossProjectProjectRun& run) {
    out = Json::object();
    out["projectID"] = json::encode(run.projectID);
    out["dependencyProjectIDs"] = json::encode(run.dependencyProjectIDs);
    json::setOptional(out, "wave", run.wave);
    json::setOptional(out, "sessionID", run.sessionID);
    out["status"] = json::encode(run.status);
    out["message"] = run.message;
    // These lists can be unset or empty, and the scheduler starts a run with empty results and
    // attempts, not unset ones.
    json::setOptional(out, "completionGates", run.completionGates);
    json::setOptional(out, "gateResults", run.gateResults);
    json::setOptional(out, "gateAttempts", run.gateAttempts);
}

void from_json(const Json& in, CrossProjectProjectRun& run) {
    run.projectID = json::required<Uuid>(in, "projectID");
    run.dependencyProjectIDs = json::required<std::vector<Uuid>>(in, "dependencyProjectIDs");
    run.wave = json::optional<std::int64_t>(in, "wave");
    run.sessionID = json::optional<Uuid>(in, "sessionID");
    run.status = json::required<CrossProjectProjectRunStatus>(in, "status");
    run.message = json::required<std::string>(in, "message");
    run.completionGates = json::optional<std::vector<CrossProjectCompletionGate>>(in, "completionGates");
    run.gateResults = json::optional<std::vector<CrossProjectGateResult>>(in, "gateResults");
    run.gateAttempts = json::optional<std::vector<CrossProjectGateAttempt>>(in, "gateAttempts");
}

}  // namespace tolvarine
