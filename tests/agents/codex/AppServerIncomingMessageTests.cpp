/*
 * Pins down how one line of input is sorted into server request, response, notification or
 * nothing, and which ids read as integers. Two readers are covered: AppServerIncomingMessage, used
 * for live lines, and the stricter AppServerMessage, used for recorded ones. They differ on
 * purpose for the same text, so a change to one must not be copied to the other without looking at
 * both tables. The live reader is tested through parseLine on text and through classify on built
 * objects, which can hold values that JSON text cannot write.
 */
#include "codex/AppServerIncomingMessage.hpp"
#include "codex/AppServerMessage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvarine {
namespace {

using MessageKind = AppServerIncomingMessage::Kind;
constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();

// One line and what the live reader makes of it. A kind of nullopt means the line is refused, and
// the members after it are then not compared.
struct LiveCase {
    const char* line;
    std::optional<MessageKind> kind;
    std::string method = {};
    // Filled in for responses only. A server request such as the one with "id":7 is expected to
    // leave the message's id empty, whatever its type.
    std::optional<std::int64_t> id = std::nullopt;
};

TEST(AppServerIncomingMessageTests, LiveReaderClassifiesLines) {
    // The integer rule drops fractions toward zero, so 2.7 gives 2 and -2.7 gives -2, but a string
    // must be an optional sign and ASCII digits: "0002" gives 2, while "3.0" and " 3" are refused.
    // The limits are exact: 9223372036854775807 is int64Max and one more is refused. 1e400 is too
    // large for a double; it still counts as an id beside a method, but does not make a response.
    const LiveCase cases[] = {
        // A string method beside an id of any type asks us for something.
        {R"({"id":7,"method":"item/tool/requestUserInput","params":{}})", MessageKind::serverRequest,
         "item/tool/requestUserInput"},
        {R"({"id":null,"method":"execCommandApproval"})", MessageKind::serverRequest, "execCommandApproval"},
        {R"({"id":"abc","method":"applyPatchApproval","params":[]})", MessageKind::serverRequest, "applyPatchApproval"},
        {R"({"id":1e400,"method":"x"})", MessageKind::serverRequest, "x"},
        // Responses, by the live integer rule.
        {R"({"id":3,"result":{"turn":{"id":"turn_1"}}})", MessageKind::response, "", 3},
        {R"({"id":"3","result":{}})", MessageKind::response, "", 3},
        {R"({"id":"+3"})", MessageKind::response, "", 3},
        {R"({"id":"-3"})", MessageKind::response, "", -3},
        {R"({"id":"0002"})", MessageKind::response, "", 2},
        {R"({"id":2.0})", MessageKind::response, "", 2},
        {R"({"id":2.7})", MessageKind::response, "", 2},
        {R"({"id":-2.7})", MessageKind::response, "", -2},
        {R"({"id":9223372036854775807})", MessageKind::response, "", int64Max},
        {R"({"id":-9223372036854775808})", MessageKind::response, "", int64Min},
        {R"({"id":"-9223372036854775808"})", MessageKind::response, "", int64Min},
        {R"({"id":5,"error":{"message":"bad"}})", MessageKind::response, "", 5},
        {R"({"id":5,"method":7})", MessageKind::response, "", 5},
        // Notifications need an object params.
        {R"({"method":"turn/started","params":{"turn":{}}})", MessageKind::notification, "turn/started"},
        {R"({"method":"turn/started"})", std::nullopt},
        {R"({"method":"turn/started","params":null})", std::nullopt},
        {R"({"method":"turn/started","params":[]})", std::nullopt},
        // Ids that do not read as integers, and everything else.
        {R"({"id":9223372036854775808})", std::nullopt},
        {R"({"id":"9223372036854775808"})", std::nullopt},
        {R"({"id":"-9223372036854775809"})", std::nullopt},
        {R"({"id":-9223372036854775809})", std::nullopt},
        {R"({"id":1e19})", std::nullopt},
        {R"({"id":-1e300})", std::nullopt},
        {R"({"id":1e400,"result":{}})", std::nullopt},
        {R"({"id":" 3"})", std::nullopt},
        {R"({"id":"3.0"})", std::nullopt},
        {R"({"id":"+-3"})", std::nullopt},
        {R"({"id":"+"})", std::nullopt},
        {R"({"id":""})", std::nullopt},
        {"{\"id\":\"\u0663\"}", std::nullopt},
        {R"({"id":true})", std::nullopt},
        {R"({"error":{"message":"no id"}})", std::nullopt},
        {R"({"method":5,"params":{}})", std::nullopt},
        {R"([{"id":1}])", std::nullopt},
        {R"("text")", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& testCase : cases) {
        const auto message = AppServerIncomingMessage::parseLine(testCase.line);
        // Must stop the test on a mismatch, because the lines below dereference testCase.kind once
        // message is known to hold a value.
        ASSERT_EQ(message.has_value(), testCase.kind.has_value()) << testCase.line;
        if (!message) continue;
        EXPECT_EQ(message->kind, *testCase.kind) << testCase.line;
        EXPECT_EQ(message->method, testCase.method) << testCase.line;
        EXPECT_EQ(message->id, testCase.id) << testCase.line;
        EXPECT_TRUE(message->object.is_object()) << testCase.line;
    }
}

TEST(AppServerIncomingMessageTests, ClassifyKeepsTheWholeObjectAndRefusesNonFiniteIds) {
    const auto object = Json::parse(R"({"id":2,"result":{"thread":{"id":"thr_1"}},"extra":[1,2]})");
    const auto message = AppServerIncomingMessage::classify(object);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->object, object);

    // Set directly as doubles, since JSON text has no infinity or NaN. The last value is finite:
    // it equals int64Min, yet as a double it is refused, while the integer text
    // -9223372036854775808 in the table above is accepted.
    for (const double id : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), -9223372036854775808.0}) {
        Json response = Json::object();
        response["id"] = id;
        EXPECT_FALSE(AppServerIncomingMessage::classify(response)) << id;
        EXPECT_FALSE(AppServerIncomingMessage::integer(Json(id))) << id;
    }
    EXPECT_FALSE(AppServerIncomingMessage::classify(Json(nullptr)));
}

TEST(AppServerIncomingMessageTests, RecordedLinesAreReadByTheStricterLineReader) {
    // The id is judged first here: an integral one makes a response even beside a method, so id 1
    // with "item/tool/call" is a response and not a server request. An id that is a string, has a
    // fraction or is out of range is passed over, and the line becomes a notification if its
    // method is a string, or unknown otherwise. Params are not needed, and 1e400 deep inside a
    // result does not spoil the line.
    const struct {
        const char* line;
        AppServerMessage expected;
    } cases[] = {
        {R"({"id":1,"method":"item/tool/call","params":{}})", AppServerMessage::response(1)},
        {R"({"id":2.0})", AppServerMessage::response(2)},
        {R"({"id":-9223372036854775808})", AppServerMessage::response(int64Min)},
        {R"({"id":1,"result":{"big":1e400}})", AppServerMessage::response(1)},
        {R"({"id":"3","result":{}})", AppServerMessage::unknown()},
        {R"({"id":2.7})", AppServerMessage::unknown()},
        {R"({"id":2.7,"method":"m"})", AppServerMessage::notification("m")},
        {R"({"id":"3","method":"m"})", AppServerMessage::notification("m")},
        {R"({"id":9223372036854775808,"method":"m"})", AppServerMessage::notification("m")},
        {R"({"id":1e400,"method":"m"})", AppServerMessage::notification("m")},
        {R"({"id":1e19})", AppServerMessage::unknown()},
        {R"({"method":"turn/completed"})", AppServerMessage::notification("turn/completed")},
        {R"({"method":null})", AppServerMessage::unknown()},
        {R"([])", AppServerMessage::unknown()},
        {"not json", AppServerMessage::unknown()},
        {"", AppServerMessage::unknown()},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(AppServerMessage::parseLine(testCase.line), testCase.expected) << testCase.line;
    }
    // The table relies on operator==, so it has to tell apart different ids, different methods,
    // and unknown from a notification with an empty method.
    EXPECT_NE(AppServerMessage::response(1), AppServerMessage::response(2));
    EXPECT_NE(AppServerMessage::notification("a"), AppServerMessage::notification("b"));
    EXPECT_NE(AppServerMessage::unknown(), AppServerMessage::notification(""));
}

}  // namespace
}  // namespace tolvarine
