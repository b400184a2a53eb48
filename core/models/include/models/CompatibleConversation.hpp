// The multi-turn history of one compatible-API session, trimmed to the project's retention limits.
#pragma once

#include "foundation/Json.hpp"
#include "models/CompatibleConversationTurn.hpp"
#include "models/ProjectModelSettings.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace tolvarine {

struct CompatibleConversation {
    static constexpr std::string_view turnTooLarge =
        "The compatible API turn exceeds the configured encrypted-history byte limit.";
    static constexpr std::string_view conversationTooLarge =
        "The compatible API conversation exceeds the configured encrypted-history byte limit.";

    /// Oldest first.
    std::vector<CompatibleConversationTurn> turns{};

    /// A new conversation: these turns, then `turn`, with the oldest turns dropped until at most
    /// `maximumConversationTurns` remain and the whole measures at most `maximumConversationBytes`; the
    /// new turn is never dropped. Throws TolvarineError::commandFailed with `turnTooLarge` when the new
    /// turn alone measures more than the byte limit, and with `conversationTooLarge` when it fits alone but
    /// not inside the conversation's brackets. Limits outside their ranges are clamped as the settings'
    /// initializer clamps them, so a hand-edited settings row can never drop the new turn itself.
    ///
    /// Sizes are those of the compact JSON text with "createdAt" as seconds since 2001-01-01T00:00:00Z;
    /// the whole is the turns' sum plus the brackets and commas. Turns are measured from the newest back,
    /// each once, and the older turns that cannot be kept are not measured at all.
    CompatibleConversation appending(const CompatibleConversationTurn& turn,
                                     const ProjectModelSettings& settings) const;

    /// The measured size of one turn, as `appending` counts it.
    static std::size_t measuredByteCount(const CompatibleConversationTurn& turn);
    /// The measured size of the whole conversation, as `appending` counts it.
    std::size_t measuredByteCount() const;

    friend bool operator==(const CompatibleConversation&, const CompatibleConversation&) = default;
};

/// {"turns":[...]} with each turn's sealed form.
void to_json(Json& out, const CompatibleConversation& conversation);
void from_json(const Json& in, CompatibleConversation& conversation);

}  // namespace tolvarine
