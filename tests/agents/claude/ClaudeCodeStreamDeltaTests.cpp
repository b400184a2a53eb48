#include "claude/ClaudeCodeStreamDelta.hpp"

#include "TemporaryDirectory.hpp"
#include "foundation/Json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include "TestPaths.hpp"

using namespace tolvarine;

namespace {

// What the full parser reads from the same line, by the same rule.
std::optional<ClaudeCodeStreamDelta> fromDocument(std::string_view line) {
    const auto parsed = json::tryParseOverflowAsNull(line);
    if (!parsed || !parsed->is_object() || json::stringMember(*parsed, "type") != "stream_event") return std::nullopt;
    const Json* event = json::objectMember(*parsed, "event");
    if (event == nullptr || json::stringMember(*event, "type") != "content_block_delta") return std::nullopt;
    const Json* delta = json::objectMember(*event, "delta");
    if (delta == nullptr) return std::nullopt;
    ClaudeCodeStreamDelta read;
    if (json::stringMember(*delta, "type") == "text_delta") read.text = json::stringMember(*delta, "text");
    read.sessionID = json::stringMember(*parsed, "session_id");
    return read;
}

// Whatever the quick reader vouches for, the full parser reads the same; what it passes on, the full
// parser reads instead.
void expectAgreement(std::string_view line) {
    const auto quick = ClaudeCodeStreamDelta::read(line);
    if (quick) {
        EXPECT_EQ(quick, fromDocument(line)) << line;
    }
}

TEST(ClaudeCodeStreamDelta, ReadsTheDeltaLinesOfTheRealProgram) {
    std::size_t read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(test::supportDirectory()) /
                                                                 "../fixtures/claude-stream")) {
        if (entry.path().extension() != ".jsonl") continue;
        std::ifstream input(entry.path());
        for (std::string line; std::getline(input, line);) {
            expectAgreement(line);
            if (fromDocument(line)) {
                EXPECT_TRUE(ClaudeCodeStreamDelta::read(line)) << "passed on: " << line;
                ++read;
            }
        }
    }
    EXPECT_GT(read, 0u);
}

TEST(ClaudeCodeStreamDelta, AgreesWithTheFullParserOnUnusualLines) {
    const std::string_view lines[] = {
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"a\"b\u00e9\n"}},"session_id":"S"})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":7}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":"text"}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta"}})",
        R"({"type":"stream_event","event":"content_block_delta"})",
        R"({"type":"stream_event","event":{"type":"content_block_start","delta":{"type":"text_delta","text":"x"}}})",
        R"({"type":"result","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
        // Of repeated keys the last one counts.
        R"({"type":"result","type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}},"event":{}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"},"delta":{"type":"input_json_delta"}}})",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x","text":"y"}}})",
        R"({"type":"stream_event","session_id":"a","session_id":3,"event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
        // Broken or unusual text: passed on, or read the same.
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}} trailing)",
        R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})",
        R"(  {"type" : "stream_event" , "event" : { "type" : "content_block_delta" , "delta" : { "type" : "text_delta" , "text" : "x" } } }  )",
        R"({"type":"stream_event","event":{"type":"content_block_delta","index":1e400,"delta":{"type":"text_delta","text":"x"}}})",
        R"({"t\u0079pe":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
        R"([{"type":"stream_event"}])",
        "",
    };
    for (const auto line : lines) expectAgreement(line);
    EXPECT_EQ(ClaudeCodeStreamDelta::read(lines[0]), (ClaudeCodeStreamDelta{"a\"b\u00e9\n", "S"}));
}

}  // namespace
