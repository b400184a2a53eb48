/*
 * Derives keys, marks and regression cases from run records, keeping no state between calls. An
 * event the store failed to take is marked by `failedAppend`, recognised by `isFailedAppend` and
 * left out by `repeatKey`, so `repeatKeys` never counts it as a repeat. For a failed run,
 * `regressionCase` takes the codes from `failedCodes` once and uses them for both the fingerprint
 * and the gates.
 */
#include "ExecutionRunLedger.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/EnumNames.hpp"
#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

std::optional<std::string> ExecutionRunLedger::repeatKey(const ExecutionEvent& event) {
    if (!event.adapterItemID || isFailedAppend(event)) return std::nullopt;
    // The item id is the one part of any length: it goes last, after parts of fixed length.
    auto key = event.runID.text();
    // Each enum value goes in as one raw byte, so the key is for comparing, not for display, and
    // two values that differ only above the low byte would share a key.
    key += static_cast<char>(event.category);
    key += static_cast<char>(event.phase);
    key += *event.adapterItemID;
    return key;
}

std::unordered_set<std::string> ExecutionRunLedger::repeatKeys(const std::vector<ExecutionEvent>& events) {
    std::unordered_set<std::string> keys;
    for (const auto& event : events) {
        if (auto key = repeatKey(event)) keys.insert(std::move(*key));
    }
    return keys;
}

bool ExecutionRunLedger::isFailedAppend(const ExecutionEvent& event) {
    const auto found = event.attributes.find(std::string(ExecutionEvent::failureClassificationKey));
    return found != event.attributes.end() && found->second == appendFailed;
}

ExecutionEvent ExecutionRunLedger::failedAppend(ExecutionEvent event) {
    event.phase = ExecutionEventPhase::needsInput;
    // Replaces a classification the event already carried; `isFailedAppend` looks for exactly this
    // value.
    event.attributes[std::string(ExecutionEvent::failureClassificationKey)] = std::string(appendFailed);
    return event;
}

std::vector<std::string> ExecutionRunLedger::failedCodes(const RunEvaluationReport& evaluation) {
    std::vector<std::string> codes;
    for (const auto& assertion : evaluation.assertions) {
        if (assertion.status == RunAssertionStatus::failed) codes.push_back(assertion.code);
    }
    return codes;
}

std::string ExecutionRunLedger::failureFingerprint(const ExecutionRun& run,
                                                   const std::vector<std::string>& failedCodes) {
    // Sorted in a copy so that report order does not matter: "b", "a" and "a", "b" both give
    // "a,b". Repeated codes stay repeated.
    auto sorted = failedCodes;
    std::sort(sorted.begin(), sorted.end());
    const auto reason = run.needsAttentionReason.value_or(enumString(run.status));
    // The fingerprint trims the text: without failed assertions the empty second line goes.
    return PromptPrivacy::fingerprint(reason + "\n" + join(sorted, ","));
}

RegressionCase ExecutionRunLedger::regressionCase(const ExecutionRun& run, const RunEvaluationReport& evaluation,
                                                  Date now) {
    const auto codes = failedCodes(evaluation);
    auto gates = codes;
    std::sort(gates.begin(), gates.end());
    std::vector<RegressionAssertion> assertions;
    for (const auto& assertion : evaluation.assertions) {
        if (assertion.status != RunAssertionStatus::failed) continue;
        // Named by dimension, not by code: two failed assertions of one dimension give two entries
        // of the same name.
        assertions.push_back(RegressionAssertion::make(Uuid::random(), enumName(assertion.dimension), "passed"));
    }
    const auto& envelope = run.envelope;
    return RegressionCase::make(Uuid::random(), envelope.taskID, envelope.runID, envelope.promptFingerprint,
                                failureFingerprint(run, codes), envelope.policyHash, gates, std::move(assertions), now);
}

}  // namespace tolvarine
