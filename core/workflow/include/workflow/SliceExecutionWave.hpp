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

    /// Whole milliseconds from start to completion (truncated); 0 when the completion lies before the
    /// start.
    std::int64_t durationMilliseconds() const;

    friend bool operator==(const SliceExecutionWave&, const SliceExecutionWave&) = default;
};

/// Whole milliseconds from `from` to `to`, truncated toward zero; 0 when `to` is not after `from`.
std::int64_t elapsedMilliseconds(Date from, Date to);

/// Every key is written and required.
void to_json(Json& out, const SliceExecutionWave& wave);
void from_json(const Json& in, SliceExecutionWave& wave);

}  // namespace tolvarine
