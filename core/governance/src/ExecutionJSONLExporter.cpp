/*
 * Writes a run as newline-terminated JSON records: the run itself first, then its events in the
 * order given, and last the evaluation when there is one.
 */
#include "governance/ExecutionJSONLExporter.hpp"

namespace tolvarine {

std::string ExecutionJSONLExporter::exportLines(const ExecutionRun& run, const std::vector<ExecutionEvent>& events,
                                                const std::optional<RunEvaluationReport>& evaluation) {
    const auto line = [](const Json& record) { return json::dumpSorted(record, true) + "\n"; };
    std::string out = line(json::encode(run));
    for (const auto& event : events) out += line(json::encode(event));
    if (evaluation) out += line(json::encode(*evaluation));
    return out;
}

}  // namespace tolvarine
