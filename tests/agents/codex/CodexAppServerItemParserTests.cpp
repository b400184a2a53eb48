/*
 * Checks how one item notification becomes an event, and for tool items a tool call record with
 * it. The helpers wrap item text in notification parameters, parse it at a fixed receive time and
 * hand back the event or its record. The tests then go through the record's parts: which input
 * yields an event at all, fingerprints and byte counts, states, descriptor names, durations and
 * length limits. Arguments and results are compared through fingerprints and sizes, since the
 * record holds those and not the text.
 */
#include "codex/CodexAppServerItemParser.hpp"

#include "context/PromptPrivacy.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tolvarine {
namespace {

const Date receivedAt = Date(std::chrono::seconds(1'800'000'000));

// The default envelope and the fixed time make the result depend on the method and params alone,
// so createdAt, startedAt and completedAt can be compared with receivedAt.
std::optional<CodexAppServerEvent> parse(std::string_view method, const Json& params) {
    return CodexAppServerItemParser::parse(method, params, ExecutionEnvelope{}, receivedAt);
}

// Params of a notification around one item, read the way the live reader reads a line.
Json params(std::string_view item) {
    // The item has to be valid JSON, as the parse result is dereferenced without a check. A number
    // too large for a double, such as 1e400, arrives as null instead of making the whole line
    // unreadable.
    return *json::tryParseOverflowAsNull(std::string(R"({"threadId":"thr","item":)") + std::string(item) + "}");
}

// EXPECT_TRUE does not stop the test, so a missing record is reported with its item and a blank
// one is returned, which avoids dereferencing an empty optional.
ToolCallRecord started(std::string_view item) {
    auto event = parse("item/started", params(item));
    EXPECT_TRUE(event && event->toolCall) << item;
    return event && event->toolCall ? *event->toolCall : ToolCallRecord{};
}

ToolCallRecord completed(std::string_view item) {
    auto event = parse("item/completed", params(item));
    EXPECT_TRUE(event && event->toolCall) << item;
    return event && event->toolCall ? *event->toolCall : ToolCallRecord{};
}

std::string fingerprint(std::string_view text) {
    return PromptPrivacy::fingerprint(text);
}

TEST(CodexAppServerItemParserTests, OnlyItemNotificationsWithATypedItemYieldEvents) {
    const auto command = params(R"({"type":"commandExecution","id":"item_1","command":"ls"})");
    EXPECT_TRUE(parse("item/started", command));
    EXPECT_TRUE(parse("item/completed", command));
    // The method must match exactly: another case, a trailing space or an empty name yields
    // nothing.
    for (const char* method : {"item/updated", "Item/started", "item/started ", "turn/completed", ""}) {
        EXPECT_FALSE(parse(method, command)) << method;
    }
    // In turn these have an item that is no object, lack a type or an id, give either one the
    // wrong JSON type, or name a type that is no tool. The last differs from a known type by its
    // capital letter alone.
    for (const char* item : {R"(null)", R"("commandExecution")", R"({"id":"item_1"})", R"({"type":"commandExecution"})",
                             R"({"type":"commandExecution","id":7})", R"({"type":["commandExecution"],"id":"item_1"})",
                             R"({"type":"agentMessage","id":"a"})", R"({"type":"reasoning","id":"a"})",
                             R"({"type":"userMessage","id":"a"})", R"({"type":"plan","id":"a"})",
                             R"({"type":"CommandExecution","id":"a"})"}) {
        EXPECT_FALSE(parse("item/completed", params(item))) << item;
    }
    EXPECT_FALSE(parse("item/started", Json::parse(R"({"threadId":"thr"})")));
    // Params that are an array yield no event, even though the array holds a valid item.
    EXPECT_FALSE(parse("item/started", Json::array({command["item"]})));
}

// The method alone decides authority here: the item says "failed" both times, yet the completed
// notification is authoritative and the kind stays contextCompacted.
TEST(CodexAppServerItemParserTests, ContextCompactionIsAuthoritativeOnlyWhenCompleted) {
    for (const bool done : {false, true}) {
        const auto event = parse(done ? "item/completed" : "item/started",
                                 params(R"({"type":"contextCompaction","id":"cmp_1","status":"failed"})"));
        ASSERT_TRUE(event);
        const CodexAppServerEvent expected{.kind = CodexAppServerEventKind::contextCompacted,
                                           .text = "",
                                           .identifier = "cmp_1",
                                           .tokenUsage = std::nullopt,
                                           .cost = std::nullopt,
                                           .toolCall = std::nullopt,
                                           .itemType = "contextCompaction",
                                           .authoritative = done,
                                           .createdAt = receivedAt};
        EXPECT_EQ(*event, expected);
    }
}

TEST(CodexAppServerItemParserTests, StartedAndCompletedCommandRecords) {
    const auto startedEvent = parse("item/started", params(R"({"type":"commandExecution","id":"item_1",)"
                                                           R"("command":"ls -la","status":"inProgress"})"));
    ASSERT_TRUE(startedEvent && startedEvent->toolCall);
    EXPECT_EQ(startedEvent->kind, CodexAppServerEventKind::toolStarted);
    EXPECT_EQ(startedEvent->identifier, "item_1");
    EXPECT_EQ(startedEvent->itemType, "commandExecution");
    EXPECT_FALSE(startedEvent->authoritative);
    EXPECT_EQ(startedEvent->text, "");
    EXPECT_FALSE(startedEvent->tokenUsage || startedEvent->cost);
    const auto& start = *startedEvent->toolCall;
    EXPECT_EQ(start.adapterItemID, "item_1");
    EXPECT_EQ(start.descriptorID, "codex.commandExecution");
    EXPECT_EQ(start.argumentFingerprint, fingerprint("ls -la"));
    // The size counts the bytes of the command text without quotes: "ls -la" is 6.
    EXPECT_EQ(start.inputBytes, 6);
    // A started call has no result yet, which shows as zero bytes and no fingerprint, not as the
    // fingerprint of "unavailable".
    EXPECT_EQ(start.outputBytes, 0);
    EXPECT_FALSE(start.resultFingerprint);
    EXPECT_EQ(start.state, ToolLifecycleState::started);
    EXPECT_EQ(start.startedAt, receivedAt);
    EXPECT_FALSE(start.completedAt);
    EXPECT_FALSE(start.durationMilliseconds);
    EXPECT_FALSE(start.failureClassification);

    const auto completedEvent =
        parse("item/completed", params(R"({"type":"commandExecution","id":"item_1",)"
                                       R"("command":"ls -la","status":"completed","durationMs":42})"));
    ASSERT_TRUE(completedEvent && completedEvent->toolCall);
    EXPECT_EQ(completedEvent->kind, CodexAppServerEventKind::toolCompleted);
    EXPECT_TRUE(completedEvent->authoritative);
    const auto& end = *completedEvent->toolCall;
    // Each notification makes a record with an id of its own, so the start and the end of one call
    // are matched through adapterItemID.
    EXPECT_NE(end.id, start.id);
    EXPECT_EQ(end.adapterItemID, start.adapterItemID);
    EXPECT_EQ(end.descriptorID, start.descriptorID);
    // The item has no result, contentItems or success, so its status text stands in for the
    // result: "completed" is 9 bytes.
    EXPECT_EQ(end.resultFingerprint, fingerprint("completed"));
    EXPECT_EQ(end.outputBytes, 9);
    EXPECT_EQ(end.state, ToolLifecycleState::completed);
    EXPECT_EQ(end.durationMilliseconds, 42);
    EXPECT_EQ(end.completedAt, receivedAt);
}

TEST(CodexAppServerItemParserTests, ArgumentAndResultBytesComeFromTheFirstPresentMember) {
    // Arguments are looked up as arguments, then command, then changes. For the result, result
    // comes before contentItems, and contentItems before success; status also serves. A member
    // that is present but null ends the search, so a null arguments beside the command "ls" gives
    // "unavailable" and not "ls". Strings count without quotes, booleans as 1 or 0, and objects as
    // JSON with sorted keys and escaped slashes.
    const struct {
        const char* item;
        std::string argumentText;
        std::string resultText;
    } cases[] = {
        {R"({"arguments":null,"command":"ls"})", "unavailable", "unavailable"},
        {R"({})", "unavailable", "unavailable"},
        {R"({"command":"ls","changes":[1],"success":true})", "ls", "1"},
        {R"({"changes":[{"path":"a/b.txt","kind":"add"}],"success":false})", R"([{"kind":"add","path":"a\/b.txt"}])",
         "0"},
        {R"({"arguments":{"z":1,"a":{"y":"é\n","b":null}},"result":{"ok":true},"contentItems":[]})",
         R"({"a":{"b":null,"y":"é\n"},"z":1})", R"({"ok":true})"},
        {R"({"arguments":12.5,"result":-7,"status":"completed"})", "12.5", "-7"},
        {R"({"arguments":18446744073709551615,"contentItems":"text out","success":true})", "18446744073709551615",
         "text out"},
        {R"({"arguments":"  padded  ","result":1e400})", "  padded  ", "unavailable"},
        {R"({"status":"declined"})", "unavailable", "declined"},
    };
    for (const auto& testCase : cases) {
        // The overflow is already null after this parse, so the 1e400 case reaches the parser as a
        // null result and counts as "unavailable".
        auto item = *json::tryParseOverflowAsNull(testCase.item);
        item["type"] = "mcpToolCall";
        item["id"] = "call_1";
        const auto record = completed(item.dump());
        EXPECT_EQ(record.argumentFingerprint, fingerprint(testCase.argumentText)) << testCase.item;
        EXPECT_EQ(record.inputBytes, static_cast<std::int64_t>(testCase.argumentText.size())) << testCase.item;
        EXPECT_EQ(record.resultFingerprint, fingerprint(testCase.resultText)) << testCase.item;
        EXPECT_EQ(record.outputBytes, static_cast<std::int64_t>(testCase.resultText.size())) << testCase.item;
    }
    // Objects whose keys differ only in order stand for the same bytes.
    EXPECT_EQ(
        started(R"({"type":"dynamicToolCall","id":"d","arguments":{"a":1,"b":[{"c":2,"d":3}]}})").argumentFingerprint,
        started(R"({"type":"dynamicToolCall","id":"d","arguments":{"b":[{"d":3,"c":2}],"a":1}})").argumentFingerprint);
    // A value with no JSON text stands for "unavailable".
    Json item = Json::object({{"type", "fileChange"}, {"id", "f"}});
    // JSON text cannot express NaN, so this item is built in memory and goes around the params
    // helper. The 11 bytes expected below are the length of "unavailable".
    item["changes"] = Json::object({{"x", std::numeric_limits<double>::quiet_NaN()}});
    const auto event = parse("item/started", Json::object({{"item", item}}));
    ASSERT_TRUE(event && event->toolCall);
    EXPECT_EQ(event->toolCall->inputBytes, 11);
}

TEST(CodexAppServerItemParserTests, StatesAndFailureClassification) {
    // The suffix is the first 12 characters of a fingerprint of the error's JSON type name, not of
    // its content. Two different error objects therefore share one classification, and no message
    // text gets into it.
    const std::string failedWithError = "tool-failed-" + fingerprint("object").substr(0, 12);
    const struct {
        const char* status;
        ToolLifecycleState state;
    } statuses[] = {
        {R"("completed")", ToolLifecycleState::completed},
        {R"("Success")", ToolLifecycleState::completed},
        {R"("SUCCEEDED")", ToolLifecycleState::completed},
        {R"("declined")", ToolLifecycleState::declined},
        {R"("Cancelled")", ToolLifecycleState::declined},
        {R"("canceled")", ToolLifecycleState::declined},
        {R"("FAILED")", ToolLifecycleState::failed},
        {R"("error")", ToolLifecycleState::failed},
        {R"("inProgress")", ToolLifecycleState::unavailable},
        {R"(" failed")", ToolLifecycleState::unavailable},
        {R"(1)", ToolLifecycleState::unavailable},
        {R"(null)", ToolLifecycleState::unavailable},
    };
    for (const auto& testCase : statuses) {
        const auto item = std::string(R"({"type":"webSearch","id":"w","status":)") + testCase.status + "}";
        EXPECT_EQ(completed(item).state, testCase.state) << testCase.status;
    }
    EXPECT_EQ(completed(R"({"type":"webSearch","id":"w"})").state, ToolLifecycleState::unavailable);

    EXPECT_EQ(completed(R"({"type":"webSearch","id":"w","status":"failed"})").failureClassification, "tool-failed");
    const auto first = completed(R"({"type":"webSearch","id":"w","status":"failed","error":{"message":"token sk-1"}})");
    const auto second = completed(R"({"type":"webSearch","id":"w","status":"error","error":{"code":500}})");
    EXPECT_EQ(first.failureClassification, failedWithError);
    EXPECT_EQ(second.failureClassification, failedWithError);
    // An error that is present but null still adds a suffix, made from "null"; the plain
    // "tool-failed" is kept for an item with no error member.
    EXPECT_EQ(completed(R"({"type":"webSearch","id":"w","status":"failed","error":null})").failureClassification,
              "tool-failed-" + fingerprint("null").substr(0, 12));
    EXPECT_EQ(completed(R"({"type":"webSearch","id":"w","status":"failed","error":"boom"})").failureClassification,
              "tool-failed-" + fingerprint("string").substr(0, 12));
    // The classification follows the state: a completed call gets none even if it carries an error
    // object.
    EXPECT_FALSE(completed(R"({"type":"webSearch","id":"w","status":"completed","error":{}})").failureClassification);

    // A dynamic tool call that has just started waits for input whatever its status says. Once the
    // completed notification comes, the status counts again.
    EXPECT_EQ(started(R"({"type":"dynamicToolCall","id":"d","status":"completed"})").state,
              ToolLifecycleState::needsInput);
    EXPECT_EQ(completed(R"({"type":"dynamicToolCall","id":"d","status":"completed"})").state,
              ToolLifecycleState::completed);
}

TEST(CodexAppServerItemParserTests, DescriptorIdentifiers) {
    // A name part is cut to 80 characters, so 100 letters lose the last 20.
    const std::string hundredLetters(100, 's');
    const struct {
        std::string item;
        std::string descriptorID;
    } cases[] = {
        {R"({"type":"commandExecution"})", "codex.commandExecution"},
        {R"({"type":"fileChange"})", "codex.fileChange"},
        {R"({"type":"mcpToolCall","server":"my server","tool":"do.it/now"})", "mcp.my_server.do_it_now"},
        {R"({"type":"mcpToolCall"})", "mcp.unknown.unknown"},
        {R"({"type":"mcpToolCall","server":7,"tool":null})", "mcp.unknown.unknown"},
        {R"({"type":"mcpToolCall","server":")" + hundredLetters + R"(","tool":"t"})",
         "mcp." + std::string(80, 's') + ".t"},
        {R"({"type":"mcpToolCall","server":"café-数据_1","tool":"e\u0301 ٣+😀"})", "mcp.café-数据_1.e\u0301_٣__"},
        {R"({"type":"dynamicToolCall","tool":"open_panel"})", "client.open_panel"},
        {R"({"type":"dynamicToolCall"})", "client.dynamic"},
        {R"({"type":"collabToolCall","tool":"spawn agent"})", "codex.collaboration.spawn_agent"},
        {R"({"type":"collabToolCall"})", "codex.collaboration.collaboration"},
        {R"({"type":"webSearch"})", "codex.webSearch"},
        {R"({"type":"imageView"})", "codex.imageView"},
    };
    for (const auto& testCase : cases) {
        auto item = Json::parse(testCase.item);
        // The id is added here because an item without one yields no event.
        item["id"] = "i";
        EXPECT_EQ(started(item.dump()).descriptorID, testCase.descriptorID) << testCase.item;
    }
}

TEST(CodexAppServerItemParserTests, DurationsAndLongItemIDs) {
    // Fractions are cut toward zero and negative values become 0, so 12.9 gives 12 and -5 gives 0.
    // A value outside the 64-bit range is dropped rather than clamped: the largest integer is
    // kept, one more is absent, and -1e300 is absent and not 0. Booleans count as 1 and 0, while a
    // number inside a string does not count.
    const struct {
        const char* durationMs;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"42", 42},
        {"-5", 0},
        {"12.9", 12},
        {"-0.5", 0},
        {"true", 1},
        {"false", 0},
        {R"("12")", {}},
        {"null", {}},
        {"[12]", {}},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", {}},
        {"1e19", {}},
        {"-1e300", {}},
        {"1e400", {}},
    };
    for (const auto& testCase : cases) {
        const auto item =
            std::string(R"({"type":"commandExecution","id":"c","durationMs":)") + testCase.durationMs + "}";
        EXPECT_EQ(completed(item).durationMilliseconds, testCase.expected) << testCase.durationMs;
    }

    const std::string longID(300, 'x');
    const auto event = parse("item/completed", params(R"({"type":"fileChange","id":")" + longID + R"("})"));
    ASSERT_TRUE(event && event->toolCall);
    // The event keeps the whole 300-character id, while the record keeps the first 200. Code that
    // matches the two has to allow for the cut.
    EXPECT_EQ(event->identifier, longID);
    EXPECT_EQ(event->toolCall->adapterItemID, std::string(200, 'x'));
}

}  // namespace
}  // namespace tolvarine
