// The single JSON reply a print-mode Claude Code run writes to its standard output.
#pragma once

#include "foundation/Json.hpp"

#include <optional>
#include <string>

namespace tolvarine {

/// Read with ClaudeCodeAdapter::parsePrintResponse. Every field is absent when its key is missing or null.
struct ClaudeCodePrintResponse {
    std::optional<std::string> type;
    std::optional<std::string> subtype;
    /// "is_error".
    std::optional<bool> isError;
    /// The answer text, redacted by the reader.
    std::optional<std::string> result;
    /// "session_id", any text (not checked as a UUID).
    std::optional<std::string> sessionID;
    /// "total_cost_usd".
    std::optional<double> totalCostUSD;

    friend bool operator==(const ClaudeCodePrintResponse&, const ClaudeCodePrintResponse&) = default;
};

/// Other keys are ignored; a listed key with a value of the wrong type throws JsonDecodeError.
void from_json(const Json& in, ClaudeCodePrintResponse& response);

}  // namespace tolvarine
