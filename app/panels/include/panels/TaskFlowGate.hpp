// The three levels at which the task-flow buttons are enabled (the hub idle; and the research matching the
// current prompt and project; and that research approved), read from the hub afresh, with the published
// fields those answers depend on, so that a panel refreshes when one of them changes.
#pragma once

#include "state/WorkbenchField.hpp"

#include <string_view>

namespace tolvarine {

class WorkbenchViewModel;

struct TaskFlowGate {
    TaskFlowGate() = delete;

    /// The fields the research's match and approval are computed from.
    static WorkbenchFieldSet researchFields();

    /// Empty once whitespace and newlines are taken from both ends.
    static bool isBlank(std::string_view prompt);
    static bool researchMatches(WorkbenchViewModel& viewModel);
    static bool executionApproved(WorkbenchViewModel& viewModel);
};

}  // namespace tolvarine
