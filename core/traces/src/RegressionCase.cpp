/*
 * Builds a regression case from the ids, fingerprints, gates and assertions of a failure, tests
 * prompts against it and converts it to and from JSON. The prompt's text is not a field, so
 * `matches` can only compare fingerprints. The bounds set in `make` are not applied again on
 * reading.
 */
#include "traces/RegressionCase.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

RegressionCase RegressionCase::make(Uuid id, Uuid taskID, Uuid sourceTraceID, std::string promptFingerprint,
                                    std::string failureFingerprint, std::string policyHash,
                                    const std::vector<std::string>& gateNames,
                                    std::vector<RegressionAssertion> assertions, Date createdAt) {
    // The fields are filled by position; the empty braces hold the place of the gate names, which
    // are cut and added below. The time is kept to the whole second.
    RegressionCase regressionCase{id,
                                  taskID,
                                  sourceTraceID,
                                  std::move(promptFingerprint),
                                  std::move(failureFingerprint),
                                  std::move(policyHash),
                                  {},
                                  std::move(assertions),
                                  wholeSeconds(createdAt)};
    regressionCase.gateNames.reserve(gateNames.size());
    // Names are cut one by one and keep their order; duplicates and empty names stay.
    for (const auto& name : gateNames) regressionCase.gateNames.push_back(graphemePrefix(name, 200));
    return regressionCase;
}

// Expects the prompt's text, which is fingerprinted here. It can match only if the stored
// fingerprint was made by the same function.
bool RegressionCase::matches(std::string_view prompt) const {
    return PromptPrivacy::fingerprint(prompt) == promptFingerprint;
}

void to_json(Json& out, const RegressionCase& regressionCase) {
    out = Json::object();
    out["id"] = regressionCase.id;
    out["taskID"] = regressionCase.taskID;
    out["sourceTraceID"] = regressionCase.sourceTraceID;
    out["promptFingerprint"] = regressionCase.promptFingerprint;
    out["failureFingerprint"] = regressionCase.failureFingerprint;
    out["policyHash"] = regressionCase.policyHash;
    out["gateNames"] = json::encode(regressionCase.gateNames);
    out["assertions"] = json::encode(regressionCase.assertions);
    out["createdAt"] = regressionCase.createdAt;
}

void from_json(const Json& in, RegressionCase& regressionCase) {
    regressionCase.id = json::required<Uuid>(in, "id");
    regressionCase.taskID = json::required<Uuid>(in, "taskID");
    regressionCase.sourceTraceID = json::required<Uuid>(in, "sourceTraceID");
    regressionCase.promptFingerprint = json::required<std::string>(in, "promptFingerprint");
    regressionCase.failureFingerprint = json::required<std::string>(in, "failureFingerprint");
    regressionCase.policyHash = json::required<std::string>(in, "policyHash");
    regressionCase.gateNames = json::required<std::vector<std::string>>(in, "gateNames");
    regressionCase.assertions = json::required<std::vector<RegressionAssertion>>(in, "assertions");
    regressionCase.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
