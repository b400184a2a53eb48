// The privacy-safe evidence of one run as JSON Lines: the run, its events, then its evaluation.
#pragma once

#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionRun.hpp"
#include "governance/RunEvaluationReport.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct ExecutionJSONLExporter {
    ExecutionJSONLExporter() = delete;

    /// The file name the export is offered under.
    static constexpr std::string_view defaultFileName = "Tolvarine-run-evidence.jsonl";

    /// One compact JSON object per line, every line ending in "\n": the run, each event in the order
    /// given (neither sorted nor filtered), then the evaluation when there is one. Keys are sorted at
    /// every level and "/" is written as "\/". Throws JsonEncodeError, with no partial text, when a
    /// record cannot be encoded.
    static std::string exportLines(const ExecutionRun& run, const std::vector<ExecutionEvent>& events,
                                   const std::optional<RunEvaluationReport>& evaluation);
};

}  // namespace tolvarine
