// The review of everything a project changed since a baseline, after managed worktrees were merged:
// the changed files, the diff statistics, the findings and the evidence of every git command.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "workflow/CommandEvidence.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct CombinedDiffReviewReport {
    Uuid id{};
    Uuid taskID{};
    std::string projectPath;
    /// The commit the baseline resolved to; the baseline text as given when it did not resolve.
    std::string baseRevision;
    /// Empty when the baseline or HEAD did not resolve.
    std::string headRevision;
    /// Committed, staged, unstaged and untracked paths since the baseline, each once.
    std::vector<std::string> changedFiles;
    std::string diffStat;
    std::vector<std::string> findings;
    /// Every command that ran, in order.
    std::vector<CommandEvidence> commands;
    /// True exactly when there is no finding.
    bool passed = false;
    Date createdAt{};

    friend bool operator==(const CombinedDiffReviewReport&, const CombinedDiffReviewReport&) = default;
};

void to_json(Json& out, const CombinedDiffReviewReport& report);
/// Every key is required.
void from_json(const Json& in, CombinedDiffReviewReport& report);

}  // namespace tolvarine
