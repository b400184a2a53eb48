/*
 * Builds policy rules in a uniform form and converts them to and from JSON. Loading a rule goes
 * through make as well, so rules from JSON get the same host lowercasing, redaction and length
 * limit as rules built in code.
 */
#include "governance/PolicyRule.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

PolicyRule PolicyRule::make(std::string id, PolicyEffect effect, std::vector<PolicyAction> actions,
                            std::vector<std::string> pathPatterns, std::vector<PolicyCommandCategory> commandCategories,
                            std::vector<AgentRole> roles, std::vector<std::string> remoteHosts,
                            std::string_view explanation) {
    // Matches the lowercasing of remoteHost in PolicyContext::make, so a rule written for
    // "Example.COM" holds "example.com".
    for (auto& host : remoteHosts) host = lowercased(host);
    return PolicyRule{std::move(id),
                      effect,
                      std::move(actions),
                      std::move(pathPatterns),
                      std::move(commandCategories),
                      std::move(roles),
                      std::move(remoteHosts),
                      graphemePrefix(SecretRedactor().redact(explanation).text, explanationLength)};
}

void to_json(Json& out, const PolicyRule& rule) {
    out = Json::object();
    out["id"] = rule.id;
    out["effect"] = rule.effect;
    out["actions"] = json::encode(rule.actions);
    out["pathPatterns"] = json::encode(rule.pathPatterns);
    out["commandCategories"] = json::encode(rule.commandCategories);
    out["roles"] = json::encode(rule.roles);
    out["remoteHosts"] = json::encode(rule.remoteHosts);
    out["explanation"] = rule.explanation;
}

void from_json(const Json& in, PolicyRule& rule) {
    auto id = json::required<std::string>(in, "id");
    const auto effect = json::required<PolicyEffect>(in, "effect");
    auto actions = json::required<std::vector<PolicyAction>>(in, "actions");
    // The four filter lists default to empty, so a rule can be written with just an id, effect,
    // actions and explanation. to_json writes the lists even when they are empty.
    auto pathPatterns = json::valueOr<std::vector<std::string>>(in, "pathPatterns", {});
    auto commandCategories = json::valueOr<std::vector<PolicyCommandCategory>>(in, "commandCategories", {});
    auto roles = json::valueOr<std::vector<AgentRole>>(in, "roles", {});
    auto remoteHosts = json::valueOr<std::vector<std::string>>(in, "remoteHosts", {});
    const auto explanation = json::required<std::string>(in, "explanation");
    // The target is assigned once, after all reads, so a read that throws leaves the caller's rule
    // unchanged.
    rule = PolicyRule::make(std::move(id), effect, std::move(actions), std::move(pathPatterns),
                            std::move(commandCategories), std::move(roles), std::move(remoteHosts), explanation);
}

}  // namespace tolvarine
