/*
 * Checks that fingerprints are SHA-256 digests of text trimmed at both ends and otherwise
 * unchanged, and that composites join their parts with line feeds before the same hashing.
 */
#include "context/PromptPrivacy.hpp"

#include "KnownDigests.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;

namespace {

using test::abcDigest;
using test::emptyDigest;
}  // namespace

TEST(PromptPrivacy, TrimsOnlyTheEnds) {
    // The last text is a no-break space and a line separator in UTF-8, so trimming covers Unicode
    // white space as well as ASCII.
    for (const char* text : {"", "   ", " \t\r\n", "\xC2\xA0\xE2\x80\xA8"}) {
        EXPECT_EQ(PromptPrivacy::fingerprint(text), emptyDigest) << text;
    }
    for (const char* text : {"abc", " abc\n", "\tabc\r\n"}) EXPECT_EQ(PromptPrivacy::fingerprint(text), abcDigest);
    EXPECT_NE(PromptPrivacy::fingerprint("ABC"), abcDigest);
    EXPECT_NE(PromptPrivacy::fingerprint("a  b"), PromptPrivacy::fingerprint("a b"));
    // Precomposed é versus e + combining acute: no normalisation.
    EXPECT_NE(PromptPrivacy::fingerprint("\xC3\xA9"), PromptPrivacy::fingerprint("e\xCC\x81"));
}

TEST(PromptPrivacy, CompositesJoinWithLineFeeds) {
    // Joining gives "abc\n", and the final line feed is trimmed away, so an empty part at either
    // end has no effect. Between other parts it does count.
    EXPECT_EQ(PromptPrivacy::compositeFingerprint({"abc", ""}), abcDigest);
    EXPECT_EQ(PromptPrivacy::compositeFingerprint({"", "abc"}), abcDigest);
    EXPECT_EQ(PromptPrivacy::compositeFingerprint({"a", "", "b"}), PromptPrivacy::fingerprint("a\n\nb"));
    EXPECT_NE(PromptPrivacy::compositeFingerprint({"a", "", "b"}), PromptPrivacy::compositeFingerprint({"a", "b"}));
    // Hand-computed: sha256("a\nb").
    EXPECT_EQ(PromptPrivacy::compositeFingerprint({"a", "b"}),
              "7e18f737311b2dc3b2f269dd78396b0351f14fb66efa879f768cb23181883c78");
}
