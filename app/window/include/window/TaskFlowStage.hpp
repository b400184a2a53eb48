// The ten stages of a task as the timeline shows them, in their fixed order: short title, symbol and the
// anchor of the panel that stands for the stage in the detail column.
#pragma once

#include "foundation/TaskRunState.hpp"

#include <span>
#include <string>
#include <string_view>

namespace tolvarine {

struct TaskFlowStage {
    TaskRunState state = TaskRunState::intake;
    std::string_view shortTitle;
    std::string_view symbol;

    /// The ten stages in the declaration order of TaskRunState.
    static std::span<const TaskFlowStage> all();
    static const TaskFlowStage& of(TaskRunState state);
    /// "task-flow-" followed by the stage's case name.
    static std::string anchor(TaskRunState state);
    /// "Show " followed by the short title, translated as one text.
    static std::string tooltipSource(TaskRunState state);
};

}  // namespace tolvarine
