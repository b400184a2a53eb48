// The record of one tool call of an agent: fingerprints and sizes, never argument or output text.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/ToolLifecycleState.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvarine {

struct ToolCallRecord {
    static constexpr std::size_t adapterItemIDLength = 200;
    static constexpr std::size_t descriptorIDLength = 280;
    static constexpr std::size_t failureClassificationLength = 120;

    Uuid id;
    std::optional<std::string> adapterItemID;
    /// The catalog descriptor's namespace and name joined by ".".
    std::string descriptorID;
    std::string argumentFingerprint;
    std::optional<std::string> resultFingerprint;
    ToolLifecycleState state = ToolLifecycleState::discovered;
    std::optional<std::int64_t> durationMilliseconds;
    std::int64_t inputBytes = 0;
    std::int64_t outputBytes = 0;
    std::optional<std::string> failureClassification;
    Date startedAt;
    std::optional<Date> completedAt;

    /// Cuts the item id, descriptor id and failure class to 200, 280 and 120 characters and raises
    /// negative duration and sizes to 0. Never fails.
    static ToolCallRecord make(Uuid id, std::optional<std::string> adapterItemID, std::string_view descriptorID,
                               std::string argumentFingerprint, std::optional<std::string> resultFingerprint,
                               ToolLifecycleState state, std::optional<std::int64_t> durationMilliseconds,
                               std::int64_t inputBytes, std::int64_t outputBytes,
                               std::optional<std::string> failureClassification, Date startedAt,
                               std::optional<Date> completedAt);

    friend bool operator==(const ToolCallRecord&, const ToolCallRecord&) = default;
};

/// Absent optionals are left out.
void to_json(Json& out, const ToolCallRecord& record);
/// Takes the values as stored.
void from_json(const Json& in, ToolCallRecord& record);

}  // namespace tolvarine
