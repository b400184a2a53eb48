// The summary record of one agent run: its binding, status, counts, reported usage and cost, and why
// it needs attention.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "governance/CostObservation.hpp"
#include "governance/ExecutionEnvelope.hpp"
#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionRunTally.hpp"
#include "governance/TokenUsage.hpp"
#include "governance/TraceStatus.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ExecutionRun {
    static constexpr std::size_t needsAttentionReasonLength = 300;

    /// Reason codes the system writes into `needsAttentionReason`.
    static constexpr std::string_view needsInputReason = "needs-input";
    static constexpr std::string_view appRelaunchPausedReason = "app-relaunch-paused";
    static constexpr std::string_view sqliteAppendFailedReason = "sqlite-append-failed";

    ExecutionEnvelope envelope;
    TraceStatus status = TraceStatus::running;
    std::int64_t eventCount = 0;
    std::int64_t toolCount = 0;
    std::int64_t approvalCount = 0;
    TokenUsage tokenUsage = TokenUsage::unavailable();
    CostObservation cost = CostObservation::unavailable();
    Date startedAt;
    std::optional<Date> completedAt;
    std::optional<std::string> needsAttentionReason;

    /// Negative counts become 0; a reason is cut to its first 300 characters.
    static ExecutionRun make(ExecutionEnvelope envelope, TraceStatus status, std::int64_t eventCount,
                             std::int64_t toolCount, std::int64_t approvalCount, TokenUsage tokenUsage,
                             CostObservation cost, Date startedAt, std::optional<Date> completedAt = std::nullopt,
                             std::optional<std::string> needsAttentionReason = std::nullopt);

    /// The run's identity: its envelope's run id.
    const Uuid& id() const { return envelope.runID; }

    /// Brings counts, status and completion time up to date from the run's events (in sequence
    /// order): a `needsInput` event makes the run need attention ("needs-input"), else a failed
    /// completion fails it, else a completed completion makes it succeed. Once the run is no longer
    /// running, `completedAt` is the last event's time (`now` for no events). A `cancelled` run stays
    /// cancelled whatever its events say, and keeps the completion time it has. Usage, cost, start and
    /// envelope are never touched.
    void reconcile(const std::vector<ExecutionEvent>& events, Date now);
    void reconcile(const std::vector<ExecutionEvent>& events);

    /// The same, from a tally kept up to date event by event: constant time.
    void reconcileFromTally(const ExecutionRunTally& tally, Date now);

    friend bool operator==(const ExecutionRun&, const ExecutionRun&) = default;
};

/// "completedAt" and "needsAttentionReason" only when present; every other key always.
void to_json(Json& out, const ExecutionRun& run);
/// Takes the values as stored (no clamping, no cutting).
void from_json(const Json& in, ExecutionRun& run);

}  // namespace tolvarine
