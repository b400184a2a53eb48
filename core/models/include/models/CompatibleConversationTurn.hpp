// One request and its answer in the kept history of a compatible-API session.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"

#include <string>

namespace tolvarine {

struct CompatibleConversationTurn {
    Uuid id{};
    /// The prompt the user sent, unchanged.
    std::string user{};
    /// The endpoint's answer; empty while a turn is only checked against the limits.
    std::string assistant{};
    Date createdAt{};

    friend bool operator==(const CompatibleConversationTurn&, const CompatibleConversationTurn&) = default;
};

/// The sealed form: "id", "user", "assistant" and "createdAt" (ISO-8601 text), all required.
void to_json(Json& out, const CompatibleConversationTurn& turn);
void from_json(const Json& in, CompatibleConversationTurn& turn);

}  // namespace tolvarine
