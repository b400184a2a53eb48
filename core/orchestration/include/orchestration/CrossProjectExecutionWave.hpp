// One dependency wave of a cross-project plan: the projects dispatched together.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <vector>

namespace tolvarine {

struct CrossProjectExecutionWave {
    /// Counted from 1, without gaps across the whole schedule; also the wave's identity.
    std::int64_t index = 1;
    /// At least one project and at most the schedule's parallelism, in roster order.
    std::vector<Uuid> projectIDs;

    std::int64_t id() const { return index; }

    friend bool operator==(const CrossProjectExecutionWave&, const CrossProjectExecutionWave&) = default;
};

void to_json(Json& out, const CrossProjectExecutionWave& wave);
/// Both keys are required.
void from_json(const Json& in, CrossProjectExecutionWave& wave);

}  // namespace tolvarine
