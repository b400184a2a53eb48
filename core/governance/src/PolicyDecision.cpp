/*
 * Builds the record of a policy decision and converts it to and from JSON. The explanation is the
 * one value make alters: it is redacted and shortened before it is stored. The hash, the
 * fingerprint and the matched rule IDs are supplied by the caller and not computed or checked
 * here.
 */
#include "governance/PolicyDecision.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

PolicyDecision PolicyDecision::make(Uuid id, PolicyEffect effect, std::string_view explanation,
                                    std::vector<std::string> matchedRuleIDs, std::string policyHash,
                                    std::string decisionFingerprint, bool hardBoundary, Date createdAt) {
    return PolicyDecision{id,
                          effect,
                          graphemePrefix(SecretRedactor().redact(explanation).text, explanationLength),
                          std::move(matchedRuleIDs),
                          std::move(policyHash),
                          std::move(decisionFingerprint),
                          hardBoundary,
                          createdAt};
}

void to_json(Json& out, const PolicyDecision& decision) {
    out = Json::object();
    out["id"] = decision.id;
    out["effect"] = decision.effect;
    out["explanation"] = decision.explanation;
    out["matchedRuleIDs"] = json::encode(decision.matchedRuleIDs);
    out["policyHash"] = decision.policyHash;
    out["decisionFingerprint"] = decision.decisionFingerprint;
    out["hardBoundary"] = decision.hardBoundary;
    out["createdAt"] = decision.createdAt;
}

void from_json(const Json& in, PolicyDecision& decision) {
    decision.id = json::required<Uuid>(in, "id");
    decision.effect = json::required<PolicyEffect>(in, "effect");
    // Takes the stored explanation as it is; redaction and shortening belong to make.
    decision.explanation = json::required<std::string>(in, "explanation");
    decision.matchedRuleIDs = json::required<std::vector<std::string>>(in, "matchedRuleIDs");
    decision.policyHash = json::required<std::string>(in, "policyHash");
    decision.decisionFingerprint = json::required<std::string>(in, "decisionFingerprint");
    decision.hardBoundary = json::required<bool>(in, "hardBoundary");
    decision.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
