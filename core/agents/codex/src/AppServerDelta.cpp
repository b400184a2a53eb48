/*
 * Recognises notifications that carry a streamed piece of text and sorts them into agent message,
 * plan or command output. `read` skims the raw line for the few members it needs, while
 * `fromNotification` takes params that are already parsed. Both choose the kind through one method
 * table and return nothing for a method outside it.
 */
#include "codex/AppServerDelta.hpp"

#include "foundation/JsonSkimmer.hpp"

namespace tolvarine {
namespace {

std::optional<AppServerDelta::Kind> deltaKind(std::string_view method) {
    if (method == "item/agentMessage/delta") return AppServerDelta::Kind::agentMessage;
    if (method == "item/plan/delta") return AppServerDelta::Kind::plan;
    if (method == "item/commandExecution/outputDelta" || method == "command/exec/outputDelta" ||
        method == "process/outputDelta") {
        return AppServerDelta::Kind::commandOutput;
    }
    return std::nullopt;
}

}  // namespace

std::optional<AppServerDelta> AppServerDelta::read(std::string_view line) {
    JsonSkimmer skimmer(line);
    if (!skimmer.enterObject()) return std::nullopt;
    // Of repeated keys the last one counts, as with the full parser.
    std::optional<std::string> method;  // Present only while the last "method" is a string.
    bool paramsIsObject = false;
    std::optional<std::string> delta;
    std::optional<std::string> itemID;
    while (const auto key = skimmer.nextKey()) {
        // Only a top-level "id" ends the read; one inside params is skipped like any other member.
        if (*key == "id") return std::nullopt;  // A request or a response.
        if (*key == "method") {
            method = skimmer.peek() == '"' ? skimmer.stringValue() : (skimmer.skipValue(), std::nullopt);
        } else if (*key == "params") {
            paramsIsObject = skimmer.peek() == '{';
            // A repeated params replaces the earlier one whole: after {"delta":"a"}, a second {}
            // leaves the delta absent, not "a".
            delta.reset();
            itemID.reset();
            if (!paramsIsObject) {
                skimmer.skipValue();
                continue;
            }
            skimmer.enterObject();
            while (const auto member = skimmer.nextKey()) {
                if (*member == "delta") {
                    delta = skimmer.peek() == '"' ? skimmer.stringValue() : (skimmer.skipValue(), std::nullopt);
                } else if (*member == "itemId") {
                    itemID = skimmer.peek() == '"' ? skimmer.stringValue() : (skimmer.skipValue(), std::nullopt);
                } else {
                    skimmer.skipValue();
                }
            }
        } else {
            skimmer.skipValue();
        }
        // Once the skimmer is unsure, the values read so far are dropped rather than returned as a
        // partial delta.
        if (!skimmer.sure()) return std::nullopt;
    }
    // Text after the object also rejects the line. A missing or non-string delta does not: the
    // result then has its kind but no delta.
    if (!skimmer.atEnd() || !method || !paramsIsObject) return std::nullopt;
    const auto kind = deltaKind(*method);
    if (!kind) return std::nullopt;
    return AppServerDelta{*kind, std::move(delta), std::move(itemID)};
}

std::optional<AppServerDelta> AppServerDelta::fromNotification(std::string_view method, const Json& params) {
    const auto kind = deltaKind(method);
    if (!kind) return std::nullopt;
    return AppServerDelta{*kind, json::stringMember(params, "delta"), json::stringMember(params, "itemId")};
}

}  // namespace tolvarine
