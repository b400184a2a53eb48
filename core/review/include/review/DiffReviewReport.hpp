// What a task changed in the project after verification: the changed files, git's diff statistics and
// the findings about secret-bearing paths.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "review/DiffReviewFinding.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct DiffReviewReport {
    Uuid id{};
    Uuid taskID{};
    /// Changed, staged and untracked paths, each once, in the order they first appeared.
    std::vector<std::string> changedFiles;
    /// git's diff statistics exactly as printed; empty when none could be run.
    std::string diffStat;
    /// In the order of `changedFiles`.
    std::vector<DiffReviewFinding> findings;
    Date createdAt{};

    friend bool operator==(const DiffReviewReport&, const DiffReviewReport&) = default;
};

void to_json(Json& out, const DiffReviewReport& report);
/// Every key is required.
void from_json(const Json& in, DiffReviewReport& report);

}  // namespace tolvarine
