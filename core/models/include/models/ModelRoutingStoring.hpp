// The writes the model-routing committers make, which the per-project state store implements; the
// committers sit below the store and so cannot name it.
#pragma once

#include "foundation/Uuid.hpp"

namespace tolvarine {

struct ProjectModelSettings;
struct RoleModelBinding;
struct UserModelEndpoint;

/// Each call either completes or throws, leaving the stored rows as they were.
class ModelRoutingStoring {
public:
    virtual ~ModelRoutingStoring() = default;

    /// Afterwards the binding's row is the only one of its role.
    virtual void saveRoleModelBinding(const RoleModelBinding& binding) = 0;
    /// Afterwards the settings' row is the only one.
    virtual void saveProjectModelSettings(const ProjectModelSettings& settings) = 0;
    /// Inserts or replaces the endpoint's row.
    virtual void saveUserModelEndpoint(const UserModelEndpoint& endpoint) = 0;
    /// Deleting a row that does not exist is no error.
    virtual void deleteUserModelEndpoint(const Uuid& endpointID) = 0;

protected:
    ModelRoutingStoring() = default;
    ModelRoutingStoring(const ModelRoutingStoring&) = default;
    ModelRoutingStoring& operator=(const ModelRoutingStoring&) = default;
};

}  // namespace tolvarine
