/*
 * Builds one checked statement about a run, derives its identifier and converts it to and from
 * JSON. RunEvaluator creates these through make, and RunEvaluationReport weighs their status
 * together with the required flag.
 */
#include "governance/RunEvaluationAssertion.hpp"

#include "foundation/Text.hpp"

namespace tolvarine {

RunEvaluationAssertion RunEvaluationAssertion::make(RunEvaluationDimension dimension, std::string code,
                                                    RunAssertionStatus status, bool required,
                                                    std::vector<Uuid> evidenceEventIDs,
                                                    std::optional<std::string> nextAction) {
    // Limits the hint's length in graphemes; an absent hint stays absent.
    if (nextAction) nextAction = graphemePrefix(*nextAction, nextActionLength);
    return RunEvaluationAssertion{
        dimension, std::move(code), status, required, std::move(evidenceEventIDs), std::move(nextAction)};
}

// Joins the dimension's enum string and the code with a colon. The result is computed on each call
// and not written to JSON, so renaming a code changes the identifier, and two assertions sharing
// both parts share it too.
std::string RunEvaluationAssertion::id() const {
    return enumString(dimension) + ":" + code;
}

void to_json(Json& out, const RunEvaluationAssertion& assertion) {
    out = Json::object();
    out["dimension"] = assertion.dimension;
    out["code"] = assertion.code;
    out["status"] = assertion.status;
    out["required"] = assertion.required;
    out["evidenceEventIDs"] = json::encode(assertion.evidenceEventIDs);
    json::setOptional(out, "nextAction", assertion.nextAction);
}

void from_json(const Json& in, RunEvaluationAssertion& assertion) {
    assertion.dimension = json::required<RunEvaluationDimension>(in, "dimension");
    assertion.code = json::required<std::string>(in, "code");
    assertion.status = json::required<RunAssertionStatus>(in, "status");
    assertion.required = json::required<bool>(in, "required");
    assertion.evidenceEventIDs = json::required<std::vector<Uuid>>(in, "evidenceEventIDs");
    assertion.nextAction = json::optional<std::string>(in, "nextAction");
}

}  // namespace tolvarine
