// The model chosen for one planned task of one revision, its same-boundary fallbacks, and the binding
// fingerprint that seals the choice.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/ModelAssignmentState.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

struct ModelAssignment {
    /// Fresh for every selection.
    Uuid id{};
    Uuid planRevisionID{};
    /// The planned task's id.
    Uuid taskID{};
    /// Absent when no candidate survived.
    std::optional<std::string> primaryProfileID{};
    /// The primary profile's target; absent when no candidate survived.
    std::optional<std::string> selectedTargetID{};
    /// In preference order.
    std::vector<std::string> automaticFallbackProfileIDs{};
    ModelAssignmentState state = ModelAssignmentState::needsInput;
    /// Reproduced by selecting again from unchanged inputs; ids and times do not enter it.
    std::string bindingFingerprint{};
    Date selectedAt{};

    friend bool operator==(const ModelAssignment&, const ModelAssignment&) = default;
};

/// Leaves "primaryProfileID" and "selectedTargetID" out when absent.
void to_json(Json& out, const ModelAssignment& assignment);
/// Every other key is required; values are taken as stored.
void from_json(const Json& in, ModelAssignment& assignment);

}  // namespace tolvarine
