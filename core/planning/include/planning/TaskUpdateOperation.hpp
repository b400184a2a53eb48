// One change a plan update proposes, with the planned tasks it touches.
#pragma once

#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/TaskUpdateOperationKind.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tolvarine {

struct TaskUpdateOperation {
    Uuid id{};
    TaskUpdateOperationKind kind = TaskUpdateOperationKind::replace;
    /// Unique and ascending when made.
    std::vector<Uuid> affectedTaskIDs{};
    /// At most 1,000 characters when made.
    std::string summary{};

    static constexpr std::size_t summaryLimit = 1000;

    /// The operation of the given fields, the affected ids made unique and sorted and the summary cut.
    static TaskUpdateOperation make(TaskUpdateOperation fields);

    friend bool operator==(const TaskUpdateOperation&, const TaskUpdateOperation&) = default;
};

void to_json(Json& out, const TaskUpdateOperation& operation);
/// All four keys are required; values are taken as stored.
void from_json(const Json& in, TaskUpdateOperation& operation);

}  // namespace tolvarine
