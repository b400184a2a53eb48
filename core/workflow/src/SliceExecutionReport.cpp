/*
 * Derives success, the widest wave, the time span and the wave of a title from the report's stored
 * lists, and converts the report to and from JSON. The derived values are not written out, so
 * after a load they follow from results, waves and dependencyIssues. Both JSON functions use the
 * same nine keys, and a renamed key must change in both.
 */
#include "workflow/SliceExecutionReport.hpp"

#include <algorithm>

namespace tolvarine {

bool SliceExecutionReport::succeeded() const {
    // Dependency issues fail the report even when results is empty. With no issues and no results
    // the answer is true, since none_of holds for an empty range.
    if (!dependencyIssues.empty()) return false;
    return std::ranges::none_of(results,
                                [](const AgentWorkResult& result) { return result.state == AgentWorkState::failed; });
}

std::int64_t SliceExecutionReport::peakParallelism() const {
    std::size_t peak = 0;
    // Waves of 2, 5 and 3 titles give 5; no waves give 0.
    for (const auto& wave : waves) peak = std::max(peak, wave.sliceTitles.size());
    return static_cast<std::int64_t>(peak);
}

std::int64_t SliceExecutionReport::durationMilliseconds() const {
    // front() and back() need a non-empty list. Pauses between waves count towards the span, which
    // relies on the waves being stored in time order.
    if (waves.empty()) return 0;
    return elapsedMilliseconds(waves.front().startedAt, waves.back().completedAt);
}

std::optional<std::int64_t> SliceExecutionReport::waveIndex(const std::optional<std::string>& sliceTitle) const {
    if (!sliceTitle) return std::nullopt;
    for (const auto& wave : waves) {
        // The stored index is returned, not the position in the list; if a title is repeated, the
        // first wave holding it wins.
        if (std::ranges::find(wave.sliceTitles, *sliceTitle) != wave.sliceTitles.end()) return wave.index;
    }
    return std::nullopt;
}

void to_json(Json& out, const SliceExecutionReport& report) {
    out = Json::object();
    out["id"] = json::encode(report.id);
    out["taskID"] = json::encode(report.taskID);
    out["planID"] = json::encode(report.planID);
    out["results"] = json::encode(report.results);
    out["commands"] = json::encode(report.commands);
    out["skippedChecks"] = json::encode(report.skippedChecks);
    out["waves"] = json::encode(report.waves);
    out["dependencyIssues"] = json::encode(report.dependencyIssues);
    out["createdAt"] = json::encode(report.createdAt);
}

void from_json(const Json& in, SliceExecutionReport& report) {
    report.id = json::required<Uuid>(in, "id");
    report.taskID = json::required<Uuid>(in, "taskID");
    report.planID = json::required<Uuid>(in, "planID");
    report.results = json::required<std::vector<AgentWorkResult>>(in, "results");
    report.commands = json::required<std::vector<CommandEvidence>>(in, "commands");
    report.skippedChecks = json::required<std::vector<std::string>>(in, "skippedChecks");
    report.waves = json::required<std::vector<SliceExecutionWave>>(in, "waves");
    report.dependencyIssues = json::required<std::vector<std::string>>(in, "dependencyIssues");
    report.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
