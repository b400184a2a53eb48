// The stored result of one check refresh: the checks of a pull request in the order gh listed them.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "review/CheckRunSummary.hpp"

#include <vector>

namespace tolvarine {

struct PullRequestCheckSnapshot {
    Uuid id{};
    Uuid pullRequestRecordID{};
    std::vector<CheckRunSummary> checks;
    Date refreshedAt{};

    friend bool operator==(const PullRequestCheckSnapshot&, const PullRequestCheckSnapshot&) = default;
};

void to_json(Json& out, const PullRequestCheckSnapshot& snapshot);
/// Every key is required.
void from_json(const Json& in, PullRequestCheckSnapshot& snapshot);

}  // namespace tolvarine
