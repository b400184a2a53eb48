/*
 * Gives a gate its descriptive text and its JSON form, in which value is the one optional field.
 */
#include "orchestration/CrossProjectCompletionGate.hpp"

#include "foundation/Text.hpp"

namespace tolvarine {

// A kind with a command shows its words, such as "swift build", and ignores value. An empty value
// is still returned as it is; only an unset one gives missingPathDetail.
std::string CrossProjectCompletionGate::detail() const {
    if (auto words = command(kind)) return join(*words, " ");
    return value ? *value : std::string(missingPathDetail);
}

void to_json(Json& out, const CrossProjectCompletionGate& gate) {
    out = Json::object();
    out["id"] = json::encode(gate.id);
    out["kind"] = json::encode(gate.kind);
    json::setOptional(out, "value", gate.value);
}

void from_json(const Json& in, CrossProjectCompletionGate& gate) {
    gate.id = json::required<Uuid>(in, "id");
    gate.kind = json::required<CrossProjectCompletionGateKind>(in, "kind");
    gate.value = json::optional<std::string>(in, "value");
}

}  // namespace tolvarine
