// The decoded project policy file `.tolvarine/policy.json`.
#pragma once

#include "foundation/Json.hpp"
#include "governance/PolicyRule.hpp"

#include <cstdint>
#include <vector>

namespace tolvarine {

struct ProjectPolicyDocument {
    std::int64_t version = 1;
    std::vector<PolicyRule> rules;

    friend bool operator==(const ProjectPolicyDocument&, const ProjectPolicyDocument&) = default;
};

void to_json(Json& out, const ProjectPolicyDocument& document);
/// Requires "version" and "rules".
void from_json(const Json& in, ProjectPolicyDocument& document);

}  // namespace tolvarine
