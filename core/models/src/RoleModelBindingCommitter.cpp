/*
 * Makes one save of the binding through the shared helper; the caller gets its copy back only
 * after that save returned without throwing.
 */
#include "models/RoleModelBindingCommitter.hpp"

#include "SaveOrThrow.hpp"

namespace tolvarine {

RoleModelBinding RoleModelBindingCommitter::commit(const RoleModelBinding& binding, ModelRoutingStoring* store) const {
    models_detail::saveOrThrow(
        store, [&](ModelRoutingStoring& target) { target.saveRoleModelBinding(binding); },
        RoleModelBindingPersistenceFailure::stateStoreUnavailable,
        RoleModelBindingPersistenceFailure::bindingSaveFailed);
    return binding;
}

}  // namespace tolvarine
