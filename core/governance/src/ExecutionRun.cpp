/*
 * Builds run records, brings them into line with their events and converts them to and from JSON.
 * Both reconcile overloads end in reconcileFromTally, which takes the counts from an
 * ExecutionRunTally and derives the status and end time from its flags. A caller that already
 * keeps a tally can use that method directly and avoid walking the events again.
 */
#include "governance/ExecutionRun.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

// Negative counts become 0, so -3 events are stored as 0, and the reason is cut to
// needsAttentionReasonLength by graphemes, which keeps a visible character from being split.
ExecutionRun ExecutionRun::make(ExecutionEnvelope envelope, TraceStatus status, std::int64_t eventCount,
                                std::int64_t toolCount, std::int64_t approvalCount, TokenUsage tokenUsage,
                                CostObservation cost, Date startedAt, std::optional<Date> completedAt,
                                std::optional<std::string> needsAttentionReason) {
    if (needsAttentionReason) needsAttentionReason = graphemePrefix(*needsAttentionReason, needsAttentionReasonLength);
    return ExecutionRun{std::move(envelope),
                        status,
                        std::max<std::int64_t>(eventCount, 0),
                        std::max<std::int64_t>(toolCount, 0),
                        std::max<std::int64_t>(approvalCount, 0),
                        std::move(tokenUsage),
                        std::move(cost),
                        startedAt,
                        completedAt,
                        std::move(needsAttentionReason)};
}

// Counts are replaced, not added to, so repeating the call with the same tally does not inflate
// them. They are updated for a cancelled run too.
void ExecutionRun::reconcileFromTally(const ExecutionRunTally& tally, Date now) {
    eventCount = tally.eventCount();
    toolCount = tally.toolCount();
    approvalCount = tally.approvalCount();
    // The user stopped the run: what its events say afterwards does not undo that, and it ended when
    // it was stopped.
    if (status == TraceStatus::cancelled) {
        if (!completedAt) completedAt = tally.lastCreatedAt().value_or(now);
        return;
    }
    // The order of the tests sets the precedence: needed input beats a failed completion, which
    // beats a completed one. With one failed and one completed completion the run is failed. When
    // no flag is set, the status stays as it was.
    if (tally.anyNeedsInput()) {
        status = TraceStatus::needsAttention;
        needsAttentionReason = std::string(needsInputReason);
    } else if (tally.anyFailedCompletion()) {
        status = TraceStatus::failed;
    } else if (tally.anyCompletedCompletion()) {
        status = TraceStatus::succeeded;
    }
    // A run still in progress has no end to record. Any other status, needsAttention included,
    // takes the time of the last tallied event, or now when there were no events.
    if (status == TraceStatus::running) return;
    completedAt = tally.lastCreatedAt().value_or(now);
}

void ExecutionRun::reconcile(const std::vector<ExecutionEvent>& events, Date now) {
    reconcileFromTally(ExecutionRunTally(events), now);
}

void ExecutionRun::reconcile(const std::vector<ExecutionEvent>& events) {
    reconcile(events, currentDate());
}

void to_json(Json& out, const ExecutionRun& run) {
    out = Json::object();
    out["envelope"] = json::encode(run.envelope);
    out["status"] = run.status;
    out["eventCount"] = run.eventCount;
    out["toolCount"] = run.toolCount;
    out["approvalCount"] = run.approvalCount;
    out["tokenUsage"] = json::encode(run.tokenUsage);
    out["cost"] = json::encode(run.cost);
    out["startedAt"] = run.startedAt;
    json::setOptional(out, "completedAt", run.completedAt);
    json::setOptional(out, "needsAttentionReason", run.needsAttentionReason);
}

// Fields are assigned one by one, so an exception part way leaves the earlier ones already
// overwritten.
void from_json(const Json& in, ExecutionRun& run) {
    run.envelope = json::required<ExecutionEnvelope>(in, "envelope");
    run.status = json::required<TraceStatus>(in, "status");
    run.eventCount = json::required<std::int64_t>(in, "eventCount");
    run.toolCount = json::required<std::int64_t>(in, "toolCount");
    run.approvalCount = json::required<std::int64_t>(in, "approvalCount");
    run.tokenUsage = json::required<TokenUsage>(in, "tokenUsage");
    run.cost = json::required<CostObservation>(in, "cost");
    run.startedAt = json::required<Date>(in, "startedAt");
    run.completedAt = json::optional<Date>(in, "completedAt");
    run.needsAttentionReason = json::optional<std::string>(in, "needsAttentionReason");
}

}  // namespace tolvarine
