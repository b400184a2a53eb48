/*
 * Compares a light JSON reader with the full parser. The agreement is one-sided: the skimmer may
 * give up on valid text, but it must not accept what the parser refuses. Fixed examples cover
 * strings and limits, and random edits of valid documents look for exceptions.
 */
#include "foundation/JsonSkimmer.hpp"

#include "foundation/Json.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace tolvarine;

namespace {

// A value that is skipped is not enough: "[] []" leaves a second one behind, so the end must be
// reached too. White space after the value is allowed.
bool skimsWhole(std::string_view text) {
    JsonSkimmer skimmer(text);
    skimmer.skipValue();
    return skimmer.atEnd();
}

TEST(JsonSkimmer, DecodesStringsAsTheFullParserDoes) {
    for (const std::string text : {R"("plain")", R"("tab\tquote\"slash\/back\\")", R"("\u00e9\u4e2d\ud83d\ude00")",
                                   R"("\u0000nul")", "\"caf\xC3\xA9\"", R"("")", R"("\b\f\n\r")"}) {
        SCOPED_TRACE(text);
        JsonSkimmer skimmer(text);
        const auto value = skimmer.stringValue();
        // Stops here when the skimmer gave up, as the value is dereferenced below.
        ASSERT_TRUE(value);
        EXPECT_TRUE(skimmer.atEnd());
        EXPECT_EQ(*value, json::parse(text).get<std::string>());
    }
}

// What the skimmer cannot vouch for it gives up on; what the full parser refuses it never accepts.
TEST(JsonSkimmer, GivesUpOnWhatItCannotVouchFor) {
    // Several of these are valid JSON, such as 1E2, the 20-digit number and the key written with
    // an escape. The skimmer declines them anyway, and callers must not take that as proof of bad
    // syntax.
    for (const std::string text : {
             R"("\ud800")",
             R"("\udc00x")",
             R"("\x")",
             "\"ctrl\x01\"",
             R"("open)",
             "\"\xff\"",
             "1e400",
             "1E2",
             "0123",
             "-",
             "1.",
             "12345678901234567890",
             "[1,]",
             "{\"a\":1,}",
             "{,}",
             "{\"a\" 1}",
             "{\"\\u0061\":1}",
             "tru",
             "nul",
             "[",
             "{\"a\":{}",
             "\xEF\xBB\xBF{}",
             "[] []",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(skimsWhole(text));
    }
    // Balanced and valid, but 40 levels are too deep for the skimmer, while the three levels
    // further down pass.
    std::string deep(40, '[');
    deep += std::string(40, ']');
    EXPECT_FALSE(skimsWhole(deep));
    for (const std::string text :
         {"{}", "[]", " { \"a\" : [ 1 , -0.5 , true , null , { } ] }\r", "\"x\"", "-0", "[[[]]]"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(skimsWhole(text));
    }
}

// Whatever the skimmer accepts, the full parser accepts too: random mutations of JSON documents.
TEST(JsonSkimmer, AcceptsNothingTheFullParserRefuses) {
    const std::vector<std::string> seeds = {
        R"({"method":"item/agentMessage/delta","params":{"delta":"a \"b\" \u00e9","itemId":"m1"}})",
        R"({"a":[1,2,{"b":null,"c":[true,false]}],"d":-12.5,"e":"\ud83d\ude00"})",
        R"([{"x":{}},[],"",0])",
    };
    // Mostly characters with a meaning in JSON, so edits hit the grammar. The last two bytes
    // together form one UTF-8 character, and inserting just one of them breaks the encoding.
    const std::string alphabet = "{}[],:\"\\ u0-.e1tfn\x01\xc3\xa9";
    std::mt19937 random(7);
    // Needs a size above zero, because size - 1 would wrap around to a huge upper bound.
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    std::size_t accepted = 0;
    for (int round = 0; round < 20'000; ++round) {
        std::string text = seeds[pick(seeds.size())];
        // Makes one to three edits, each a replacement, an insertion or a removal.
        for (std::size_t edits = 1 + pick(3); edits > 0; --edits) {
            const auto at = pick(text.size());
            const char c = alphabet[pick(alphabet.size())];
            switch (pick(3)) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
                    break;
                default:
                    text.erase(at, 1);
            }
            // Keeps the text from being empty, which the next edit could not pick a position in.
            if (text.empty()) text = "{";
        }
        // A refusal proves nothing here, so the round is left out of the count.
        if (!skimsWhole(text)) continue;
        ++accepted;
        EXPECT_TRUE(json::tryParse(text)) << text;
    }
    EXPECT_GT(accepted, 100u);  // The mutations do leave valid documents to check.
}

}  // namespace
