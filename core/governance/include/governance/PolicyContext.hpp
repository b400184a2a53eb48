// The description of one guarded action, as the policy engine decides it.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "governance/ModelToolPolicy.hpp"
#include "governance/PolicyAction.hpp"
#include "governance/PolicyCommandCategory.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct PolicyContext {
    PolicyAction action = PolicyAction::localRead;
    std::optional<AgentRole> role;
    /// Project-relative paths exactly as the caller gave them: never trimmed, case-folded or resolved.
    std::vector<std::string> projectRelativePaths;
    std::optional<PolicyCommandCategory> commandCategory;
    /// The program's file name; enters only the decision fingerprint.
    std::optional<std::string> executable;
    std::optional<std::string> subcommand;
    /// Lower case.
    std::optional<std::string> remoteHost;
    std::optional<ModelToolPolicy> toolPolicy;

    /// Keeps only the last path component of `executable` and lower-cases `remoteHost`; stores the
    /// other fields unchanged.
    static PolicyContext make(PolicyAction action, std::optional<AgentRole> role = std::nullopt,
                              std::vector<std::string> projectRelativePaths = {},
                              std::optional<PolicyCommandCategory> commandCategory = std::nullopt,
                              std::optional<std::string> executable = std::nullopt,
                              std::optional<std::string> subcommand = std::nullopt,
                              std::optional<std::string> remoteHost = std::nullopt,
                              std::optional<ModelToolPolicy> toolPolicy = std::nullopt);

    friend bool operator==(const PolicyContext&, const PolicyContext&) = default;
};

/// Absent optionals are left out; "projectRelativePaths" is always written.
void to_json(Json& out, const PolicyContext& context);
/// Takes the values as written (no normalisation).
void from_json(const Json& in, PolicyContext& context);

}  // namespace tolvarine
