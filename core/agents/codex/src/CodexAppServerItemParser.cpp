/*
 * Turns the agent's item/started and item/completed notifications into events that describe a tool
 * call or a context compaction. parse picks a descriptor name from the item type, reduces
 * arguments and result to fingerprints and byte counts, and maps the status text to a lifecycle
 * state. The texts of arguments and results do not enter the event. Other methods, malformed items
 * and unlisted item types give nullopt, so the caller can skip them. No state is kept between
 * calls; the item id links a start to its completion.
 */
#include "codex/CodexAppServerItemParser.hpp"

#include "context/PromptPrivacy.hpp"
#include "context/ToolDescriptor.hpp"
#include "foundation/Text.hpp"
#include "foundation/Uuid.hpp"
#include "governance/ExecutionToolCatalog.hpp"

#include <array>
#include <cmath>

namespace tolvarine {

namespace {

constexpr std::string_view itemStarted = "item/started";
constexpr std::string_view itemCompleted = "item/completed";
constexpr std::string_view unavailableText = "unavailable";

/// The first present member among `keys`, a null included.
const Json* firstPresent(const Json& object, std::initializer_list<std::string_view> keys) {
    for (const auto key : keys) {
        // A null under an earlier key hides a value under a later one, and canonicalData then
        // reads it as unavailable.
        if (const Json* value = json::member(object, key)) return value;
    }
    return nullptr;
}

std::optional<ToolDescriptor> firstCatalogDescriptor(ToolKind kind) {
    for (const auto& descriptor : ExecutionToolCatalog::codexV1()) {
        if (descriptor.kind == kind) return descriptor;
    }
    return std::nullopt;
}

}  // namespace

std::optional<CodexAppServerEvent> CodexAppServerItemParser::parse(std::string_view method, const Json& params,
                                                                   const ExecutionEnvelope& /*envelope*/,
                                                                   Date createdAt) {
    if (method != itemStarted && method != itemCompleted) return std::nullopt;
    const bool completed = method == itemCompleted;
    if (!params.is_object()) return std::nullopt;
    const Json* item = json::member(params, "item");
    if (item == nullptr || !item->is_object()) return std::nullopt;
    const auto itemType = json::stringMember(*item, "type");
    const auto itemID = json::stringMember(*item, "id");
    if (!itemType || !itemID) return std::nullopt;

    CodexAppServerEvent event;
    event.identifier = *itemID;
    event.itemType = *itemType;
    // Set for completions alone, since a started item can still end differently.
    event.authoritative = completed;
    event.createdAt = createdAt;

    // Handled before the descriptor lookup, which has no name for this type and would drop the
    // event.
    if (*itemType == "contextCompaction") {
        event.kind = CodexAppServerEventKind::contextCompacted;
        return event;
    }
    const auto name = descriptor(*itemType, *item);
    if (!name) return std::nullopt;

    const std::string argumentBytes = canonicalData(firstPresent(*item, {"arguments", "command", "changes"}));
    std::optional<std::string> resultBytes;
    // For a start the result stays unset, so its size is 0 and it has no fingerprint. A completed
    // item with nothing but the status "success" is measured by that word, giving 7 bytes.
    if (completed) resultBytes = canonicalData(firstPresent(*item, {"result", "contentItems", "success", "status"}));
    const auto state = lifecycleState(*itemType, json::stringMember(*item, "status"), completed);
    const auto duration = integer(json::member(*item, "durationMs"));

    std::optional<std::string> resultFingerprint;
    if (resultBytes) resultFingerprint = PromptPrivacy::fingerprint(decodeUtf8Lossy(*resultBytes));
    std::optional<std::string> failure;
    if (state == ToolLifecycleState::failed) failure = failureClassification(*item);

    // The record's constructor cuts the item id, descriptor id and failure class and raises a
    // negative duration to 0.
    event.kind = completed ? CodexAppServerEventKind::toolCompleted : CodexAppServerEventKind::toolStarted;
    // Fingerprints are taken from the lossily decoded text, but the sizes count the raw bytes. An
    // item without arguments is recorded as the 11 bytes of "unavailable", not as 0.
    event.toolCall =
        ToolCallRecord::make(Uuid::random(), *itemID, name->namespaceName + "." + name->name,
                             PromptPrivacy::fingerprint(decodeUtf8Lossy(argumentBytes)), std::move(resultFingerprint),
                             state, duration, static_cast<std::int64_t>(argumentBytes.size()),
                             resultBytes ? static_cast<std::int64_t>(resultBytes->size()) : 0, std::move(failure),
                             createdAt, completed ? std::optional<Date>(createdAt) : std::nullopt);
    return event;
}

// Judges a grapheme by its first scalar, so a letter with combining marks stays whole while a
// space or dot becomes one underscore: "my tool.v2" gives "my_tool_v2". The result is cut at 80
// graphemes; empty text stays empty.
std::string CodexAppServerItemParser::boundedIdentifier(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    forEachGrapheme(text, [&](std::string_view character) {
        const auto scalars = toScalars(character);
        const char32_t first = scalars.empty() ? U'\uFFFD' : scalars.front();
        if (first == U'_' || first == U'-' || isLetterOrNumber(first)) {
            replaced.append(character);
        } else {
            replaced.push_back('_');
        }
        return true;
    });
    return graphemePrefix(replaced, 80);
}

std::optional<CodexAppServerItemParser::DescriptorName> CodexAppServerItemParser::descriptor(std::string_view itemType,
                                                                                             const Json& item) {
    const auto boundedMember = [&](std::string_view key, std::string_view fallback) {
        return boundedIdentifier(json::stringMember(item, key).value_or(std::string(fallback)));
    };
    // The cut comes after any prefix is joined on, so "mcp." counts toward the namespace limit.
    const auto cut = [](std::string namespaceName, std::string name) {
        return DescriptorName{
            .namespaceName = graphemePrefix(namespaceName, ToolDescriptor::maximumNamespaceCharacters),
            .name = graphemePrefix(name, ToolDescriptor::maximumNameCharacters)};
    };
    const auto fromCatalog = [&](ToolKind kind) -> std::optional<DescriptorName> {
        const auto found = firstCatalogDescriptor(kind);
        if (!found) return std::nullopt;
        return cut(found->namespaceName, found->name);
    };
    if (itemType == "commandExecution") return fromCatalog(ToolKind::command);
    if (itemType == "fileChange") return fromCatalog(ToolKind::fileChange);
    // With server "files" and tool "read", parse later joins the two parts as "mcp.files.read".
    if (itemType == "mcpToolCall")
        return cut("mcp." + boundedMember("server", "unknown"), boundedMember("tool", "unknown"));
    if (itemType == "dynamicToolCall") return cut("client", boundedMember("tool", "dynamic"));
    if (itemType == "collabToolCall") return cut("codex.collaboration", boundedMember("tool", "collaboration"));
    if (itemType == "webSearch" || itemType == "imageView") return cut("codex", std::string(itemType));
    return std::nullopt;
}

// Sorted keys make two objects that differ only in key order give the same text, and so the same
// fingerprint.
std::string CodexAppServerItemParser::canonicalData(const Json* value) {
    if (value == nullptr) return std::string(unavailableText);
    if (value->is_object() || value->is_array()) {
        try {
            return json::dumpSorted(*value, true);
        } catch (const JsonEncodeError&) {
            // A non-finite number inside: the value has no canonical text.
            return std::string(unavailableText);
        }
    }
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
    // Tested before the signed case because is_number_integer is also true for unsigned values,
    // and one above the int64 range would not survive that conversion.
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    if (value->is_number_float() && std::isfinite(value->get<double>())) return value->dump();
    return std::string(unavailableText);
}

// A start takes its state from the item type alone; the status text counts only on completion.
// Words not listed, such as "inProgress", give unavailable rather than a guess.
ToolLifecycleState CodexAppServerItemParser::lifecycleState(std::string_view itemType,
                                                            const std::optional<std::string>& status, bool completed) {
    if (!completed) return itemType == "dynamicToolCall" ? ToolLifecycleState::needsInput : ToolLifecycleState::started;
    if (!status) return ToolLifecycleState::unavailable;
    const auto lower = lowercased(*status);
    if (lower == "completed" || lower == "success" || lower == "succeeded") return ToolLifecycleState::completed;
    if (lower == "declined" || lower == "cancelled" || lower == "canceled") return ToolLifecycleState::declined;
    if (lower == "failed" || lower == "error") return ToolLifecycleState::failed;
    return ToolLifecycleState::unavailable;
}

std::optional<std::int64_t> CodexAppServerItemParser::integer(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    return json::integer<std::int64_t>(*value, json::Fraction::truncate);
}

// Fingerprints the JSON type name of the error, such as "object", and not its content, so no error
// text gets into the class and errors of one JSON type share a class.
std::string CodexAppServerItemParser::failureClassification(const Json& item) {
    const Json* error = json::member(item, "error");
    if (error == nullptr) return "tool-failed";
    return "tool-failed-" + PromptPrivacy::fingerprint(error->type_name()).substr(0, 12);
}

}  // namespace tolvarine
