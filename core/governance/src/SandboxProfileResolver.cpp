/*
 * Chooses a sandbox profile for a task and later checks the profile about to be used against it.
 * Validation reports the first broken rule by throwing, and returns silently when all hold.
 */
#include "governance/SandboxProfileResolver.hpp"

namespace tolvarine {

SandboxProfile SandboxProfileResolver::resolve(TaskType taskType, const std::filesystem::path& projectRoot,
                                               std::string policyHash) const {
    // There is no default label: the listed read-only tasks break out to the final return, and so
    // would a value outside the enum, so write access is granted only by name.
    switch (taskType) {
        case TaskType::implementation:
        case TaskType::release:
            return SandboxProfile::make(SandboxMode::workspaceWrite, projectRoot, {projectRoot}, false,
                                        std::move(policyHash));
        case TaskType::question:
        case TaskType::planning:
        case TaskType::review:
        case TaskType::documentation:
            break;
    }
    return SandboxProfile::make(SandboxMode::readOnly, projectRoot, {}, false, std::move(policyHash));
}

void SandboxProfileResolver::validate(const SandboxProfile& recommended, const SandboxProfile& actual,
                                      const std::string& currentPolicyHash) const {
    using Kind = SandboxResolutionError::Kind;
    if (actual.mode == SandboxMode::dangerFullAccess || actual.mode == SandboxMode::externalSandbox) {
        throw SandboxResolutionError(Kind::unsupportedMode);
    }
    const auto& writable = actual.writableRootFingerprints;
    // An empty list passes, as for a read-only profile; the size test also guards the access to
    // element 0.
    if (writable.size() > 1 || (writable.size() == 1 && writable[0] != actual.projectRootFingerprint)) {
        throw SandboxResolutionError(Kind::additionalWritableRoot);
    }
    if (recommended.fingerprint() != actual.fingerprint()) throw SandboxResolutionError(Kind::policyDrift);
    // Matching profiles may both predate a policy change, so the hash is also compared with the
    // current one.
    if (actual.policyHash != currentPolicyHash) throw SandboxResolutionError(Kind::policyDrift);
}

}  // namespace tolvarine
