// Turns one line of the Claude Code program's streamed JSON output into at most one session event.
// Only a few message shapes are read; everything else is ignored.
#pragma once

#include "claude/ClaudeCodeSessionEvent.hpp"
#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "governance/TokenUsage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Keeps nothing between lines: each line is judged by itself, and each event carries its own line's
/// session id (or none).
struct ClaudeCodeStreamParser {
    ClaudeCodeStreamParser() = delete;

    /// None or one event for one line, stamped with `clock`'s time. Never throws: text that is not one
    /// JSON object, unknown types and subtypes and missing keys give nothing; a key of the wrong type
    /// counts as absent. A number beyond the double range spoils only its own key. Texts taken from the
    /// line are redacted and cut to 12,000 characters; tool input and output are never read. A result
    /// line is `failed` when its `is_error` is true (a boolean, or the text "true") or its subtype names
    /// an error; the failure's text is "Claude Code reported a terminal error." followed by the program's
    /// reason when it gives one: the result text, else its listed errors, else the error subtype. A result
    /// line's "permission_denials" (tool requests the program refused) become the event's denials: the tool
    /// name and the command or path of its input, redacted and cut; never the rest of the input.
    static std::vector<ClaudeCodeSessionEvent> events(std::string_view line, const Clock& clock);

    /// Characters kept of a text taken from the output: its beginning.
    static constexpr std::size_t maximumTextCharacters = 12'000;
    /// Refused tool requests kept of one result line: the first ones.
    static constexpr std::size_t maximumPermissionDenials = 100;
    /// Characters kept of a refused tool's name and of its id.
    static constexpr std::size_t maximumToolNameCharacters = 200;
    /// Characters kept of the command or path of a refused tool request.
    static constexpr std::size_t maximumDenialDetailCharacters = 500;

private:
    static std::optional<ClaudeCodeSessionEvent> event(const Json& line);
    /// The text in lower case when it is a string that parses as a UUID.
    static std::optional<std::string> validSessionID(const Json* value);
    static std::optional<std::string> validSessionID(const std::optional<std::string>& text);
    /// A JSON integer, another number cut to its integer part, or a string of an optional sign and
    /// decimal digits; nothing outside the 64-bit range.
    static std::optional<std::int64_t> integer(const Json* value);
    /// A JSON number, or a string that reads in full as a decimal number; only finite values.
    static std::optional<double> number(const Json* value);
    /// The input, cached-input and output counts of a `usage` object; nothing when none reads.
    static std::optional<TokenUsage> tokenUsage(const Json* value);
    /// The refused tool requests of a "permission_denials" list; entries without a tool name are passed over.
    static std::vector<ClaudeCodePermissionDenial> permissionDenials(const Json* value);
    /// Redacted, then cut to `maximumTextCharacters`.
    static std::string boundedText(std::string_view text);
};

}  // namespace tolvarine
