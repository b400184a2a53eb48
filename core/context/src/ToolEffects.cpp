/*
 * Moves three effect flags to and from JSON as optionals, so each may be unset as well as true or
 * false; decoding assigns all three, replacing earlier values.
 */
#include "context/ToolEffects.hpp"

namespace tolvarine {

void to_json(Json& out, const ToolEffects& effects) {
    out = Json::object();
    json::setOptional(out, "isReadOnly", effects.isReadOnly);
    json::setOptional(out, "usesOpenNetwork", effects.usesOpenNetwork);
    json::setOptional(out, "isDestructive", effects.isDestructive);
}

void from_json(const Json& in, ToolEffects& effects) {
    effects.isReadOnly = json::optional<bool>(in, "isReadOnly");
    effects.usesOpenNetwork = json::optional<bool>(in, "usesOpenNetwork");
    effects.isDestructive = json::optional<bool>(in, "isDestructive");
}

}  // namespace tolvarine
