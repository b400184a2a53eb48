// One wave of a slice run: the slices started together, and when the wave began and ended.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvarine {

struct SliceExecutionWave {
    Uuid id;
    /// 1 for the first wave of a run, then 2, 3 and so on.
    std::int64_t index = 1;
    /// In the order the executor picked them.
    std::vector<std::string> sliceTitles;
    Date startedAt;
    /// After every slice of the wave had finished.
    Date completedAt;

    friend bool operator==(const SliceExecutionWave&, const SliceExecutionWave&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const SliceExecutionWave& wave);
void from_json(const Json& in, SliceExecutionWave& wave);

}  // namespace tolvarine
