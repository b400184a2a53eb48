// Why a sandbox profile may not be used for a run.
#pragma once

#include <stdexcept>
#include <string_view>

namespace tolvarine {

class SandboxResolutionError : public std::runtime_error {
public:
    enum class Kind { unsupportedMode, additionalWritableRoot, policyDrift };

    explicit SandboxResolutionError(Kind kind);

    Kind kind() const { return m_kind; }
    /// The fixed text shown to the user (same as what()).
    static std::string_view description(Kind kind);

private:
    Kind m_kind;
};

}  // namespace tolvarine
