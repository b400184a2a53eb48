// The governed status of one task as the cloud record service sees it: thirteen short facts, no prompt,
// no file content, no raw command output.
#pragma once

#include "foundation/Json.hpp"

#include <cstdint>
#include <string>

namespace tolvarine {

struct CloudTaskSnapshot {
    /// Redacted, at most 256 characters.
    std::string title;
    std::string taskType;
    std::string taskState;
    /// The newest evidence time, in milliseconds since 1970; it decides which copy is newer.
    std::int64_t snapshotUpdatedAtMilliseconds = 0;
    std::string runControlStatus;
    std::int64_t completedMilestones = 0;
    std::int64_t totalMilestones = 0;
    std::int64_t attentionCount = 0;
    std::int64_t pendingApprovalCount = 0;
    /// At most 64 characters.
    std::string docsStatus;
    /// At most 64 characters.
    std::string versionStatus;
    /// "clean", "dirty", "unknown" or "recorded".
    std::string gitStatus;
    std::int64_t commandEvidenceCount = 0;

    friend bool operator==(const CloudTaskSnapshot&, const CloudTaskSnapshot&) = default;
};

/// All thirteen keys are written and required with values of their JSON type; unknown keys are ignored.
void to_json(Json& out, const CloudTaskSnapshot& snapshot);
void from_json(const Json& in, CloudTaskSnapshot& snapshot);

}  // namespace tolvarine
