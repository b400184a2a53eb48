// What a plan assumes about the world when it is made: the sources of its facts, its assumptions,
// unknowns and constraints.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tolvarine {

struct BackgroundSnapshot {
    Uuid id{};
    /// Unique and ascending when made.
    std::vector<Uuid> factSourceIDs{};
    /// Each item at most 500 characters when made, as are those of the next two lists.
    std::vector<std::string> assumptions{};
    std::vector<std::string> unknowns{};
    std::vector<std::string> constraints{};
    Date createdAt{};

    static constexpr std::size_t itemLimit = 500;

    /// The background of the given fields, the source ids made unique and sorted and each list item
    /// cut; items are neither trimmed nor dropped. Never fails.
    static BackgroundSnapshot make(BackgroundSnapshot fields);

    friend bool operator==(const BackgroundSnapshot&, const BackgroundSnapshot&) = default;
};

void to_json(Json& out, const BackgroundSnapshot& background);
/// Every key is required; values are taken as stored.
void from_json(const Json& in, BackgroundSnapshot& background);

}  // namespace tolvarine
