// What resolving one wave before its dispatch gives: the runs with those it blocked updated, and the
// projects to dispatch now.
#pragma once

#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectProjectRun.hpp"

#include <vector>

namespace tolvarine {

struct CrossProjectWaveResolution {
    /// The given runs in the given order, the ones this resolution blocked updated.
    std::vector<CrossProjectProjectRun> projectRuns;
    /// The wave's projects to dispatch now, in the wave's order.
    std::vector<Uuid> runnableProjectIDs;

    friend bool operator==(const CrossProjectWaveResolution&, const CrossProjectWaveResolution&) = default;
};

}  // namespace tolvarine
