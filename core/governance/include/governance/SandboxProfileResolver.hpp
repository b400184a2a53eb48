// Derives the recommended sandbox profile of a task and checks the profile a run is about to use.
#pragma once

#include "foundation/TaskType.hpp"
#include "governance/SandboxProfile.hpp"
#include "governance/SandboxResolutionError.hpp"

#include <filesystem>
#include <string>

namespace tolvarine {

struct SandboxProfileResolver {
    /// Read-only for questions, planning, review and documentation; the project root alone writable
    /// for implementation and release. Never the network.
    SandboxProfile resolve(TaskType taskType, const std::filesystem::path& projectRoot, std::string policyHash) const;

    /// Throws SandboxResolutionError for the first failing check: an unsupported mode, a writable root
    /// other than the project root, a profile that differs from the recommended one, or a policy hash
    /// other than the current one.
    void validate(const SandboxProfile& recommended, const SandboxProfile& actual,
                  const std::string& currentPolicyHash) const;
};

}  // namespace tolvarine
