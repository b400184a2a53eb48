// Persists the user's default target for one role, or says why it was not changed.
#pragma once

#include "models/ModelPersistenceError.hpp"
#include "models/ModelRoutingStoring.hpp"
#include "models/RoleModelBinding.hpp"

namespace tolvarine {

class RoleModelBindingCommitter {
public:
    /// Returns the binding unchanged once saved. Throws RoleModelBindingPersistenceError:
    /// `stateStoreUnavailable` without a store, `bindingSaveFailed` when the save threw (the store then
    /// keeps the role's previous binding).
    RoleModelBinding commit(const RoleModelBinding& binding, ModelRoutingStoring* store) const;
};

}  // namespace tolvarine
