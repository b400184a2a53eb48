/*
 * Turns finished work into spans and finished traces into exports and test cases. The operations
 * share no working state: each builds its result from its arguments, and only the trimming step
 * also reads the recorder's retention limit. Spans pass through `TraceSpan::make`, which cleans
 * their text, while the JSON export checks the encoded text itself before writing it.
 */
#include "traces/StructuredTraceRecorder.hpp"

#include "TraceJsonText.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Json.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

// A trace without a completion time is ranked by its creation time, so it still has a place in the
// order.
Date newestTime(const StructuredTrace& trace) {
    return trace.completedAt.value_or(trace.createdAt);
}

}  // namespace

// A measured `elapsed` wins over the difference of the two dates. Either way the duration is taken
// before `TraceSpan::make` reduces the dates to whole seconds, and a negative one, as when the
// clock was set back, becomes 0.
TraceSpan StructuredTraceRecorder::completedSpan(Uuid id, std::optional<Uuid> parentID, TraceOperation operation,
                                                 std::string_view name, TraceStatus status, Date startedAt,
                                                 Date endedAt, std::optional<std::chrono::nanoseconds> elapsed,
                                                 TokenUsage tokenUsage, CostObservation cost,
                                                 std::optional<StructuredFailure> failure,
                                                 const std::map<std::string, std::string>& attributes) const {
    // Truncation toward zero either way; the microsecond dates cannot overflow a count of milliseconds.
    const auto milliseconds = elapsed
                                  ? std::chrono::duration_cast<std::chrono::milliseconds>(*elapsed).count()
                                  : std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - startedAt).count();
    return TraceSpan::make(id, parentID, operation, name, status, startedAt, endedAt,
                           std::max<std::int64_t>(milliseconds, 0), std::move(tokenUsage), std::move(cost),
                           std::move(failure), attributes);
}

// Running traces are all kept, come first in their given order and do not count towards the limit.
// With a limit of 2, one running trace and others finished at 5, 9 and 7, the result is the
// running one, then 9, then 7.
std::vector<StructuredTrace> StructuredTraceRecorder::retained(const std::vector<StructuredTrace>& traces) const {
    std::vector<StructuredTrace> kept;
    // Pointers into `traces` spare copying entries that are dropped later; they stay valid because
    // the input is not changed here.
    std::vector<const StructuredTrace*> terminal;
    for (const auto& trace : traces) {
        if (trace.status == TraceStatus::running) {
            kept.push_back(trace);
        } else {
            terminal.push_back(&trace);
        }
    }
    // Newest first, so the cut below drops the oldest; the stable sort leaves traces of equal time
    // in their given order.
    std::stable_sort(terminal.begin(), terminal.end(), [](const StructuredTrace* left, const StructuredTrace* right) {
        return newestTime(*left) > newestTime(*right);
    });
    // Without the size check, a short list would grow by null pointers that the next loop
    // dereferences.
    if (terminal.size() > retentionLimit) terminal.resize(retentionLimit);
    for (const auto* trace : terminal) kept.push_back(*trace);
    return kept;
}

std::string StructuredTraceRecorder::jsonLines(const std::vector<StructuredTrace>& traces) const {
    std::string lines;
    for (const auto& trace : traces) {
        const auto encoded = json::encode(trace);
        // One trace with invalid text fails the whole export; the lines already built are
        // discarded.
        if (!traces_detail::holdsOnlyUtf8(encoded)) {
            throw TolvarineError::commandFailed("Could not encode structured trace as UTF-8 JSON.");
        }
        // Separates lines rather than ending them: there is no trailing line feed, and no traces
        // give an empty text.
        if (!lines.empty()) lines += '\n';
        lines += json::dumpSorted(encoded, true);
    }
    return lines;
}

std::optional<RegressionCase> StructuredTraceRecorder::regressionCase(const StructuredTrace& trace,
                                                                      const std::string& policyHash,
                                                                      const std::vector<std::string>& gateNames,
                                                                      Date now) const {
    if (trace.status != TraceStatus::failed && trace.status != TraceStatus::needsAttention) return std::nullopt;

    std::string failureFingerprint;
    if (trace.failure) {
        failureFingerprint = trace.failure->fingerprint;
    } else {
        std::vector<std::string> spanFingerprints;
        for (const auto& span : trace.spans) {
            if (span.failure) spanFingerprints.push_back(span.failure->fingerprint);
        }
        // The trace's own failure takes precedence; this fallback combines the span failures in
        // span order, repeats included.
        failureFingerprint = PromptPrivacy::fingerprint(join(spanFingerprints, "\n"));
    }

    // The case expects the opposite of what was recorded: success, and a pass for every gate.
    // Gates "build" and "lint" give three assertions, the last two being "build=passed" and
    // "lint=passed".
    std::vector<RegressionAssertion> assertions{RegressionAssertion::make(Uuid::random(), "traceStatus", "succeeded")};
    for (const auto& gate : gateNames)
        assertions.push_back(RegressionAssertion::make(Uuid::random(), "gate", gate + "=passed"));
    return RegressionCase::make(Uuid::random(), trace.taskID, trace.id, trace.promptFingerprint,
                                std::move(failureFingerprint), policyHash, gateNames, std::move(assertions), now);
}

}  // namespace tolvarine
