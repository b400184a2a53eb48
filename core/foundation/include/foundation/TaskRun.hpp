// The task record shared by every subsystem, and its one stage move.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/TaskRunState.hpp"
#include "foundation/TaskType.hpp"
#include "foundation/Uuid.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct TaskRun {
    Uuid id;
    std::string title;
    std::string projectPath;
    TaskType taskType = TaskType::question;
    TaskRunState state = TaskRunState::intake;
    std::vector<AgentRole> roles;
    Date createdAt;
    Date updatedAt;

    /// Moves to `to` when it is the current stage or the next one, stamping `updatedAt` with `now`.
    /// Throws TolvarineError::invalidTransition otherwise, leaving the record unchanged.
    void advance(TaskRunState to, Date now);
    void advance(TaskRunState to) { advance(to, currentDate()); }

    friend bool operator==(const TaskRun&, const TaskRun&) = default;
};

void to_json(Json& out, const TaskRun& task);
void from_json(const Json& in, TaskRun& task);

}  // namespace tolvarine
