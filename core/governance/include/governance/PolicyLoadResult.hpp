// The outcome of reading a project's policy file: the rules in force, or why none are.
#pragma once

#include "governance/ProjectPolicyDocument.hpp"

#include <optional>
#include <string>

namespace tolvarine {

struct PolicyLoadResult {
    /// Present only when the file exists and passed every check.
    std::optional<ProjectPolicyDocument> document;
    /// 64 lower-case hexadecimal digits naming the policy in force.
    std::string policyHash;
    /// Present exactly when the file exists but was refused; redacted, at most 1,000 characters.
    std::optional<std::string> errorMessage;

    friend bool operator==(const PolicyLoadResult&, const PolicyLoadResult&) = default;
};

}  // namespace tolvarine
