/*
 * Converts one turn input to and from JSON; text_elements is spelled with an underscore, unlike
 * camel-case keys such as threadId, and is required on reading.
 */
#include "codex/AppServerTurnInput.hpp"

namespace tolvarine {

void to_json(Json& out, const AppServerTurnInput& input) {
    out = Json::object();
    out["type"] = input.type;
    out["text"] = input.text;
    out["text_elements"] = json::encode(input.textElements);
}

void from_json(const Json& in, AppServerTurnInput& input) {
    input.type = json::required<std::string>(in, "type");
    input.text = json::required<std::string>(in, "text");
    input.textElements = json::required<std::vector<AppServerTextElement>>(in, "text_elements");
}

}  // namespace tolvarine
