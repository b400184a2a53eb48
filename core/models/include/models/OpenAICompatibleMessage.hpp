// One chat message of the compatible chat-completions wire format and of a caller's history.
#pragma once

#include "foundation/Json.hpp"

#include <string>

namespace tolvarine {

struct OpenAICompatibleMessage {
    /// Sent as given: "system", "user", "assistant" or any other text.
    std::string role{};
    /// Sent unchanged.
    std::string content{};

    friend bool operator==(const OpenAICompatibleMessage&, const OpenAICompatibleMessage&) = default;
};

/// Exactly the keys "role" and "content"; both are required strings when read (a missing key or a null
/// fails).
void to_json(Json& out, const OpenAICompatibleMessage& message);
void from_json(const Json& in, OpenAICompatibleMessage& message);

}  // namespace tolvarine
