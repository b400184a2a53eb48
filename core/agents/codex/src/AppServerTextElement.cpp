/*
 * Converts a text element to and from JSON, where the byte range is required on reading and the
 * placeholder may be missing.
 */
#include "codex/AppServerTextElement.hpp"

namespace tolvarine {

void to_json(Json& out, const AppServerTextElement& element) {
    out = Json::object();
    out["byteRange"] = json::encode(element.byteRange);
    json::setOptional(out, "placeholder", element.placeholder);
}

void from_json(const Json& in, AppServerTextElement& element) {
    element.byteRange = json::required<AppServerByteRange>(in, "byteRange");
    element.placeholder = json::optional<std::string>(in, "placeholder");
}

}  // namespace tolvarine
