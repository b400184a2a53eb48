// One entry of a run's attention queue: something about the task a person should look at.
#pragma once

#include "foundation/EnumNames.hpp"
#include "foundation/Json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

enum class RunAttentionKind { approval, agentInput, failure, review, skippedCheck, risk };

TOLVARINE_ENUM_NAMES(RunAttentionKind, "approval", "agentInput", "failure", "review", "skippedCheck", "risk");

/// Ordered by its integer raw value; its JSON form is that integer, not a name.
enum class RunAttentionPriority { low = 0, medium = 1, high = 2, critical = 3 };

/// Every priority, lowest first.
inline constexpr std::array<RunAttentionPriority, 4> allRunAttentionPriorities = {
    RunAttentionPriority::low, RunAttentionPriority::medium, RunAttentionPriority::high,
    RunAttentionPriority::critical};

/// The priority of a raw value of 0 to 3; nothing for any other number.
constexpr std::optional<RunAttentionPriority> runAttentionPriority(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<RunAttentionPriority>(rawValue);
}

struct RunAttentionItem {
    std::string id;
    RunAttentionKind kind = RunAttentionKind::risk;
    RunAttentionPriority priority = RunAttentionPriority::low;
    std::string title;
    std::string detail;
    std::vector<std::string> evidence;

    friend bool operator==(const RunAttentionItem&, const RunAttentionItem&) = default;
};

/// Every key is written and required; a priority outside 0 to 3 does not decode.
void to_json(Json& out, const RunAttentionItem& item);
void from_json(const Json& in, RunAttentionItem& item);

}  // namespace tolvarine
