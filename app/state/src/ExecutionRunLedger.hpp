// The rules of the current run's event log as the hub keeps it in memory, and of the regression case a
// failed run becomes: plain functions over records, used by the run-ledger operations of the pipeline.
#pragma once

#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionRun.hpp"
#include "governance/RunEvaluationReport.hpp"
#include "traces/RegressionCase.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tolvarine {

struct ExecutionRunLedger {
    /// The attribute value and run reason of an event the store could not take.
    static constexpr std::string_view appendFailed = "sqlite-append-failed";

    /// What tells an event's repeats as the store's admission rule sees them: the same run, adapter item id,
    /// category and phase. Nothing for an event that has no repeats: one without an adapter item id, and one
    /// the store could not take (not stored, so the store takes the next one of its item).
    static std::optional<std::string> repeatKey(const ExecutionEvent& event);
    /// The repeat keys of the log's events, among the events the store took or is taking.
    static std::unordered_set<std::string> repeatKeys(const std::vector<ExecutionEvent>& events);

    /// The event as kept when the store failed to take it: `needsInput`, classified "sqlite-append-failed".
    static ExecutionEvent failedAppend(ExecutionEvent event);
    /// Whether the event is one the store failed to take.
    static bool isFailedAppend(const ExecutionEvent& event);

    /// The failure fingerprint of a regression case: the fingerprint of the run's attention reason (else
    /// its status's name), a line feed, and the codes of the failed assertions sorted and joined by ",".
    static std::string failureFingerprint(const ExecutionRun& run, const std::vector<std::string>& failedCodes);

    /// The regression case of a failed or needs-attention run with its evaluation: keyed by the run id,
    /// its failed assertions' codes sorted as gates, one "passed" expectation per failed assertion in
    /// report order.
    static RegressionCase regressionCase(const ExecutionRun& run, const RunEvaluationReport& evaluation, Date now);

    /// The codes of the evaluation's failed assertions, in report order.
    static std::vector<std::string> failedCodes(const RunEvaluationReport& evaluation);
};

}  // namespace tolvarine
