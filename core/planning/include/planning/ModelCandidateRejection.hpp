// Why one candidate model was not chosen for a planned task.
#pragma once

#include "foundation/Json.hpp"

#include <string>

namespace tolvarine {

struct ModelCandidateRejection {
    /// The id of the rejected capability profile.
    std::string profileID{};
    /// A reason code such as "strict-target-mismatch" or "tool-policy-mismatch".
    std::string reason{};

    /// The profile id, ":" and the reason.
    std::string id() const { return profileID + ":" + reason; }

    friend bool operator==(const ModelCandidateRejection&, const ModelCandidateRejection&) = default;
};

void to_json(Json& out, const ModelCandidateRejection& rejection);
/// Both keys are required.
void from_json(const Json& in, ModelCandidateRejection& rejection);

}  // namespace tolvarine
