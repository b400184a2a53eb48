// One of the six fixed checks of a run evaluation, with the events it looked at and the repair step.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/RunAssertionStatus.hpp"
#include "governance/RunEvaluationDimension.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct RunEvaluationAssertion {
    static constexpr std::size_t nextActionLength = 300;

    RunEvaluationDimension dimension = RunEvaluationDimension::context;
    std::string code;
    RunAssertionStatus status = RunAssertionStatus::notRun;
    /// Whether it counts for the report's conclusion and closeout.
    bool required = false;
    std::vector<Uuid> evidenceEventIDs;
    std::optional<std::string> nextAction;

    /// Cuts a given next action to its first 300 characters.
    static RunEvaluationAssertion make(RunEvaluationDimension dimension, std::string code, RunAssertionStatus status,
                                       bool required, std::vector<Uuid> evidenceEventIDs,
                                       std::optional<std::string> nextAction = std::nullopt);

    /// The dimension's raw value, ":" and the code, e.g. "Sandbox:resolved-policy-match".
    std::string id() const;

    friend bool operator==(const RunEvaluationAssertion&, const RunEvaluationAssertion&) = default;
};

/// "nextAction" only when present.
void to_json(Json& out, const RunEvaluationAssertion& assertion);
/// Takes the values as stored (the next action is not cut).
void from_json(const Json& in, RunEvaluationAssertion& assertion);

}  // namespace tolvarine
