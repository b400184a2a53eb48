/*
 * Carries a sandbox refusal as an exception holding both its kind and a fixed text derived from
 * that kind.
 */
#include "governance/SandboxResolutionError.hpp"

#include <string>

namespace tolvarine {

SandboxResolutionError::SandboxResolutionError(Kind kind)
    : std::runtime_error(std::string(description(kind))), m_kind(kind) {}

// The views point at string literals, so they stay valid indefinitely; a value outside the enum
// yields an empty view.
std::string_view SandboxResolutionError::description(Kind kind) {
    switch (kind) {
        case Kind::unsupportedMode:
            return "The requested sandbox mode is not supported by the v1 execution spine.";
        case Kind::additionalWritableRoot:
            return "Only the selected project root may be writable.";
        case Kind::policyDrift:
            return "The recommended and actual sandbox or policy fingerprint drifted before execution.";
    }
    return {};
}

}  // namespace tolvarine
