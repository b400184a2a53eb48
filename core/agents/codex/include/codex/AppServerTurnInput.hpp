// One input item of a turn/start request; a prompt is one item of type "text".
#pragma once

#include "codex/AppServerTextElement.hpp"
#include "foundation/Json.hpp"

#include <string>
#include <vector>

namespace tolvarine {

struct AppServerTurnInput {
    std::string type;
    std::string text;
    /// Written and read under the key "text_elements".
    std::vector<AppServerTextElement> textElements;

    friend bool operator==(const AppServerTurnInput&, const AppServerTurnInput&) = default;
};

void to_json(Json& out, const AppServerTurnInput& input);
/// Requires "type", "text" and "text_elements".
void from_json(const Json& in, AppServerTurnInput& input);

}  // namespace tolvarine
