// Judges a reconciled run by six fixed assertions over its manifest and events.
#pragma once

#include "context/ContextManifest.hpp"
#include "foundation/Dates.hpp"
#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionRun.hpp"
#include "governance/RunEvaluationReport.hpp"
#include "governance/RunEvaluationTally.hpp"

#include <vector>

namespace tolvarine {

struct RunEvaluator {
    /// The six assertions in dimension order (context, tool protocol, orchestration, sandbox, memory,
    /// observability). Reads the run's id and task type, the manifest's budget status, state and
    /// memory flags, and the events exactly as given (the caller passes the run's own events in
    /// sequence order). Never fails.
    RunEvaluationReport evaluate(const ExecutionRun& run, const ContextManifest& manifest,
                                 const std::vector<ExecutionEvent>& events, Date now) const;
    RunEvaluationReport evaluate(const ExecutionRun& run, const ContextManifest& manifest,
                                 const std::vector<ExecutionEvent>& events) const;
    /// The same from the tally of the events, which a caller that adds events one at a time keeps.
    RunEvaluationReport evaluate(const ExecutionRun& run, const ContextManifest& manifest,
                                 const RunEvaluationTally& events, Date now) const;
};

}  // namespace tolvarine
