/*
 * Picks the text and session ID out of a streamed delta line by skimming it, without building a
 * JSON document. An empty result means that the line is something else or that the skimmer is not
 * sure of it, and the caller then has to use the full parser. Keys may come in any order, so the
 * values are collected first and judged once the line has been read.
 */
#include "claude/ClaudeCodeStreamDelta.hpp"

#include "foundation/JsonSkimmer.hpp"

namespace tolvarine {
namespace {

// A string value, or nothing after passing over a value of another kind.
std::optional<std::string> stringOrSkip(JsonSkimmer& skimmer) {
    if (skimmer.peek() == '"') return skimmer.stringValue();
    // The value must be passed over even though it is not wanted, or the skimmer would not stand
    // at the next key.
    skimmer.skipValue();
    return std::nullopt;
}

// What the delta line's "event" object holds; of repeated keys the last one counts, as with the full
// parser.
struct StreamEvent {
    std::optional<std::string> type;
    bool deltaIsObject = false;
    std::optional<std::string> deltaType;
    std::optional<std::string> deltaText;

    static std::optional<StreamEvent> read(JsonSkimmer& skimmer) {
        if (skimmer.peek() != '{') {
            skimmer.skipValue();
            return std::nullopt;
        }
        skimmer.enterObject();
        StreamEvent event;
        while (const auto key = skimmer.nextKey()) {
            if (*key == "type") {
                event.type = stringOrSkip(skimmer);
            } else if (*key == "delta") {
                // A repeated "delta" replaces the earlier one whole: after {"text":"a"} and then
                // {} no text remains.
                event.deltaType.reset();
                event.deltaText.reset();
                event.deltaIsObject = skimmer.peek() == '{';
                if (!event.deltaIsObject) {
                    skimmer.skipValue();
                    continue;
                }
                skimmer.enterObject();
                while (const auto member = skimmer.nextKey()) {
                    if (*member == "type") {
                        event.deltaType = stringOrSkip(skimmer);
                    } else if (*member == "text") {
                        event.deltaText = stringOrSkip(skimmer);
                    } else {
                        skimmer.skipValue();
                    }
                }
            } else {
                skimmer.skipValue();
            }
        }
        return event;
    }
};

}  // namespace

std::optional<ClaudeCodeStreamDelta> ClaudeCodeStreamDelta::read(std::string_view line) {
    JsonSkimmer skimmer(line);
    if (!skimmer.enterObject()) return std::nullopt;
    std::optional<std::string> type;
    std::optional<std::string> sessionID;
    std::optional<StreamEvent> event;
    while (const auto key = skimmer.nextKey()) {
        if (*key == "type") {
            type = stringOrSkip(skimmer);
        } else if (*key == "session_id") {
            sessionID = stringOrSkip(skimmer);
        } else if (*key == "event") {
            event = StreamEvent::read(skimmer);
        } else {
            skimmer.skipValue();
        }
        // Checked after each key, so that a doubtful line goes to the full parser without being
        // skimmed to its end.
        if (!skimmer.sure()) return std::nullopt;
    }
    // Reaching the end rules out anything after the object. A type that is absent compares unequal
    // and fails the test like a wrong one.
    if (!skimmer.atEnd() || type != "stream_event" || !event || event->type != "content_block_delta" ||
        !event->deltaIsObject) {
        return std::nullopt;
    }
    ClaudeCodeStreamDelta delta;
    // A delta of another type still gives a result, just without text: the line is recognized, and
    // the caller can drop it without parsing it again.
    if (event->deltaType == "text_delta") delta.text = std::move(event->deltaText);
    delta.sessionID = std::move(sessionID);
    return delta;
}

}  // namespace tolvarine
