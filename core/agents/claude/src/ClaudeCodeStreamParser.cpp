#include "claude/ClaudeCodeStreamParser.hpp"

#include "claude/ClaudeCodeStreamDelta.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "foundation/Uuid.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>

namespace tolvarine {

namespace {

using Kind = ClaudeCodeSessionEventKind;

constexpr std::string_view retryingText = "Claude Code is retrying an API request";
constexpr std::string_view completedText = "Claude Code turn completed.";
constexpr std::string_view terminalErrorText = "Claude Code reported a terminal error.";

/// The first of `keys` that the object holds decides, even when its value does not read: a later key
/// is only a fallback for programs that leave the earlier ones out altogether.
const Json* firstPresent(const Json& object, std::initializer_list<std::string_view> keys) {
    for (const auto key : keys) {
        if (const Json* value = json::member(object, key)) return value;
    }
    return nullptr;
}

/// The result's subtype when it names an error ("error_max_turns", "error_during_execution").
std::optional<std::string> errorSubtype(const Json& line) {
    auto subtype = json::stringMember(line, "subtype");
    if (!subtype || !subtype->starts_with("error")) return std::nullopt;
    return subtype;
}

/// The texts of the result's "errors" list, trimmed and joined by "; "; other entries are passed over.
std::string listedErrors(const Json& line) {
    const Json* errors = json::member(line, "errors");
    if (errors == nullptr || !errors->is_array()) return {};
    std::vector<std::string> texts;
    for (const auto& error : *errors) {
        if (!error.is_string()) continue;
        if (auto text = trimmed(error.get_ref<const std::string&>()); !text.empty()) texts.push_back(std::move(text));
    }
    return join(texts, "; ");
}

/// A result line reports a failed turn with `is_error` true, also when the flag is written as text. A
/// subtype that names an error fails the turn whatever the flag says: the program has written such
/// results with the flag false, and a turn cut short at its limit is no success.
bool reportsFailure(const Json& line) {
    if (const Json* isError = json::member(line, "is_error")) {
        if (isError->is_boolean() && isError->get<bool>()) return true;
        if (isError->is_string() && lowercased(isError->get_ref<const std::string&>()) == "true") return true;
    }
    return errorSubtype(line).has_value();
}

/// The input's member that says what a refused tool was to work on: a command, else a path.
std::optional<std::string> deniedToolDetail(const Json* input) {
    if (input == nullptr || !input->is_object()) return std::nullopt;
    for (const auto key : {"command", "file_path", "path", "notebook_path"}) {
        auto text = json::stringMember(*input, key);
        if (text && !trimmed(*text).empty()) return text;
    }
    return std::nullopt;
}

}  // namespace

std::vector<ClaudeCodeSessionEvent> ClaudeCodeStreamParser::events(std::string_view line, const Clock& clock) {
    // Almost every line of a long turn is a streamed piece: read without building the document.
    if (const auto delta = ClaudeCodeStreamDelta::read(line)) {
        if (!delta->text || delta->text->empty()) return {};
        ClaudeCodeSessionEvent made;
        made.kind = Kind::assistantDelta;
        made.text = boundedText(*delta->text);
        made.sessionID = validSessionID(delta->sessionID);
        made.createdAt = clock.now();
        return {std::move(made)};
    }
    const auto parsed = json::tryParseOverflowAsNull(line);
    if (!parsed || !parsed->is_object()) return {};
    auto made = event(*parsed);
    if (!made) return {};
    made->createdAt = clock.now();
    return {std::move(*made)};
}

std::optional<ClaudeCodeSessionEvent> ClaudeCodeStreamParser::event(const Json& line) {
    const auto type = json::stringMember(line, "type");
    if (!type) return std::nullopt;
    ClaudeCodeSessionEvent made;
    made.sessionID = validSessionID(json::member(line, "session_id"));

    if (*type == "system") {
        const auto subtype = json::stringMember(line, "subtype");
        if (subtype == "init") {
            made.kind = Kind::sessionStarted;
            return made;
        }
        if (subtype == "api_retry") {
            made.kind = Kind::retrying;
            made.text = retryingText;
            if (const auto attempt = integer(json::member(line, "attempt"))) {
                made.text += " (attempt " + std::to_string(*attempt);
                if (const auto allowed = integer(json::member(line, "max_retries"))) {
                    made.text += " of " + std::to_string(*allowed);
                }
                made.text += ")";
            }
            made.text += ".";
            return made;
        }
        return std::nullopt;
    }

    if (*type == "stream_event") {
        const Json* streamEvent = json::objectMember(line, "event");
        if (streamEvent == nullptr) return std::nullopt;
        const auto eventType = json::stringMember(*streamEvent, "type");
        if (eventType == "content_block_delta") {
            const Json* delta = json::objectMember(*streamEvent, "delta");
            if (delta == nullptr || json::stringMember(*delta, "type") != "text_delta") return std::nullopt;
            const auto text = json::stringMember(*delta, "text");
            if (!text || text->empty()) return std::nullopt;
            made.kind = Kind::assistantDelta;
            made.text = boundedText(*text);
            return made;
        }
        if (eventType == "content_block_start") {
            const Json* block = json::objectMember(*streamEvent, "content_block");
            if (block == nullptr || json::stringMember(*block, "type") != "tool_use") return std::nullopt;
            made.kind = Kind::toolActivity;
            made.text = "Claude Code invoked " + boundedText(json::stringMember(*block, "name").value_or("tool")) +
                        "; raw tool input and output are not persisted.";
            return made;
        }
        return std::nullopt;
    }

    if (*type == "result") {
        const bool failed = reportsFailure(line);
        made.kind = failed ? Kind::failed : Kind::completed;
        if (failed) {
            // The program's own reason follows the fixed sentence: it is what tells the user why the turn
            // failed. Its result text, else the messages it lists under "errors" (a turn that never
            // started, such as a resume of an unknown session), else the error subtype.
            auto reason = trimmed(json::stringMember(line, "result").value_or(""));
            if (reason.empty()) reason = listedErrors(line);
            if (reason.empty()) reason = errorSubtype(line).value_or("");
            made.text = terminalErrorText;
            if (!reason.empty()) made.text += " " + boundedText(reason);
        } else {
            made.text = completedText;
        }
        made.totalCostUSD = number(json::member(line, "total_cost_usd"));
        made.durationMilliseconds = integer(json::member(line, "duration_ms"));
        made.tokenUsage = tokenUsage(json::member(line, "usage"));
        made.permissionDenials = permissionDenials(json::member(line, "permission_denials"));
        return made;
    }
    return std::nullopt;
}

std::vector<ClaudeCodePermissionDenial> ClaudeCodeStreamParser::permissionDenials(const Json* value) {
    std::vector<ClaudeCodePermissionDenial> denials;
    if (value == nullptr || !value->is_array()) return denials;
    for (const auto& entry : *value) {
        if (denials.size() == maximumPermissionDenials) break;
        if (!entry.is_object()) continue;
        const auto name = json::stringMember(entry, "tool_name");
        if (!name || trimmed(*name).empty()) continue;
        ClaudeCodePermissionDenial denial;
        denial.toolName = graphemePrefix(SecretRedactor().redact(trimmed(*name)).text, maximumToolNameCharacters);
        if (auto id = json::stringMember(entry, "tool_use_id")) {
            denial.toolUseID = graphemePrefix(*id, maximumToolNameCharacters);
        }
        if (auto detail = deniedToolDetail(json::member(entry, "tool_input"))) {
            denial.detail = graphemePrefix(SecretRedactor().redact(*detail).text, maximumDenialDetailCharacters);
        }
        denials.push_back(std::move(denial));
    }
    return denials;
}

std::optional<std::string> ClaudeCodeStreamParser::validSessionID(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return validSessionID(value->get_ref<const std::string&>());
}

std::optional<std::string> ClaudeCodeStreamParser::validSessionID(const std::optional<std::string>& text) {
    if (!text || !Uuid::parse(*text)) return std::nullopt;
    return lowercased(*text);
}

std::optional<std::int64_t> ClaudeCodeStreamParser::integer(const Json* value) {
    return value == nullptr ? std::nullopt : json::lenientInteger(*value);
}

std::optional<double> ClaudeCodeStreamParser::number(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) {
        const double number = value->get<double>();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    if (!value->is_string()) return std::nullopt;
    std::string_view text = value->get_ref<const std::string&>();
    // from_chars reads decimal text only in this form, but also "inf" and "nan", which are no cost; it
    // takes a leading "-" but not a "+", and one sign at most may stand before the digits.
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    if (text.empty() || !(isAsciiDigit(text.front()) || text.front() == '.' || (!plus && text.front() == '-'))) {
        return std::nullopt;
    }
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
    return number;
}

std::optional<TokenUsage> ClaudeCodeStreamParser::tokenUsage(const Json* value) {
    if (value == nullptr || !value->is_object()) return std::nullopt;
    const auto input = integer(firstPresent(*value, {"input_tokens", "inputTokens"}));
    // The program itself reports the cached part of the input as "cache_read_input_tokens".
    const auto cachedInput =
        integer(firstPresent(*value, {"cached_input_tokens", "cachedInputTokens", "cache_read_input_tokens"}));
    const auto output = integer(firstPresent(*value, {"output_tokens", "outputTokens"}));
    if (!input && !cachedInput && !output) return std::nullopt;
    return TokenUsage::make(MetricAvailability::providerReported, input, cachedInput, output, std::nullopt);
}

std::string ClaudeCodeStreamParser::boundedText(std::string_view text) {
    return graphemePrefix(SecretRedactor().redact(text).text, maximumTextCharacters);
}

}  // namespace tolvarine
