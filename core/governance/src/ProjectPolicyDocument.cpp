/*
 * Converts a versioned list of policy rules to and from JSON; the version is carried through
 * unchecked, and each rule uses PolicyRule's own conversion.
 */
#include "governance/ProjectPolicyDocument.hpp"

namespace tolvarine {

void to_json(Json& out, const ProjectPolicyDocument& document) {
    out = Json::object();
    out["version"] = document.version;
    out["rules"] = json::encode(document.rules);
}

void from_json(const Json& in, ProjectPolicyDocument& document) {
    document.version = json::required<std::int64_t>(in, "version");
    document.rules = json::required<std::vector<PolicyRule>>(in, "rules");
}

}  // namespace tolvarine
