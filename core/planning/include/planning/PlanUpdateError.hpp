// Why an update proposal could not be approved; the message is shown to the user as it stands.
#pragma once

#include <stdexcept>
#include <string_view>

namespace tolvarine {

class PlanUpdateError : public std::runtime_error {
public:
    enum class Kind { proposalNotPending, staleProposal, affectedTaskRunning, invalidReplacement };

    explicit PlanUpdateError(Kind kind);

    Kind kind() const { return m_kind; }
    /// The fixed text shown to the user (same as what()).
    static std::string_view description(Kind kind);

private:
    Kind m_kind;
};

}  // namespace tolvarine
