// One ordered entry of a run's event log: bounded names, a fingerprint and a few allowed attributes,
// never prompts or output.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/ExecutionEventCategory.hpp"
#include "governance/ExecutionEventPhase.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tolvarine {

struct ExecutionEvent {
    static constexpr std::size_t adapterItemIDLength = 200;
    static constexpr std::size_t nameLength = 160;
    static constexpr std::size_t attributeValueLength = 200;

    /// The attribute that carries the admission flags of a run's log, and the flags themselves.
    static constexpr std::string_view failureClassificationKey = "failure.classification";
    static constexpr std::string_view sequenceGap = "sequence-gap";
    static constexpr std::string_view completionWithoutStart = "completion-without-start";

    Uuid id;
    Uuid runID;
    Uuid attemptID;
    std::int64_t sequence = 1;
    std::optional<std::string> adapterItemID;
    ExecutionEventCategory category = ExecutionEventCategory::context;
    ExecutionEventPhase phase = ExecutionEventPhase::observed;
    std::string name;
    std::string fingerprint;
    std::optional<std::int64_t> durationMilliseconds;
    std::optional<std::int64_t> byteCount;
    std::map<std::string, std::string> attributes;
    Date createdAt;

    /// The eleven attribute keys an event may carry (the first four are the OpenTelemetry names for
    /// generative-AI operations).
    static const std::set<std::string, std::less<>>& allowedAttributeKeys();

    /// Applies the bounds: sequence at least 1; item id, name and attribute values cut to 200, 160 and
    /// 200 characters; negative duration and size raised to 0; attributes outside the allowed keys
    /// dropped. Never fails, redacts nothing.
    static ExecutionEvent make(Uuid id, Uuid runID, Uuid attemptID, std::int64_t sequence,
                               std::optional<std::string> adapterItemID, ExecutionEventCategory category,
                               ExecutionEventPhase phase, std::string_view name, std::string fingerprint,
                               std::optional<std::int64_t> durationMilliseconds, std::optional<std::int64_t> byteCount,
                               const std::map<std::string, std::string>& attributes, Date createdAt);

    friend bool operator==(const ExecutionEvent&, const ExecutionEvent&) = default;
};

/// "adapterItemID", "durationMilliseconds" and "byteCount" only when present; "attributes" always.
void to_json(Json& out, const ExecutionEvent& event);
/// Takes the values as stored: the bounds are not applied again.
void from_json(const Json& in, ExecutionEvent& event);

}  // namespace tolvarine
