#include "agentsession/StreamedEntryRedaction.hpp"

#include "RepeatedText.hpp"
#include "StreamedSecrets.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tolvarine {
namespace {

enum class Kind { message, note };

struct Entry {
    Uuid id;
    Kind kind;
    std::string text;
    Date createdAt;
};

constexpr std::size_t pieceLimit = 12'000;
constexpr std::size_t entryLimit = 24'000;

struct Stream {
    std::vector<Entry> entries;
    TranscriptTally tally;
    StreamedEntryRedaction redaction;

    const std::string& add(std::string_view piece, Kind kind = Kind::message) {
        redaction.stream(entries, kind, piece, Date{}, tally, pieceLimit, entryLimit);
        return entries.back().text;
    }
    const std::string& finish() {
        redaction.finishLast(entries, tally, entryLimit);
        return entries.back().text;
    }
};

TEST(StreamedEntryRedaction, ShowsWhatNoLaterPieceCanTurnIntoASecret) {
    struct Case {
        const char* name;
        // Each piece and what the entry shows after it.
        std::vector<std::pair<std::string, std::string>> steps;
        // What it shows once it is finished.
        std::string finished;
    };
    const std::vector<Case> cases = {
        {"a key is held back until it is long enough to be one",
         {{"The key is sk-", "The key is "},
          {"proj-abc", "The key is "},
          {"defghijklmnopqrstu", "The key is [REDACTED]"},
          {"vwxyz and", "The key is [REDACTED] and"}},
         "The key is [REDACTED] and"},
        {"what never grows into a key is shown once it ends",
         {{"see sk-", "see "}, {"short", "see "}, {" now", "see sk-short now"}},
         "see sk-short now"},
        {"a held-back end is shown when the entry ends", {{"see sk-ab", "see "}}, "see sk-ab"},
        {"the credential after the scheme word",
         {{"Authorization: Bearer ", "Authorization: Bearer "},
          {"abc", "Authorization: Bearer "},
          {"defghijklmnopqrstuvwxyz", "Authorization: [REDACTED]"},
          {" ok", "Authorization: [REDACTED] ok"}},
         "Authorization: [REDACTED] ok"},
        {"an assignment hides its value from the first character",
         {{"password", "password"}, {"=", "password="}, {"hun", "[REDACTED]"}, {"ter2 done", "[REDACTED] done"}},
         "[REDACTED] done"},
        {"a token whose prefix came first",
         {{"use ghp_", "use "}, {"abcdefghij", "use "}, {"klmnopqrst", "use [REDACTED]"}},
         "use [REDACTED]"},
        {"a JSON Web Token until its third part",
         {{"jwt eyJhbGciOiJIUzI1NiJ9", "jwt "},
          {".eyJzdWIiOiIxMjM0NTY3ODkwIn0.", "jwt "},
          {"dozjgNryP4J3jVmNHl0w5N", "jwt [REDACTED]"}},
         "jwt [REDACTED]"},
        {"a private-key block hides everything after its begin marker until its end marker",
         {{"-----BEGIN PRIVATE", "-----BEGIN PRIVATE"},
          {" KEY-----\nMIIEvQIB", "[REDACTED]"},
          {"ADANBgkq\n-----END PRIVATE KEY-----\n", "[REDACTED]\n"},
          {"after", "[REDACTED]\nafter"}},
         "[REDACTED]\nafter"},
        {"what runs on from a secret the runner hid in a piece of its own",
         {{"Use [REDACTED]", "Use [REDACTED]"}, {"abcdef", "Use [REDACTED]"}, {"gh;ij and", "Use [REDACTED] and"}},
         "Use [REDACTED] and"},
        {"the lines of a private-key block whose begin marker the runner hid in one piece",
         {{"Key:\n[REDACTED]", "Key:\n[REDACTED]"},
          {"MIIEvQIBADAN\nBgkqhkiG9w0B", "Key:\n[REDACTED]"},
          {"AQEFAASC\n-----END PRIVATE KEY-----\nok", "Key:\n[REDACTED] PRIVATE KEY-----\nok"}},
         "Key:\n[REDACTED] PRIVATE KEY-----\nok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream;
        for (const auto& [piece, shown] : c.steps) EXPECT_EQ(stream.add(piece), shown) << piece;
        EXPECT_EQ(stream.finish(), c.finished);
        EXPECT_EQ(stream.redaction.heldBytes(), 0u);
    }
}

TEST(StreamedEntryRedaction, AMessageStreamedInSmallPiecesNeverShowsItsSecretsAndEndsAsItsWholeRedaction) {
    const test::StreamedSecrets secrets;
    Stream stream;
    std::size_t mostHeld = 0;
    for (const auto& piece : test::StreamedSecrets::pieces(secrets.message)) {
        ASSERT_FALSE(secrets.shows(stream.add(piece))) << stream.entries.back().text;
        mostHeld = std::max(mostHeld, stream.redaction.heldBytes());
    }
    // Held while the private-key block was open, else never much more than the context behind a cut.
    EXPECT_LT(mostHeld, 4 * StreamedEntryRedaction::contextBytes + secrets.keyBody.size());
    EXPECT_EQ(stream.finish(), SecretRedactor().redact(secrets.message).text);
}

// The runners redact every piece before it comes: a piece that holds a whole begin marker or the first
// twenty characters of a key arrives with them hidden, and what follows in later pieces stays hidden.
TEST(StreamedEntryRedaction, PiecesTheRunnerRedactedOneByOneShowNoSecretEither) {
    const test::StreamedSecrets secrets;
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Stream stream;
        std::string_view rest = secrets.message;
        while (!rest.empty()) {
            const auto size =
                std::min<std::size_t>(std::uniform_int_distribution<std::size_t>(8, 60)(random), rest.size());
            ASSERT_FALSE(secrets.shows(stream.add(SecretRedactor().redact(rest.substr(0, size)).text)))
                << stream.entries.back().text;
            rest.remove_prefix(size);
        }
        EXPECT_FALSE(secrets.shows(stream.finish()));
        EXPECT_TRUE(stream.entries.back().text.ends_with("That is all.")) << stream.entries.back().text;
    }
}

TEST(StreamedEntryRedaction, ABlockWithoutItsEndHidesTheRestOfTheEntryAndHoldsNoMoreThanItsBound) {
    const test::StreamedSecrets secrets;
    const std::string message = "The key:\n-----BEGIN OPENSSH PRIVATE KEY-----\n" +
                                test::repeated(secrets.keyBody, 10) +
                                "\nThat was all of it.\n-----END OPENSSH PRIVATE KEY-----\nNot shown either.";
    Stream stream;
    for (std::size_t at = 0; at < message.size(); at += 20) {
        ASSERT_FALSE(secrets.shows(stream.add(std::string_view(message).substr(at, 20))));
        ASSERT_LE(stream.redaction.heldBytes(), StreamedEntryRedaction::maximumRawBytes);
    }
    EXPECT_EQ(stream.entries.back().text, "The key:\n[REDACTED]");
    EXPECT_EQ(stream.finish(), "The key:\n[REDACTED]");
    // The next entry starts afresh.
    EXPECT_EQ(stream.add("Next.", Kind::note), "Next.");
}

TEST(StreamedEntryRedaction, LongTextWithoutSecretsIsShownAsItCameAndTheEntryKeepsItsEnd) {
    const std::string decomposedE = "e\xCC\x81";
    const std::string text = test::repeated("plain words, ", 2'000) + test::repeated(decomposedE, 20'000) + " end";
    Stream stream;
    for (std::size_t at = 0; at < text.size(); at += 700) {
        stream.add(std::string_view(text).substr(at, 700));
        ASSERT_LE(stream.redaction.heldBytes(), 4 * StreamedEntryRedaction::contextBytes);
    }
    EXPECT_EQ(stream.entries.back().text, graphemeSuffix(text, entryLimit));
    EXPECT_EQ(stream.tally.totalCharacters(), entryLimit);
    EXPECT_EQ(stream.finish(), graphemeSuffix(text, entryLimit));
}

TEST(StreamedEntryRedaction, AnEntryCutInsideWhatItShowsGoesOnFollowingTheStream) {
    // An entry that keeps fewer characters than it shows of the held text still follows the stream.
    constexpr std::size_t keep = 10;
    std::vector<Entry> entries;
    TranscriptTally tally;
    StreamedEntryRedaction redaction;
    redaction.stream(entries, Kind::message, "The key is sk-proj-abc", Date{}, tally, pieceLimit, keep);
    EXPECT_EQ(entries.back().text, "he key is ");
    redaction.stream(entries, Kind::message, "defghijklmnopqrstuvwx and", Date{}, tally, pieceLimit, keep);
    EXPECT_EQ(entries.back().text, "ACTED] and");
    EXPECT_EQ(tally.totalCharacters(), keep);
}

TEST(StreamedEntryRedaction, APieceOverItsLimitKeepsTheBeginningOfItsOwnRedaction) {
    Stream stream;
    const auto text = "token=abc " + std::string(pieceLimit, 'x');
    EXPECT_EQ(stream.add(text), graphemePrefix("[REDACTED] " + std::string(pieceLimit, 'x'), pieceLimit));
}

TEST(StreamedEntryRedaction, AnEntryChangedOutsideTheStreamIsTakenAsItStands) {
    Stream stream;
    stream.add("The key is sk-proj-abc");
    // The owner replaced the entry: its text is kept, and the held-back end that belonged to the old one
    // is gone with it.
    stream.entries.back().text = "Replaced. ";
    stream.tally.replaceLast(stream.entries.back().text);
    EXPECT_EQ(stream.add("More"), "Replaced. More");
    // Another kind ends the entry: a new one begins.
    EXPECT_EQ(stream.add("Note", Kind::note), "Note");
    ASSERT_EQ(stream.entries.size(), 2u);
    EXPECT_EQ(stream.entries[0].text, "Replaced. More");
    stream.add("");
    EXPECT_EQ(stream.entries.size(), 2u);
    EXPECT_EQ(stream.entries.back().text, "Note");
}

}  // namespace
}  // namespace tolvarine
