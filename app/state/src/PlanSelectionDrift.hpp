// Whether a plan's model choices moved: the rules that a route refresh and the model-call gate share.
#pragma once

#include "planning/ModelSelectionRecord.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tolvarine {

/// True when the fresh selections no longer match the recorded ones: one is not ready, or names a planned
/// task without a record (so an empty record list drifts as soon as there is one fresh selection), or
/// carries another binding fingerprint. Of two records of one planned task, the first counts. No fresh
/// selection, no drift.
inline bool planSelectionsDrifted(const std::vector<ModelSelectionRecord>& fresh,
                                  const std::vector<ModelSelectionRecord>& recorded) {
    std::map<Uuid, std::string> recordedFingerprints;
    for (const auto& record : recorded) {
        recordedFingerprints.emplace(record.taskID, record.assignment.bindingFingerprint);
    }
    return std::any_of(fresh.begin(), fresh.end(), [&](const ModelSelectionRecord& selection) {
        if (selection.assignment.state != ModelAssignmentState::ready) return true;
        const auto found = recordedFingerprints.find(selection.taskID);
        return found == recordedFingerprints.end() || found->second != selection.assignment.bindingFingerprint;
    });
}

/// True when a fresh selection names a planned task without a record, or carries another binding
/// fingerprint than its record (which covers the chosen model, so also its readiness). Of two records of one
/// planned task, the first counts.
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

}  // namespace tolvarine
