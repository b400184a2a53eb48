// The streamed pieces of a turn (message, plan and command-output deltas) read from their notification
// lines without building the JSON document: most lines of a long turn are such pieces.
#pragma once

#include "foundation/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tolvarine {

struct AppServerDelta {
    enum class Kind { agentMessage, plan, commandOutput };

    Kind kind = Kind::agentMessage;
    /// params.delta when it is a string; nothing when it is missing or of another type.
    std::optional<std::string> text;
    /// params.itemId when it is a string: the item (one message of the agent, one plan) the piece belongs to.
    std::optional<std::string> itemID;

    /// The delta of a line that is a notification (a string "method", an object "params" and no "id")
    /// with one of the delta methods. Nothing for every other line, and for a line the quick reader
    /// cannot vouch for: the caller then reads it with the full parser, which gives the same result for
    /// a delta line.
    static std::optional<AppServerDelta> read(std::string_view line);

    /// The same for a notification already parsed: nothing unless `method` is a delta method.
    static std::optional<AppServerDelta> fromNotification(std::string_view method, const Json& params);

    friend bool operator==(const AppServerDelta&, const AppServerDelta&) = default;
};

}  // namespace tolvarine
