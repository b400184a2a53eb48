/*
 * Holds the quick reading of a streamed delta line to the answer of the full parse.
 * AppServerDelta::read may decline a line by returning nothing, but any answer it gives must equal
 * what parseLine followed by fromNotification yields. The first test pins both to hand-written
 * lines, and the second compares them on recorded lines and on random mutations. Since declining
 * is allowed, separate checks demand an answer for usual lines, so a reader that always declined
 * would fail.
 */
#include "codex/AppServerDelta.hpp"
#include "codex/AppServerIncomingMessage.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include "TestPaths.hpp"

using namespace tolvarine;

namespace {

using DeltaKind = AppServerDelta::Kind;

// What the full reading of a line gives: the delta of a delta notification, nothing otherwise.
std::optional<AppServerDelta> fullReading(std::string_view line) {
    const auto message = AppServerIncomingMessage::parseLine(line);
    // The same method and params beside an id make a server request, which is why the case with
    // "id":4 expects nothing.
    if (!message || message->kind != AppServerIncomingMessage::Kind::notification) return std::nullopt;
    // A line counts as a notification only with an object params, so at() finds the key here
    // instead of throwing.
    return AppServerDelta::fromNotification(message->method, message->object.at("params"));
}

TEST(AppServerDelta, ReadsTheStreamedPiecesOfATurn) {
    struct Case {
        std::string line;
        std::optional<AppServerDelta> delta;
    };
    const std::vector<Case> cases = {
        {R"({"method":"item/agentMessage/delta","params":{"threadId":"t","delta":"Hello","itemId":"m1"}})",
         AppServerDelta{DeltaKind::agentMessage, "Hello", "m1"}},
        // The item a piece belongs to, when it is a string.
        {R"({"method":"item/plan/delta","params":{"itemId":7,"delta":"p"}})",
         AppServerDelta{DeltaKind::plan, "p", std::nullopt}},
        {R"({"method":"item/agentMessage/delta","params":{"itemId":"m1","delta":"a","itemId":"m2"}})",
         AppServerDelta{DeltaKind::agentMessage, "a", "m2"}},
        {R"({"params":{"delta":"1. Plan"},"method":"item/plan/delta","emittedAtMs":1797064490069})",
         AppServerDelta{DeltaKind::plan, "1. Plan", std::nullopt}},
        {R"({"method":"item/commandExecution/outputDelta","params":{"delta":"out\n"}})",
         AppServerDelta{DeltaKind::commandOutput, "out\n", std::nullopt}},
        {R"({"method":"process/outputDelta","params":{"delta":7}})",
         AppServerDelta{DeltaKind::commandOutput, std::nullopt, std::nullopt}},
        {R"({"method":"command/exec/outputDelta","params":{}})",
         AppServerDelta{DeltaKind::commandOutput, std::nullopt, std::nullopt}},
        {R"({"method":"item/agentMessage/delta","params":{"delta":"caf\u00e9 \ud83d\ude00 \"q\""}})",
         AppServerDelta{DeltaKind::agentMessage, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\"", std::nullopt}},
        // Repeated keys: the last one counts.
        {R"({"method":"x","params":{"delta":"a","delta":"b"},"method":"item/plan/delta"})",
         AppServerDelta{DeltaKind::plan, "b", std::nullopt}},
        {R"({"method":"item/plan/delta","params":{"delta":"a"},"params":{"other":1}})",
         AppServerDelta{DeltaKind::plan, std::nullopt, std::nullopt}},
        // Not delta notifications.
        {R"({"method":"item/agentMessage/delta","params":{"delta":"a"},"id":4})", std::nullopt},
        {R"({"method":"turn/completed","params":{"turn":{}}})", std::nullopt},
        {R"({"method":"item/agentMessage/delta","params":"text"})", std::nullopt},
        {R"({"method":["item/agentMessage/delta"],"params":{"delta":"a"}})", std::nullopt},
        {R"({"method":"item/agentMessage/delta","params":{"delta":"a"}} trailing)", std::nullopt},
        {R"(["item/agentMessage/delta"])", std::nullopt},
    };
    for (const auto& [line, delta] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(fullReading(line), delta);
        // An empty result means undecided, not that the line holds no delta, so it is skipped. An
        // answer for a line whose expected delta is nullopt fails the comparison.
        if (const auto quick = AppServerDelta::read(line)) {
            EXPECT_EQ(quick, delta);
        }
    }
    // The usual lines are read quickly, not left to the full parser.
    EXPECT_TRUE(AppServerDelta::read(cases[0].line));
    EXPECT_TRUE(AppServerDelta::read(cases[7].line));
}

// Whenever the quick reading answers, it answers what the full reading does: every line the real
// program printed in the recorded turns, and random mutations of delta lines.
TEST(AppServerDelta, TheQuickReadingAgreesWithTheFullReading) {
    std::vector<std::string> lines;
    for (const char* name : {"retry-then-complete.jsonl", "usage-reported.jsonl", "retry-exhausted.jsonl"}) {
        std::ifstream in(test::fixturesDirectory() + "/codex-app-server/" + name);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // A file that does not open yields no lines and no error, and the loop below would then pass
    // without checking anything. The count is taken over the three files together.
    ASSERT_GT(lines.size(), 30u);
    for (const auto& line : lines) {
        const auto quick = AppServerDelta::read(line);
        if (quick) {
            EXPECT_EQ(quick, fullReading(line)) << line;
        }
        // Declining is not accepted for recorded agent message lines; the other recorded lines may
        // be left to the full parser.
        if (line.find("\"item/agentMessage/delta\"") != std::string::npos) {
            EXPECT_TRUE(quick) << line;
        }
    }

    const std::vector<std::string> seeds = {
        R"({"method":"item/agentMessage/delta","params":{"delta":"a \"b\" \u00e9","itemId":"m1"},"emittedAtMs":17})",
        R"({"method":"item/commandExecution/outputDelta","params":{"delta":"x","nested":{"a":[1,{"b":null}]}}})",
        R"({"params":{"delta":"late"},"method":"item/plan/delta"})",
    };
    // Mainly characters that matter to JSON syntax, escapes, numbers and literals, so edits often
    // land where valid turns into invalid. The last one is a control character, which JSON forbids
    // raw inside a string.
    const std::string alphabet = "{}[],:\"\\ u0-.e1tfndia\x01";
    std::mt19937 random(11);
    // Gives an index from 0 to size - 1. A size of 0 would wrap around, but edits only replace or
    // insert, so a line never becomes empty.
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    std::size_t answered = 0;
    for (int round = 0; round < 20'000; ++round) {
        std::string line = seeds[pick(seeds.size())];
        for (std::size_t edits = 1 + pick(2); edits > 0; --edits) {
            const auto at = pick(line.size());
            const char c = alphabet[pick(alphabet.size())];
            if (pick(2) == 0) {
                line[at] = c;
            } else {
                line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c);
            }
        }
        const auto quick = AppServerDelta::read(line);
        if (!quick) continue;
        ++answered;
        EXPECT_EQ(quick, fullReading(line)) << line;
    }
    // Shows that the loop compared something: more than 1'000 of the 20'000 mutated lines, or 5
    // percent, must have got an answer.
    EXPECT_GT(answered, 1'000u);
}

}  // namespace
