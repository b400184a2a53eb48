/*
 * Checks the three ways to get a Uuid: at random, from text and from a name. Each test reads the
 * result through text(), whose upper-case form with hyphens is 36 characters long.
 */
#include "foundation/Uuid.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tolvarine;

TEST(Uuid, RandomIsVersionFourUpperCaseCanonical) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto text = Uuid::random().text();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        // Index 19 opens the fourth group; its top two bits are the variant 10, which leaves only
        // 8, 9, A or B.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, ParsesEitherCaseAndRefusesOtherText) {
    const auto parsed = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid::parse(parsed->text()), parsed);
    // Refused in turn: empty text, missing hyphens, a G that is no hex digit, enclosing braces,
    // and an underscore where a hyphen belongs.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

TEST(Uuid, NameBasedIsStablePerNameAndMarkedVersionEight) {
    const auto first = Uuid::nameBased("endpoint\x1f{\"modelID\":\"a\"}");
    EXPECT_EQ(first, Uuid::nameBased("endpoint\x1f{\"modelID\":\"a\"}"));
    EXPECT_NE(first, Uuid::nameBased("endpoint\x1f{\"modelID\":\"b\"}"));
    EXPECT_NE(first, Uuid::nameBased(""));
    const auto text = first.text();
    EXPECT_EQ(text[14], '8');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    // The digest's own bytes, apart from the version and variant bits (SHA-256 of nothing is e3b0c442…).
    EXPECT_EQ(Uuid::nameBased("").text(), "E3B0C442-98FC-8C14-9AFB-F4C8996FB924");
}
