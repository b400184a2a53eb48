// The outcome of one run of a multi-agent coding plan: a result per slice, the local commands the slices
// ran, the checks left out, the waves in which the slices ran and the dependency problems found.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "workflow/AgentWorkResult.hpp"
#include "workflow/CommandEvidence.hpp"
#include "workflow/SliceExecutionWave.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

/// Filled by the slice executor of multi-agent coding; the engine passes it on unchanged.
struct SliceExecutionReport {
    Uuid id;
    Uuid taskID;
    /// The coding plan that ran.
    Uuid planID;
    /// One per slice, skipped slices included.
    std::vector<AgentWorkResult> results;
    std::vector<CommandEvidence> commands;
    /// Each listed once.
    std::vector<std::string> skippedChecks;
    /// In the order they ran.
    std::vector<SliceExecutionWave> waves;
    /// Missing or cyclic dependencies of the plan, each listed once.
    std::vector<std::string> dependencyIssues;
    Date createdAt;

    /// No dependency issue and no failed result: skipped, queued, running and succeeded results do not
    /// make the run fail.
    bool succeeded() const;
    /// The most slices of any one wave; 0 without waves.
    std::int64_t peakParallelism() const;
    /// From the start of the first wave of the list to the completion of its last, in whole milliseconds
    /// (0 when negative or without waves).
    std::int64_t durationMilliseconds() const;
    /// The `index` of the first wave of the list that holds exactly this title; none for no title or
    /// one that no wave holds.
    std::optional<std::int64_t> waveIndex(const std::optional<std::string>& sliceTitle) const;

    friend bool operator==(const SliceExecutionReport&, const SliceExecutionReport&) = default;
};

/// Every key is written and required.
void to_json(Json& out, const SliceExecutionReport& report);
void from_json(const Json& in, SliceExecutionReport& report);

}  // namespace tolvarine
