// Why a plan transition was not committed when no store could take it; the message is shown to the user
// as it stands.
#pragma once

#include <stdexcept>
#include <string_view>

namespace tolvarine {

class PlanTransitionPersistenceError : public std::runtime_error {
public:
    enum class Kind { stateStoreUnavailable };

    explicit PlanTransitionPersistenceError(Kind kind);

    Kind kind() const { return m_kind; }
    /// The fixed text shown to the user (same as what()).
    static std::string_view description(Kind kind);

private:
    Kind m_kind;
};

}  // namespace tolvarine
