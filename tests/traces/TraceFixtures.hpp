// A trace with fixed identities and times, shared by the trace suites and the benchmark.
#pragma once

#include "traces/StructuredTrace.hpp"
#include "traces/StructuredTraceRecorder.hpp"

#include <chrono>
#include <map>
#include <string>

namespace tolvarine::test {

// The base time is a whole second, so nothing is lost when dates are stored without fractions.
inline Date traceFixtureTime(int secondsAfter = 0) {
    return *parseIso8601("2026-12-12T10:00:00Z") + std::chrono::seconds{secondsAfter};
}

// The measured 1500 ms differ on purpose from the one second between start and end, so a test can
// tell which of them gave the duration. The "prompt" attribute is there to be dropped.
inline TraceSpan fixedVerificationSpan() {
    return StructuredTraceRecorder().completedSpan(
        *Uuid::parse("33333333-3333-4333-8333-333333333333"), std::nullopt, TraceOperation::verification, "verify a/b",
        TraceStatus::failed, traceFixtureTime(), traceFixtureTime(1), std::chrono::milliseconds{1500},
        TokenUsage::make(MetricAvailability::providerReported, 10, std::nullopt, 5, std::nullopt),
        CostObservation::unavailable(), StructuredFailure::make("VERIFY_FAILED", "verification", "exit 1"),
        {{"branch", "feature/x"}, {"role", "implementer"}, {"prompt", "never kept"}});
}

// No status is passed: it is derived as failed from the contents. A change to any value here also
// changes the exact JSON lines and fingerprints that the suites expect.
inline StructuredTrace fixedFailedTrace() {
    StructuredTrace parts;
    parts.id = *Uuid::parse("11111111-1111-4111-8111-111111111111");
    parts.taskID = *Uuid::parse("22222222-2222-4222-8222-222222222222");
    parts.spans = {fixedVerificationSpan()};
    parts.failure = StructuredFailure::make("VERIFY_FAILED", "verification", "exit 1");
    return StructuredTrace::make(std::move(parts), "Fix the upload", std::nullopt, traceFixtureTime(),
                                 traceFixtureTime(2));
}

}  // namespace tolvarine::test
