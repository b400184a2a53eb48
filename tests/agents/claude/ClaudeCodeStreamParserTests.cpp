#include "claude/ClaudeCodeStreamParser.hpp"

#include "FixedClock.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include "TestPaths.hpp"

namespace tolvarine {
namespace {

using Kind = ClaudeCodeSessionEventKind;

const Date lineTime = Date(std::chrono::seconds(1'800'000'000));
const std::string upperID = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
const std::string lowerID = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

ClaudeCodeSessionEvent made(Kind kind, std::string text, std::optional<std::string> sessionID = std::nullopt) {
    return ClaudeCodeSessionEvent{kind, std::move(text), std::move(sessionID), {}, {}, {}, lineTime};
}

ClaudeCodeSessionEvent result(Kind kind, std::string text, std::optional<double> cost,
                              std::optional<std::int64_t> duration, std::optional<TokenUsage> usage) {
    auto event = made(kind, std::move(text));
    event.totalCostUSD = cost;
    event.durationMilliseconds = duration;
    event.tokenUsage = usage;
    return event;
}

TokenUsage usage(std::optional<std::int64_t> input, std::optional<std::int64_t> cached,
                 std::optional<std::int64_t> output) {
    return TokenUsage::make(MetricAvailability::providerReported, input, cached, output, std::nullopt);
}

std::vector<ClaudeCodeSessionEvent> parse(std::string_view line) {
    const test::FixedClock clock(lineTime);
    return ClaudeCodeStreamParser::events(line, clock);
}

const std::string completedText = "Claude Code turn completed.";
const std::string failedText = "Claude Code reported a terminal error.";
const std::string retrying = "Claude Code is retrying an API request";

struct Case {
    std::string line;
    std::optional<ClaudeCodeSessionEvent> event;
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto events = parse(c.line);
        if (!c.event) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], *c.event);
    }
}

TEST(ClaudeCodeStreamParserTests, IgnoresWhatIsNotOneOfItsShapes) {
    // Nesting far beyond any real line is refused before it can exhaust the stack.
    const std::string deep =
        R"({"type":"system","subtype":"init","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    check({
        {deep, std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {"{}", std::nullopt},
        {"[]", std::nullopt},
        {"\"system\"", std::nullopt},
        {R"({"type":5,"subtype":"init"})", std::nullopt},
        {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"}]}})", std::nullopt},
        {R"({"type":"user","message":{}})", std::nullopt},
        {R"({"type":"system"})", std::nullopt},
        {R"({"type":"system","subtype":"compact_boundary"})", std::nullopt},
        {R"({"type":"stream_event"})", std::nullopt},
        {R"({"type":"stream_event","event":"content_block_delta"})", std::nullopt},
        {R"({"type":"stream_event","event":{"type":"message_start","message":{}}})", std::nullopt},
        {R"({"type":"stream_event","event":{"type":"content_block_delta"}})", std::nullopt},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta",)"
         R"("partial_json":"{\"command\":\"ls\"}"}}})",
         std::nullopt},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})",
         std::nullopt},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":7}}})",
         std::nullopt},
        {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"text"}}})",
         std::nullopt},
    });
}

TEST(ClaudeCodeStreamParserTests, ReadsSessionsRetriesDeltasAndTools) {
    check({
        {R"({"type":"system","subtype":"init","session_id":")" + upperID + R"(","tools":["Bash"]})",
         made(Kind::sessionStarted, "", lowerID)},
        {R"({"type":"system","subtype":"init","session_id":"session-1"})", made(Kind::sessionStarted, "")},
        {R"({"type":"system","subtype":"init","session_id":12})", made(Kind::sessionStarted, "")},
        {R"({"type":"system","subtype":"api_retry","attempt":2,"max_retries":10})",
         made(Kind::retrying, retrying + " (attempt 2 of 10).")},
        {R"({"type":"system","subtype":"api_retry","attempt":"2"})", made(Kind::retrying, retrying + " (attempt 2).")},
        {R"({"type":"system","subtype":"api_retry","attempt":"+3","max_retries":"-1"})",
         made(Kind::retrying, retrying + " (attempt 3 of -1).")},
        {R"({"type":"system","subtype":"api_retry","attempt":2.9,"max_retries":true})",
         made(Kind::retrying, retrying + " (attempt 2).")},
        {R"({"type":"system","subtype":"api_retry","max_retries":10})", made(Kind::retrying, retrying + ".")},
        {R"({"type":"system","subtype":"api_retry"})", made(Kind::retrying, retrying + ".")},
        {R"({"type":"stream_event","session_id":")" + upperID +
             R"(","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Hello"}}})",
         made(Kind::assistantDelta, "Hello", lowerID)},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"\n"}}})",
         made(Kind::assistantDelta, "\n")},
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta",)"
         R"("text":"export OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwxyz012345"}}})",
         made(Kind::assistantDelta, "export OPENAI_[REDACTED]")},
        // An escaped key is beyond the quick reader: the full parser reads the line, and redacts it too.
        {R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta",)"
         R"("te\u0078t":"export OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwxyz012345"}}})",
         made(Kind::assistantDelta, "export OPENAI_[REDACTED]")},
        {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use",)"
         R"("name":"Bash","input":{"command":"cat .env"}}}})",
         made(Kind::toolActivity, "Claude Code invoked Bash; raw tool input and output are not persisted.")},
        {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use"}}})",
         made(Kind::toolActivity, "Claude Code invoked tool; raw tool input and output are not persisted.")},
        {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use",)"
         R"("name":["Bash"]}}})",
         made(Kind::toolActivity, "Claude Code invoked tool; raw tool input and output are not persisted.")},
    });
}

TEST(ClaudeCodeStreamParserTests, AResultEndsTheTurnWithWhatItReports) {
    check({
        {R"({"type":"result","subtype":"success","is_error":false,"result":"All done.","session_id":")" + upperID +
             R"("})",
         made(Kind::completed, completedText, lowerID)},
        {R"({"type":"result","is_error":"false","result":"Done."})",
         result(Kind::completed, completedText, {}, {}, {})},
        {R"({"type":"result","is_error":true})", result(Kind::failed, failedText, {}, {}, {})},
        {R"({"type":"result","is_error":true,"subtype":"success","result":"  \n"})",
         result(Kind::failed, failedText, {}, {}, {})},
        {R"({"type":"result","is_error":true,"result":17})", result(Kind::failed, failedText, {}, {}, {})},
        // A failure is never reported as success: the flag written as text, or an error subtype whatever the
        // flag says.
        {R"({"type":"result","is_error":"true"})", result(Kind::failed, failedText, {}, {}, {})},
        {R"({"type":"result","is_error":"TRUE"})", result(Kind::failed, failedText, {}, {}, {})},
        {R"({"type":"result","subtype":"error_max_turns","is_error":false,"duration_ms":9})",
         result(Kind::failed, failedText + " error_max_turns", {}, 9, {})},
        // The program's own reason follows the fixed sentence, redacted.
        {R"({"type":"result","subtype":"success","is_error":true,"result":" API Error: 401 token=abcd1234efgh\n"})",
         result(Kind::failed, failedText + " API Error: 401 [REDACTED]", {}, {}, {})},
        {R"({"type":"result","subtype":"error_during_execution","result":"Tool crashed"})",
         result(Kind::failed, failedText + " Tool crashed", {}, {}, {})},
        // A resume of an unknown session, as the program reports it (the line shortened).
        {R"({"type":"result","subtype":"error_during_execution","duration_ms":0,"is_error":true,"num_turns":0,)"
         R"("session_id":"27874E75-1BBD-4407-8292-1D858EEC22B5","total_cost_usd":0,"usage":{"input_tokens":0,)"
         R"("cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":0},"permission_denials":[],)"
         R"("errors":["No conversation found with session ID: 27874E75-1BBD-4407-8292-1D858EEC22B5"],)"
         R"("startup_failure_reason":"resume_target_not_found"})",
         [] {
             auto event =
                 result(Kind::failed,
                        failedText + " No conversation found with session ID: 27874E75-1BBD-4407-8292-1D858EEC22B5",
                        0.0, 0, usage(0, 0, 0));
             event.sessionID = "27874e75-1bbd-4407-8292-1d858eec22b5";
             return event;
         }()},
        {R"({"type":"result","is_error":true,"errors":[" first \n",7,"","second"]})",
         result(Kind::failed, failedText + " first; second", {}, {}, {})},
        {R"({"type":"result","total_cost_usd":0.0123,"duration_ms":4567,"usage":{"input_tokens":10,)"
         R"("cachedInputTokens":3,"output_tokens":-5}})",
         result(Kind::completed, completedText, 0.0123, 4567, usage(10, 3, 0))},
        {R"({"type":"result","duration_ms":1500.9,"usage":{"input_tokens":null,"inputTokens":7,"output_tokens":4}})",
         result(Kind::completed, completedText, {}, 1500, usage({}, {}, 4))},
        {R"({"type":"result","usage":{"total_tokens":9}})", result(Kind::completed, completedText, {}, {}, {})},
        {R"({"type":"result","usage":"10 tokens"})", result(Kind::completed, completedText, {}, {}, {})},
        {R"({"type":"result","total_cost_usd":"0.5","duration_ms":"+250"})",
         result(Kind::completed, completedText, 0.5, 250, {})},
    });
}

// The recorded turn in which the program refused a Bash command: its result line says the turn succeeded
// and lists the refusal, which the event carries (the command redacted, nothing else of the input).
TEST(ClaudeCodeStreamParserTests, AResultLineListsTheToolRequestsItRefused) {
    std::ifstream input(std::filesystem::path(test::supportDirectory()) /
                        "../fixtures/claude-stream/tool-denied.jsonl");
    std::vector<ClaudeCodeSessionEvent> terminal;
    for (std::string line; std::getline(input, line);) {
        for (auto& event : parse(line)) {
            if (event.kind == Kind::completed || event.kind == Kind::failed) terminal.push_back(std::move(event));
        }
    }
    ASSERT_EQ(terminal.size(), 1u);
    EXPECT_EQ(terminal[0].kind, Kind::completed);
    EXPECT_EQ(terminal[0].permissionDenials,
              (std::vector<ClaudeCodePermissionDenial>{{"Bash", "toolu_1_0", "echo ran > ran.txt"}}));

    const auto denials = [](std::string_view list) {
        const auto events =
            parse(R"({"type":"result","is_error":false,"permission_denials":)" + std::string(list) + "}");
        return events.size() == 1 ? events[0].permissionDenials : std::vector<ClaudeCodePermissionDenial>{{"?"}};
    };
    struct DenialCase {
        std::string list;
        std::vector<ClaudeCodePermissionDenial> expected;
    };
    const std::vector<DenialCase> cases = {
        {"[]", {}},
        {R"("Bash")", {}},
        // Entries without a tool name are passed over; a path stands in for a command; secrets are redacted.
        {R"([7,{"tool_use_id":"a"},{"tool_name":"  "},{"tool_name":"Write","tool_input":{"file_path":"/p/notes.txt","content":"x"}}])",
         {{"Write", std::nullopt, "/p/notes.txt"}}},
        {R"([{"tool_name":"Bash","tool_input":{"command":"curl -H 'Authorization: Bearer abcdef0123456789abcdef'"}}])",
         {{"Bash", std::nullopt, "curl -H 'Authorization: [REDACTED]'"}}},
        {R"([{"tool_name":"WebFetch","tool_input":{"url":"https://example.invalid"}}])",
         {{"WebFetch", std::nullopt, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(denials(c.list), c.expected);
    }
    // Only the first hundred are kept.
    std::string many = "[";
    for (int index = 0; index < 150; ++index) many += std::string(index ? "," : "") + R"({"tool_name":"Bash"})";
    EXPECT_EQ(denials(many + "]").size(), ClaudeCodeStreamParser::maximumPermissionDenials);
}

TEST(ClaudeCodeStreamParserTests, TheCachedCountAlsoComesFromTheProgramsOwnKey) {
    check({
        {R"({"type":"result","usage":{"input_tokens":12,"cache_creation_input_tokens":5,)"
         R"("cache_read_input_tokens":30000,"output_tokens":40}})",
         result(Kind::completed, completedText, {}, {}, usage(12, 30000, 40))},
        {R"({"type":"result","usage":{"cache_read_input_tokens":9,"cached_input_tokens":3}})",
         result(Kind::completed, completedText, {}, {}, usage({}, 3, {}))},
        {R"({"type":"result","usage":{"cache_read_input_tokens":9,"cachedInputTokens":4}})",
         result(Kind::completed, completedText, {}, {}, usage({}, 4, {}))},
        {R"({"type":"result","usage":{"cachedInputTokens":null,"cache_read_input_tokens":9,"output_tokens":1}})",
         result(Kind::completed, completedText, {}, {}, usage({}, {}, 1))},
    });
}

TEST(ClaudeCodeStreamParserTests, NumbersThatAreNotFiniteOrBeyondSixtyFourBitsAreAbsent) {
    const auto completed = [](std::optional<double> cost, std::optional<std::int64_t> duration,
                              std::optional<TokenUsage> tokens = std::nullopt) {
        return result(Kind::completed, completedText, cost, duration, tokens);
    };
    check({
        {R"({"type":"result","total_cost_usd":1e400,"duration_ms":5})", completed({}, 5)},
        {R"({"type":"result","total_cost_usd":-1e400,"duration_ms":-1e400})", completed({}, {})},
        {R"({"type":"result","total_cost_usd":"inf"})", completed({}, {})},
        {R"({"type":"result","total_cost_usd":"-Infinity"})", completed({}, {})},
        {R"({"type":"result","total_cost_usd":"nan"})", completed({}, {})},
        {R"({"type":"result","total_cost_usd":"NaN"})", completed({}, {})},
        {R"({"type":"result","total_cost_usd":"1e400"})", completed({}, {})},
        {R"({"type":"result","total_cost_usd":" 0.5"})", completed({}, {})},
        {R"({"type":"result","total_cost_usd":"0x1p3"})", completed({}, {})},
        {R"({"type":"result","total_cost_usd":"+.5e1"})", completed(5.0, {})},
        {R"({"type":"result","total_cost_usd":"-0.25"})", completed(-0.25, {})},
        {R"({"type":"result","total_cost_usd":"+-0.25"})", completed({}, {})},
        {R"({"type":"result","total_cost_usd":"0.25 USD"})", completed({}, {})},
        {R"({"type":"result","total_cost_usd":true})", completed({}, {})},
        {R"({"type":"result","duration_ms":9223372036854775807})", completed({}, 9223372036854775807)},
        {R"({"type":"result","duration_ms":9223372036854775808})", completed({}, {})},
        {R"({"type":"result","duration_ms":-9223372036854775809})", completed({}, {})},
        {R"({"type":"result","duration_ms":1e19})", completed({}, {})},
        {R"({"type":"result","duration_ms":-9.3e18})", completed({}, {})},
        {R"({"type":"result","duration_ms":"9223372036854775808"})", completed({}, {})},
        {R"({"type":"result","usage":{"input_tokens":1e300,"output_tokens":1e400,"cached_input_tokens":2}})",
         completed({}, {}, usage({}, 2, {}))},
        {R"({"type":"system","subtype":"api_retry","attempt":1e300,"max_retries":3})",
         made(Kind::retrying, retrying + ".")},
        {R"({"type":"system","subtype":"api_retry","attempt":1,"max_retries":1e999})",
         made(Kind::retrying, retrying + " (attempt 1).")},
    });
}

TEST(ClaudeCodeStreamParserTests, TakenTextsAreCutToTwelveThousandCharacters) {
    const std::string decomposedE = "e\xCC\x81";
    std::string text;
    for (int i = 0; i < 20'000; ++i) text += decomposedE;
    const auto delta = parse(R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":)"
                             R"("text_delta","text":")" +
                             text + R"("}}})");
    ASSERT_EQ(delta.size(), 1u);
    EXPECT_EQ(graphemeCount(delta[0].text), 12'000u);
    EXPECT_EQ(delta[0].text.size(), 36'000u);

    const auto failed = parse(R"({"type":"result","is_error":true,"result":")" + std::string(13'000, 'x') + R"("})");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "Claude Code reported a terminal error. " + std::string(12'000, 'x'));

    const auto tool = parse(R"({"type":"stream_event","event":{"type":"content_block_start","content_block":)"
                            R"({"type":"tool_use","name":")" +
                            std::string(12'500, 'T') + R"("}}})");
    ASSERT_EQ(tool.size(), 1u);
    EXPECT_EQ(tool[0].text,
              "Claude Code invoked " + std::string(12'000, 'T') + "; raw tool input and output are not persisted.");
}

}  // namespace
}  // namespace tolvarine
