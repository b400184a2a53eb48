/*
 * Makes the event records of a run and converts them to and from JSON. The limits are applied in
 * make: it cuts texts, raises low numbers and drops attributes that are not on the allowed list.
 * Decoding sets the fields directly, so what was stored comes back without a second pass.
 */
#include "governance/ExecutionEvent.hpp"

#include "foundation/Text.hpp"

#include <algorithm>

namespace tolvarine {

// Built once, on the first call, and shared from then on. An attribute with a new key is dropped
// by make until the key is added here.
const std::set<std::string, std::less<>>& ExecutionEvent::allowedAttributeKeys() {
    static const std::set<std::string, std::less<>> keys{
        "gen_ai.operation.name",
        "gen_ai.provider.name",
        "gen_ai.request.model",
        "gen_ai.response.model",
        "tool.kind",
        "tool.protocol",
        "sandbox.mode",
        "approval.mode",
        "orchestration.wave",
        "failure.classification",
        "evidence.status",
    };
    return keys;
}

// Does not reject input but brings it into range: a sequence of 0 or less becomes 1, the first
// place in a run, and attribute values are cut while their keys stay whole. The fingerprint is
// taken as given.
ExecutionEvent ExecutionEvent::make(Uuid id, Uuid runID, Uuid attemptID, std::int64_t sequence,
                                    std::optional<std::string> adapterItemID, ExecutionEventCategory category,
                                    ExecutionEventPhase phase, std::string_view name, std::string fingerprint,
                                    std::optional<std::int64_t> durationMilliseconds,
                                    std::optional<std::int64_t> byteCount,
                                    const std::map<std::string, std::string>& attributes, Date createdAt) {
    // Absent stays absent, so a duration nobody measured does not turn into 0, whereas -5 does.
    const auto floorAtZero = [](std::optional<std::int64_t> value) -> std::optional<std::int64_t> {
        if (!value) return std::nullopt;
        return std::max<std::int64_t>(*value, 0);
    };
    if (adapterItemID) adapterItemID = graphemePrefix(*adapterItemID, adapterItemIDLength);
    std::map<std::string, std::string> allowed;
    for (const auto& [key, value] : attributes) {
        // A key off the list is left out without an error: "tool.kind" is kept, "prompt" is
        // dropped.
        if (allowedAttributeKeys().contains(key)) allowed.emplace(key, graphemePrefix(value, attributeValueLength));
    }
    return ExecutionEvent{id,
                          runID,
                          attemptID,
                          std::max<std::int64_t>(sequence, 1),
                          std::move(adapterItemID),
                          category,
                          phase,
                          graphemePrefix(name, nameLength),
                          std::move(fingerprint),
                          floorAtZero(durationMilliseconds),
                          floorAtZero(byteCount),
                          std::move(allowed),
                          createdAt};
}

void to_json(Json& out, const ExecutionEvent& event) {
    out = Json::object();
    out["id"] = event.id;
    out["runID"] = event.runID;
    out["attemptID"] = event.attemptID;
    out["sequence"] = event.sequence;
    json::setOptional(out, "adapterItemID", event.adapterItemID);
    out["category"] = event.category;
    out["phase"] = event.phase;
    out["name"] = event.name;
    out["fingerprint"] = event.fingerprint;
    json::setOptional(out, "durationMilliseconds", event.durationMilliseconds);
    json::setOptional(out, "byteCount", event.byteCount);
    // Written even when the map is empty, because from_json requires the key.
    out["attributes"] = json::encode(event.attributes);
    out["createdAt"] = event.createdAt;
}

// The limits of make are not applied: a stored sequence of 0 or an attribute off the list is kept.
void from_json(const Json& in, ExecutionEvent& event) {
    event.id = json::required<Uuid>(in, "id");
    event.runID = json::required<Uuid>(in, "runID");
    event.attemptID = json::required<Uuid>(in, "attemptID");
    event.sequence = json::required<std::int64_t>(in, "sequence");
    event.adapterItemID = json::optional<std::string>(in, "adapterItemID");
    event.category = json::required<ExecutionEventCategory>(in, "category");
    event.phase = json::required<ExecutionEventPhase>(in, "phase");
    event.name = json::required<std::string>(in, "name");
    event.fingerprint = json::required<std::string>(in, "fingerprint");
    event.durationMilliseconds = json::optional<std::int64_t>(in, "durationMilliseconds");
    event.byteCount = json::optional<std::int64_t>(in, "byteCount");
    event.attributes = json::required<std::map<std::string, std::string>>(in, "attributes");
    event.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
