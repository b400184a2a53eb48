// A coding plan: the slices agents run, how many at once, whether they are best run in isolated
// worktrees, and what must hold once they are integrated.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/CodingAgentSlice.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvarine {

struct MultiAgentCodingPlan {
    /// A projected plan carries its revision's id.
    Uuid id{};
    Uuid taskID{};
    std::string strategy{};
    std::int64_t maxParallelism = 1;
    bool requiresWorktreeIsolation = false;
    /// In plan order.
    std::vector<CodingAgentSlice> slices{};
    std::vector<std::string> integrationChecklist{};
    std::vector<std::string> warnings{};
    Date createdAt{};

    friend bool operator==(const MultiAgentCodingPlan&, const MultiAgentCodingPlan&) = default;
};

void to_json(Json& out, const MultiAgentCodingPlan& plan);
/// Every key is required.
void from_json(const Json& in, MultiAgentCodingPlan& plan);

}  // namespace tolvarine
