/*
 * Moves a task run between states under the transition rules and converts it to and from JSON. The
 * writer and the reader must use the same keys.
 */
#include "foundation/TaskRun.hpp"

#include "foundation/TolvarineError.hpp"

namespace tolvarine {

void TaskRun::advance(TaskRunState to, Date now) {
    // Checked before anything is written, so a refused transition leaves both the state and the
    // update time unchanged.
    if (!canTransition(state, to)) throw TolvarineError::invalidTransition(state, to);
    state = to;
    updatedAt = now;
}

void to_json(Json& out, const TaskRun& task) {
    out = Json::object();
    out["id"] = task.id;
    out["title"] = task.title;
    out["projectPath"] = task.projectPath;
    out["taskType"] = task.taskType;
    out["state"] = task.state;
    out["roles"] = json::encode(task.roles);
    out["createdAt"] = task.createdAt;
    out["updatedAt"] = task.updatedAt;
}

void from_json(const Json& in, TaskRun& task) {
    // Fields are filled in place, so if a later read throws, the task already holds the earlier
    // new values.
    task.id = json::required<Uuid>(in, "id");
    task.title = json::required<std::string>(in, "title");
    task.projectPath = json::required<std::string>(in, "projectPath");
    task.taskType = json::required<TaskType>(in, "taskType");
    // The stored state is taken as it is; canTransition() is not consulted here.
    task.state = json::required<TaskRunState>(in, "state");
    task.roles = json::required<std::vector<AgentRole>>(in, "roles");
    task.createdAt = json::required<Date>(in, "createdAt");
    task.updatedAt = json::required<Date>(in, "updatedAt");
}

}  // namespace tolvarine
