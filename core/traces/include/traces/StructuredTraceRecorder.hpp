// The stateless trace service: completed spans, which stored traces to keep, the privacy-safe JSON-lines
// export, and regression cases from failed traces.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Uuid.hpp"
#include "governance/CostObservation.hpp"
#include "governance/TokenUsage.hpp"
#include "governance/TraceStatus.hpp"
#include "traces/RegressionCase.hpp"
#include "traces/StructuredFailure.hpp"
#include "traces/StructuredTrace.hpp"
#include "traces/TraceOperation.hpp"
#include "traces/TraceSpan.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class StructuredTraceRecorder {
public:
    /// The most terminal traces `retained` keeps.
    static constexpr std::size_t retentionLimit = 500;
    /// The stored trace count from which the interface warns of the limit.
    static constexpr std::size_t warningThreshold = 450;
    static constexpr const char* retentionWarning =
        "Trace history is approaching the 500-record local retention limit. Export before the oldest completed "
        "traces are pruned.";

    /// A span that has ended at `endedAt`, with a duration in whole milliseconds (never negative) taken from
    /// `elapsed` when given, else from the two times. Built as TraceSpan::make builds it. Never fails.
    TraceSpan completedSpan(Uuid id, std::optional<Uuid> parentID, TraceOperation operation, std::string_view name,
                            TraceStatus status, Date startedAt, Date endedAt,
                            std::optional<std::chrono::nanoseconds> elapsed, TokenUsage tokenUsage,
                            CostObservation cost, std::optional<StructuredFailure> failure,
                            const std::map<std::string, std::string>& attributes) const;

    /// The running traces in their given order, then the 500 newest terminal ones by completion (else
    /// creation) time, newest first; equal times keep their given order. A sub-list of the same records.
    std::vector<StructuredTrace> retained(const std::vector<StructuredTrace>& traces) const;

    /// One line per trace in the given order, joined by line feeds with none after the last: the trace's
    /// JSON form with the keys of every object sorted, dates to the whole second and "/" written as "\/".
    /// Throws TolvarineError::commandFailed "Could not encode structured trace as UTF-8 JSON." when a trace
    /// holds text that is not UTF-8, and the encoder's error (a non-finite cost) as it is; nothing is
    /// returned then.
    std::string jsonLines(const std::vector<StructuredTrace>& traces) const;

    /// A case for a failed or needs-attention trace, else nothing: its failure's fingerprint (or that of
    /// its span failures' fingerprints, one per line), the policy hash and gate names given, and the
    /// assertions "traceStatus" = "succeeded" then "gate" = "<name>=passed" per gate. Created at `now`.
    std::optional<RegressionCase> regressionCase(const StructuredTrace& trace, const std::string& policyHash,
                                                 const std::vector<std::string>& gateNames,
                                                 Date now = currentDate()) const;
};

}  // namespace tolvarine
