// Persists the project's conversation retention limits, or says why they were not changed.
#pragma once

#include "models/ModelPersistenceError.hpp"
#include "models/ModelRoutingStoring.hpp"
#include "models/ProjectModelSettings.hpp"

namespace tolvarine {

class ProjectModelSettingsCommitter {
public:
    /// Returns the settings unchanged once saved. Throws ProjectModelSettingsPersistenceError:
    /// `stateStoreUnavailable` without a store, `settingsSaveFailed` when the save threw (the stored
    /// settings are then unchanged).
    ProjectModelSettings commit(const ProjectModelSettings& settings, ModelRoutingStoring* store) const;
};

}  // namespace tolvarine
