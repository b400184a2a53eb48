/*
 * Copies from the hub what is needed to open a project's store later, then opens that store once
 * per call and runs the saves in turn, each guarded separately so that one that throws does not
 * stop the next.
 */
#include "CapturedProjectStore.hpp"

#include "state/WorkbenchViewModel.hpp"
#include "store/LocalSQLiteStore.hpp"

namespace tolvarine {

CapturedProjectStore CapturedProjectStore::of(const WorkbenchViewModel& hub) {
    return {hub.state().selectedProjectPath, hub.hasStore(), hub.environment().applicationSupportRoot(),
            hub.platform().clock};
}

void CapturedProjectStore::save(const std::vector<std::function<void(LocalSQLiteStore&)>>& saves) const {
    if (!kept || saves.empty()) return;
    const auto opening = WorkbenchViewModel::makeStore(projectPath, applicationSupportRoot, clock);
    if (!opening.store) return;
    for (const auto& save : saves) {
        try {
            save(*opening.store);
        } catch (...) {
        }
    }
}

}  // namespace tolvarine
