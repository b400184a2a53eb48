// The result of one run of a project's delivery harness: what detection found, the commands run and the
// steps left out.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/HarnessManifest.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "workflow/CommandEvidence.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct HarnessExecutionReport {
    Uuid id;
    /// Absent when the run had no task.
    std::optional<Uuid> taskID;
    HarnessManifest manifest;
    /// In the order they ran.
    std::vector<CommandEvidence> commands;
    /// One sentence per step that was not run, in step order.
    std::vector<std::string> skippedChecks;
    /// After the last command.
    Date createdAt;

    friend bool operator==(const HarnessExecutionReport&, const HarnessExecutionReport&) = default;
};

/// `taskID` is written only when present and may be missing or null when read; the other keys are
/// required.
void to_json(Json& out, const HarnessExecutionReport& report);
void from_json(const Json& in, HarnessExecutionReport& report);

}  // namespace tolvarine
