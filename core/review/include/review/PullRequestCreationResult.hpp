// What one push-and-create attempt returned: the record in the state the remote was left in, and the
// message that says what happened.
#pragma once

#include "review/PullRequestRecord.hpp"

#include <string>

namespace tolvarine {

struct PullRequestCreationResult {
    PullRequestRecord record;
    std::string message;
    /// True when the caller stopped the attempt after the push had started: the message says how far it
    /// got, and what the remote holds is not known for certain.
    bool cancelled = false;

    friend bool operator==(const PullRequestCreationResult&, const PullRequestCreationResult&) = default;
};

}  // namespace tolvarine
