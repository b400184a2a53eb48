// The chief agent's project-control brief for one task: the chief's model route, the request a live chief
// call would send, the evidence it stands on, five background lines and thirteen planning sections.
// Stored whole, one document per brief; a rebuild makes a new brief.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "models/ModelInvocationRequest.hpp"
#include "models/ModelRoute.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct ProjectChiefBrief {
    Uuid id;
    Uuid taskID;
    /// "Chief control brief for " and the task's title.
    std::string title;
    ModelRoute route;
    ModelInvocationRequest modelInvocation;
    /// Every evidence title of the context pack, in pack order.
    std::vector<std::string> evidenceTitles;
    /// Five lines; the third always begins with "Request: ".
    std::vector<std::string> background;
    std::vector<std::string> goals;
    std::vector<std::string> constraints;
    std::vector<std::string> resources;
    std::vector<std::string> completePlan;
    std::vector<std::string> mvp;
    std::vector<std::string> roadmap;
    std::vector<std::string> businessDecoupling;
    std::vector<std::string> systemDecoupling;
    std::vector<std::string> businessArchitecture;
    std::vector<std::string> systemArchitecture;
    /// Plan, Do, Check, Act.
    std::vector<std::string> pdcaLoop;
    /// Situation, Task, Action, Result.
    std::vector<std::string> starFrame;
    /// The coordination layer between the chief and the role agents.
    std::vector<std::string> roveroCapabilities;
    Date createdAt;

    friend bool operator==(const ProjectChiefBrief&, const ProjectChiefBrief&) = default;
};

/// Writes all 21 keys; every one is required when reading.
void to_json(Json& out, const ProjectChiefBrief& brief);
void from_json(const Json& in, ProjectChiefBrief& brief);

}  // namespace tolvarine
