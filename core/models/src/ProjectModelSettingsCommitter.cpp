/*
 * Hands the settings to the store in a single save and returns them unchanged once it went
 * through; a null store and a throwing save give different failure codes.
 */
#include "models/ProjectModelSettingsCommitter.hpp"

#include "SaveOrThrow.hpp"

namespace tolvarine {

ProjectModelSettings ProjectModelSettingsCommitter::commit(const ProjectModelSettings& settings,
                                                           ModelRoutingStoring* store) const {
    models_detail::saveOrThrow(
        store, [&](ModelRoutingStoring& target) { target.saveProjectModelSettings(settings); },
        ProjectModelSettingsPersistenceFailure::stateStoreUnavailable,
        ProjectModelSettingsPersistenceFailure::settingsSaveFailed);
    return settings;
}

}  // namespace tolvarine
