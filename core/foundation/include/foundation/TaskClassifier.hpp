// Turns a free-text prompt (English, Simplified Chinese or a mix) into a task type by a fixed keyword
// test, and gives the default roles of each type.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/TaskType.hpp"

#include <string_view>
#include <vector>

namespace tolvarine {

class TaskClassifier {
public:
    /// The type of the first keyword found, in a fixed priority (release, review, implementation,
    /// planning, documentation); `question` when none is found. Substring tests without word
    /// boundaries, so "prefix" counts as "fix". Total over every text.
    TaskType classify(std::string_view prompt) const;

    /// The default roles of a task of that type, as a fresh list.
    std::vector<AgentRole> roles(TaskType forType) const;
};

}  // namespace tolvarine
