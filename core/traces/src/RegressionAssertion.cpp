/*
 * Builds assertions with bounded text and converts them to and from JSON.
 */
#include "traces/RegressionAssertion.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

// The expected value is redacted before it is cut, since a cut at 500 could split a secret and
// hide it from the redactor. The kind is only cut.
RegressionAssertion RegressionAssertion::make(Uuid id, std::string_view kind, std::string_view expectedValue) {
    return RegressionAssertion{id, graphemePrefix(kind, 100),
                               graphemePrefix(SecretRedactor().redact(expectedValue).text, 500)};
}

void to_json(Json& out, const RegressionAssertion& assertion) {
    out = Json::object();
    out["id"] = assertion.id;
    out["kind"] = assertion.kind;
    out["expectedValue"] = assertion.expectedValue;
}

void from_json(const Json& in, RegressionAssertion& assertion) {
    assertion.id = json::required<Uuid>(in, "id");
    assertion.kind = json::required<std::string>(in, "kind");
    assertion.expectedValue = json::required<std::string>(in, "expectedValue");
}

}  // namespace tolvarine
