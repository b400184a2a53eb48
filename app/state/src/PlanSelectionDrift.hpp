// Whether a plan's model choices moved: the rules that a route refresh and the model-call gate share.
#pragma once

#include "planning/ModelSelectionRecord.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tolvarine {

/// True when a fresh selection names a planned task without a record (so an empty record list changes as
/// soon as there is one fresh selection), or carries another binding fingerprint than its record (which
/// covers the chosen model, so also its readiness). Of two records of one planned task, the first counts. No
/// fresh selection, no change.
inline bool planSelectionsChanged(const std::vector<ModelSelectionRecord>& fresh,
                                  const std::vector<ModelSelectionRecord>& recorded) {
    std::map<Uuid, std::string> recordedFingerprints;
    for (const auto& record : recorded) {
        recordedFingerprints.emplace(record.taskID, record.assignment.bindingFingerprint);
    }
    return std::any_of(fresh.begin(), fresh.end(), [&](const ModelSelectionRecord& selection) {
        const auto found = recordedFingerprints.find(selection.taskID);
        return found == recordedFingerprints.end() || found->second != selection.assignment.bindingFingerprint;
    });
}

/// True when the fresh selections no longer match the recorded ones, or one of them is not ready: an active
/// plan must run on the models it was activated with, all of them ready.
inline bool planSelectionsDrifted(const std::vector<ModelSelectionRecord>& fresh,
                                  const std::vector<ModelSelectionRecord>& recorded) {
    const bool allReady = std::all_of(fresh.begin(), fresh.end(), [](const ModelSelectionRecord& selection) {
        return selection.assignment.state == ModelAssignmentState::ready;
    });
    return !allReady || planSelectionsChanged(fresh, recorded);
}

}  // namespace tolvarine
