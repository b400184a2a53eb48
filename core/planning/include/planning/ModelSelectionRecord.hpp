// The outcome of choosing a model for one planned task: the assignment, every rejected candidate with
// its reason, and the reason codes that explain the outcome.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/ModelAssignment.hpp"
#include "planning/ModelCandidateRejection.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct ModelSelectionRecord {
    /// Fresh for every selection.
    Uuid id{};
    Uuid planRevisionID{};
    /// The planned task's id.
    Uuid taskID{};
    ModelAssignment assignment{};
    /// Sorted by profile id.
    std::vector<ModelCandidateRejection> rejectedCandidates{};
    /// Two or three codes.
    std::vector<std::string> reasonCodes{};
    Date createdAt{};

    friend bool operator==(const ModelSelectionRecord&, const ModelSelectionRecord&) = default;
};

void to_json(Json& out, const ModelSelectionRecord& record);
/// Every key is required; values are taken as stored.
void from_json(const Json& in, ModelSelectionRecord& record);

}  // namespace tolvarine
