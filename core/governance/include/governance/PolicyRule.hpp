// One project rule of the policy file: which actions (by role, command category, host and path) it
// denies or sends for approval.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "governance/PolicyAction.hpp"
#include "governance/PolicyCommandCategory.hpp"
#include "governance/PolicyEffect.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct PolicyRule {
    static constexpr std::size_t explanationLength = 500;

    std::string id;
    PolicyEffect effect = PolicyEffect::deny;
    std::vector<PolicyAction> actions;
    std::vector<std::string> pathPatterns;
    std::vector<PolicyCommandCategory> commandCategories;
    std::vector<AgentRole> roles;
    std::vector<std::string> remoteHosts;
    std::string explanation;

    /// Lower-cases every remote host and redacts the explanation, cut to its first 500 characters.
    /// Everything else is kept exactly as given.
    static PolicyRule make(std::string id, PolicyEffect effect, std::vector<PolicyAction> actions,
                           std::vector<std::string> pathPatterns, std::vector<PolicyCommandCategory> commandCategories,
                           std::vector<AgentRole> roles, std::vector<std::string> remoteHosts,
                           std::string_view explanation);

    friend bool operator==(const PolicyRule&, const PolicyRule&) = default;
};

/// Every key is written, empty lists included.
void to_json(Json& out, const PolicyRule& rule);
/// Requires "id", "effect", "actions" and "explanation"; missing lists are empty. Normalises like make.
void from_json(const Json& in, PolicyRule& rule);

}  // namespace tolvarine
