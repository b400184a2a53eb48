// The outcome of one task check of one plan revision: which check at which moment, whether it was
// required, its status, the rule that judged it and the fingerprints it was judged against.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/RunAssertionStatus.hpp"
#include "planning/TaskCheckCategory.hpp"
#include "planning/TaskCheckTrigger.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tolvarine {

struct TaskCheckDefinition {
    TaskCheckCategory category = TaskCheckCategory::goalCoverage;
    TaskCheckTrigger trigger = TaskCheckTrigger::contextCompleted;
    /// Whether a failure of the check blocks progress at this moment.
    bool required = false;

    /// The category's name, ":" and the trigger's name.
    std::string id() const;

    friend bool operator==(const TaskCheckDefinition&, const TaskCheckDefinition&) = default;
};

struct TaskCheckResult {
    /// Fresh for every result.
    Uuid id{};
    /// The workbench task the plan belongs to.
    Uuid taskID{};
    Uuid planRevisionID{};
    TaskCheckDefinition definition{};
    RunAssertionStatus status = RunAssertionStatus::notRun;
    /// At most 160 characters when made.
    std::string reasonCode{};
    /// Each at most 128 characters when made.
    std::vector<std::string> evidenceFingerprints{};
    Date checkedAt{};

    static constexpr std::size_t reasonCodeLimit = 160;
    static constexpr std::size_t fingerprintLimit = 128;

    /// The result of the given fields, the reason code and each fingerprint cut; nothing is dropped.
    static TaskCheckResult make(TaskCheckResult fields);

    friend bool operator==(const TaskCheckResult&, const TaskCheckResult&) = default;
};

void to_json(Json& out, const TaskCheckDefinition& definition);
/// All three keys are required.
void from_json(const Json& in, TaskCheckDefinition& definition);
void to_json(Json& out, const TaskCheckResult& result);
/// All eight keys are required; values are taken as stored.
void from_json(const Json& in, TaskCheckResult& result);

}  // namespace tolvarine
