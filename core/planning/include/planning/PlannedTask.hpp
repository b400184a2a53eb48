// One node of a plan revision's typed task graph: what is to be done, by which role, after which tasks,
// over which project paths, against which acceptance checks and goals, and what its model must offer.
#pragma once

#include "foundation/AgentRole.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "planning/ModelRequirement.hpp"
#include "planning/PlannedTaskKind.hpp"
#include "planning/PlannedTaskState.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct PlannedTask {
    Uuid id{};
    /// The revision the task belongs to; a revision stamps its own id on its tasks when it is made.
    Uuid planRevisionID{};
    /// At most 240 characters when made.
    std::string title{};
    /// At most 1,000 characters when made.
    std::string objective{};
    PlannedTaskKind kind = PlannedTaskKind::discovery;
    PlannedTaskState state = PlannedTaskState::queued;
    AgentRole owner = AgentRole::chief;
    /// Unique and ascending when made.
    std::vector<Uuid> dependencyIDs{};
    /// Project-relative paths the task may write, normalised when made (see `normalizedPath`).
    std::vector<std::string> ownedPaths{};
    /// Unique and ascending when made.
    std::vector<Uuid> knowledgeCardIDs{};
    /// Project-relative paths the task is expected to produce or change, normalised like `ownedPaths`.
    std::vector<std::string> expectedArtifacts{};
    /// Each at most 500 characters when made; order, blanks and repeats kept.
    std::vector<std::string> acceptanceChecks{};
    /// Unique and ascending when made.
    std::vector<Uuid> goalIDs{};
    ModelRequirement modelRequirement{};
    /// A pinned model target; absent means automatic selection. Non-blank, trimmed and at most 300
    /// characters when made.
    std::optional<std::string> modelTargetID{};

    static constexpr std::size_t titleLimit = 240;
    static constexpr std::size_t objectiveLimit = 1000;
    static constexpr std::size_t acceptanceCheckLimit = 500;
    static constexpr std::size_t pathLimit = 500;
    static constexpr std::size_t modelTargetIDLimit = 300;

    /// The task of the given fields, normalised: title and objective cut, identifier lists made unique
    /// and sorted, paths normalised (rejected and repeated items dropped, the rest in given order),
    /// acceptance checks cut, the model target trimmed (blank becomes absent) and cut. Nothing else is
    /// trimmed. Never fails. The model requirement is taken as given.
    static PlannedTask make(PlannedTask fields);

    /// One path item as a task keeps it: backslashes made slashes and surrounding white space trimmed,
    /// then cut to 500 characters; nothing for a blank item, an absolute one or one with a ".." piece.
    /// Doubled or trailing slashes and "." pieces stay as written.
    static std::optional<std::string> normalizedPath(std::string_view path);

    friend bool operator==(const PlannedTask&, const PlannedTask&) = default;
};

/// Leaves "modelTargetID" out when absent.
void to_json(Json& out, const PlannedTask& task);
/// Every key but "modelTargetID" is required (which may be missing or null); values are taken as
/// stored, without the normalisation of `make`.
void from_json(const Json& in, PlannedTask& task);

}  // namespace tolvarine
