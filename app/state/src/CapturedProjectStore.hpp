// The store of the project a piece of background work started in, opened by its path from the work
// itself. A project switch closes the hub's writer of that store and drops the work's result, while the
// work goes on: what must never be lost of its outcome (a worktree's record, a remote step's audit row) is
// written here, into the project it belongs to, whatever the hub shows by then.
#pragma once

#include "foundation/Dates.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

class LocalSQLiteStore;
class WorkbenchViewModel;

struct CapturedProjectStore {
    std::string projectPath;
    /// False when the hub had no store as the work started: then nothing is kept.
    bool kept = false;
    std::optional<std::string> applicationSupportRoot;
    std::shared_ptr<const Clock> clock;

    /// The hub's current project and store.
    static CapturedProjectStore of(const WorkbenchViewModel& hub);

    /// Makes each save, in order, in the project's store opened for them (any thread). A store that cannot
    /// be opened, or a save that fails, loses that save: every failed save of the workspace is lost.
    void save(const std::vector<std::function<void(LocalSQLiteStore&)>>& saves) const;
};

}  // namespace tolvarine
