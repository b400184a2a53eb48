// A project's retention limits for the encrypted multi-turn history of compatible-API sessions.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstdint>

namespace tolvarine {

struct ProjectModelSettings {
    static constexpr std::int64_t minimumTurns = 1;
    static constexpr std::int64_t maximumTurns = 100;
    static constexpr std::int64_t minimumBytes = 65'536;
    static constexpr std::int64_t maximumBytes = 4'194'304;
    static constexpr std::int64_t defaultTurns = 20;
    static constexpr std::int64_t defaultBytes = 262'144;

    Uuid id{};
    std::int64_t maximumConversationTurns = defaultTurns;
    std::int64_t maximumConversationBytes = defaultBytes;
    Date updatedAt{};

    /// Clamps both limits into their ranges; `id` and `updatedAt` are kept.
    static ProjectModelSettings make(Uuid id, std::int64_t maximumConversationTurns,
                                     std::int64_t maximumConversationBytes, Date updatedAt);
    /// A new random id, the default limits, saved at `now`.
    static ProjectModelSettings defaults(Date now);

    friend bool operator==(const ProjectModelSettings&, const ProjectModelSettings&) = default;
};

void to_json(Json& out, const ProjectModelSettings& settings);
/// Every key is required; the limits are taken as stored, unclamped.
void from_json(const Json& in, ProjectModelSettings& settings);

}  // namespace tolvarine
