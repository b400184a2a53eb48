/*
 * Builds traces, works out a missing status or completion time, and converts traces to and from
 * JSON. `make` fingerprints the prompt and hands over to `makeWithFingerprint`, while `decode`
 * fills gaps in stored data by similar rules. In both paths the status comes before the completion
 * time, which depends on it.
 */
#include "traces/StructuredTrace.hpp"

#include "context/PromptPrivacy.hpp"

#include <algorithm>

namespace tolvarine {

namespace {

bool isTerminal(TraceStatus status) {
    return status != TraceStatus::running;
}

}  // namespace

// An absent report, one without commands and an empty result list all count as no failure, so a
// trace with no evidence at all is `succeeded`. `running` is never derived; it has to be given.
TraceStatus StructuredTrace::derivedStatus(const std::optional<StructuredFailure>& failure,
                                           const std::optional<VerificationReport>& verification,
                                           const std::vector<AgentWorkResult>& agentResults) {
    if (failure) return TraceStatus::failed;
    if (verification && std::any_of(verification->commands.begin(), verification->commands.end(),
                                    [](const CommandEvidence& command) { return command.exitCode != 0; })) {
        return TraceStatus::failed;
    }
    if (std::any_of(agentResults.begin(), agentResults.end(),
                    [](const AgentWorkResult& result) { return result.state == AgentWorkState::failed; })) {
        return TraceStatus::failed;
    }
    return TraceStatus::succeeded;
}

StructuredTrace StructuredTrace::makeWithFingerprint(StructuredTrace parts, std::string promptFingerprint,
                                                     std::optional<TraceStatus> status, Date createdAt,
                                                     std::optional<Date> completedAt) {
    auto trace = std::move(parts);
    trace.promptFingerprint = std::move(promptFingerprint);
    // A status already set in `parts` is ignored: only the argument or the derived value counts.
    // The reports are read from `trace`, because `parts` has been moved from.
    trace.status = status.value_or(derivedStatus(trace.failure, trace.verification, trace.agentResults));
    trace.createdAt = wholeSeconds(createdAt);
    if (completedAt) {
        trace.completedAt = wholeSeconds(*completedAt);
    } else if (isTerminal(trace.status)) {
        // A trace created at second 100 that has failed and has no completion time is completed at
        // 100 as well.
        trace.completedAt = trace.createdAt;
    } else {
        // Clears a completion time that may have come along in `parts`.
        trace.completedAt.reset();
    }
    return trace;
}

StructuredTrace StructuredTrace::make(StructuredTrace parts, std::string_view prompt, std::optional<TraceStatus> status,
                                      Date createdAt, std::optional<Date> completedAt) {
    return makeWithFingerprint(std::move(parts), PromptPrivacy::fingerprint(prompt), status, createdAt, completedAt);
}

// Fields are read in an order that lets later defaults use earlier values: reports and failure
// before the status, status and creation time before the completion time.
StructuredTrace StructuredTrace::decode(const Json& in, std::optional<Uuid> fallbackID, std::optional<Date> now) {
    StructuredTrace trace;
    trace.taskID = json::required<Uuid>(in, "taskID");
    if (auto id = json::optional<Uuid>(in, "id")) {
        trace.id = *id;
    } else {
        trace.id = fallbackID ? *fallbackID : Uuid::random();
    }
    if (auto fingerprint = json::optional<std::string>(in, "promptFingerprint")) {
        trace.promptFingerprint = std::move(*fingerprint);
    } else {
        // With neither key present, this is the fingerprint of the empty text.
        trace.promptFingerprint = PromptPrivacy::fingerprint(json::valueOr<std::string>(in, "prompt", {}));
    }
    trace.modelRoutes = json::valueOr<std::vector<ModelRoute>>(in, "modelRoutes", {});
    trace.verification = json::optional<VerificationReport>(in, "verification");
    trace.review = json::optional<DiffReviewReport>(in, "review");
    trace.agentResults = json::valueOr<std::vector<AgentWorkResult>>(in, "agentResults", {});
    trace.decisionLedger = json::optional<ChiefDecisionLedger>(in, "decisionLedger");
    trace.runControlSnapshot = json::optional<RunControlSnapshot>(in, "runControlSnapshot");
    trace.spans = json::valueOr<std::vector<TraceSpan>>(in, "spans", {});
    trace.failure = json::optional<StructuredFailure>(in, "failure");
    if (auto created = json::optional<Date>(in, "createdAt")) {
        // A stored time is taken as it is; only the substitute below is brought to the whole
        // second.
        trace.createdAt = *created;
    } else {
        trace.createdAt = wholeSeconds(now.value_or(currentDate()));
    }
    if (auto status = json::optional<TraceStatus>(in, "status")) {
        trace.status = *status;
    } else {
        trace.status = derivedStatus(trace.failure, trace.verification, trace.agentResults);
    }
    trace.completedAt = json::optional<Date>(in, "completedAt");
    // Only a missing time is filled in, and a running trace is left without one.
    if (!trace.completedAt && isTerminal(trace.status)) trace.completedAt = trace.createdAt;
    return trace;
}

// The reports are lost in a round trip. The status is therefore always written, since `decode`
// could not derive a failure from reports that are gone.
void to_json(Json& out, const StructuredTrace& trace) {
    out = Json::object();
    out["id"] = trace.id;
    out["taskID"] = trace.taskID;
    out["promptFingerprint"] = trace.promptFingerprint;
    out["status"] = trace.status;
    out["modelRoutes"] = json::encode(trace.modelRoutes);
    out["spans"] = json::encode(trace.spans);
    json::setOptional(out, "failure", trace.failure);
    out["createdAt"] = trace.createdAt;
    json::setOptional(out, "completedAt", trace.completedAt);
}

void from_json(const Json& in, StructuredTrace& trace) {
    trace = StructuredTrace::decode(in);
}

}  // namespace tolvarine
