// The session search: the query's tokens, the recency cut and limits, the weights of fields, phrases and
// entries, the ranking, the snippet window, and the refusal of a secret-bearing query.
#include "sessions/ExternalSessionSearchIndex.hpp"

#include "FixedClock.hpp"
#include "SessionPrinters.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

using SearchField = ExternalSessionSearchField;

// Every session is created at this moment; only the update time varies, because that is what
// recency goes by.
const Date searchEpoch{std::chrono::seconds(1'800'000'000)};

// Builds a completed session whose entries come in the order given, oldest first. The defaults
// match a query only through the words "completed" and "reviewer" or the project path, so a test
// that counts points should choose its query with those in mind.
ExternalAgentSession searchSession(std::string name, std::vector<std::string> entries = {}, Date updated = searchEpoch,
                                   std::string projectPath = "/work/site",
                                   std::optional<std::string> thread = std::nullopt,
                                   AgentRole role = AgentRole::reviewer) {
    const test::FixedClock clock(searchEpoch);
    ExternalAgentSession session(Uuid::random(), Uuid::random(), std::nullopt, std::nullopt, std::move(name), role,
                                 std::move(projectPath), std::nullopt, std::move(thread), std::nullopt, 1, searchEpoch,
                                 updated, clock);
    session.transcript.status = CodexAppServerTranscriptStatus::completed;
    for (auto& text : entries) {
        CodexAppServerTranscriptEntry entry;
        entry.id = Uuid::random();
        entry.kind = CodexAppServerTranscriptEntryKind::assistant;
        entry.text = std::move(text);
        entry.createdAt = searchEpoch;
        session.transcript.entries.push_back(std::move(entry));
    }
    return session;
}

// Gives each session its own place in the recency order; a larger number is newer.
Date minutesLater(int minutes) {
    return searchEpoch + std::chrono::minutes(minutes);
}

std::vector<std::string> namesOf(const std::vector<ExternalSessionSearchResult>& results) {
    std::vector<std::string> names;
    for (const auto& result : results) names.push_back(result.session.name);
    return names;
}

/// A text of `length` characters, "x" everywhere but "needle" placed at `at`.
std::string textWithNeedleAt(std::size_t length, std::size_t at) {
    // The word is as long as the six characters it replaces, so the text keeps its length as long
    // as at leaves room for all six. No part of the filler can match the word.
    std::string text(length, 'x');
    text.replace(at, 6, "needle");
    return text;
}

// One constant index serves every test.
const ExternalSessionSearchIndex searchIndex;

}  // namespace

TEST(ExternalSessionSearch, TokensAreDistinctRunsOfLettersNumbersAndJoiners) {
    // Tokens keep the order of their first appearance, and the second "fix" is dropped. The slash
    // joins "login/auth" into a single token, so the bare "login" is a different one and stays.
    EXPECT_EQ(ExternalSessionSearchIndex::tokens("fix login/auth, fix login"),
              (std::vector<std::string>{"fix", "login/auth", "login"}));
    // Hyphen and underscore join as the slash does, and letters and digits outside ASCII form
    // tokens too.
    EXPECT_EQ(ExternalSessionSearchIndex::tokens("  re-run   step_2 \u00e9t\u00e9 \u0663\u0664 \u767b\u5f55!?"),
              (std::vector<std::string>{"re-run", "step_2", "\u00e9t\u00e9", "\u0663\u0664", "\u767b\u5f55"}));
    EXPECT_TRUE(ExternalSessionSearchIndex::tokens(" ,.;:!? ").empty());
    // Pins the order of the fields, which is also the order in which a result lists the fields
    // that matched.
    EXPECT_EQ(allCases<SearchField>(), (std::vector{SearchField::name, SearchField::project, SearchField::thread,
                                                    SearchField::status, SearchField::transcript}));
}

TEST(ExternalSessionSearch, AQueryWithoutTokensListsTheMostRecentSessionsWithTheirLatestSnippets) {
    // Given out of order, so the expected list can only come from sorting by update time. The
    // newest session has blank entries on both sides of its note, which the snippet has to skip.
    const std::vector sessions = {searchSession("old", {"first note"}, minutesLater(1)),
                                  searchSession("new", {"  ", "latest note", " \n "}, minutesLater(3)),
                                  searchSession("middle", {}, minutesLater(2))};
    // A query of punctuation alone gives no tokens, so it lists sessions just as an empty one does
    // and does not come back with nothing.
    for (const char* query : {"", "   \n", " ,.;!? "}) {
        const auto results = searchIndex.search(query, sessions, 10, 500);
        EXPECT_EQ(namesOf(results), (std::vector<std::string>{"new", "middle", "old"})) << query;
        for (const auto& result : results) {
            EXPECT_EQ(result.score, 0);
            EXPECT_TRUE(result.matchedFields.empty());
        }
        EXPECT_EQ(results[0].snippet, "latest note");
        // The session in the middle has no entries, so a fixed sentence stands in for its snippet.
        EXPECT_EQ(results[1].snippet, "No bounded transcript summary is available.");
    }
}

TEST(ExternalSessionSearch, LimitsAndTheRecencyCutAreClamped) {
    // Sixty sessions, more than the largest limit of 50, and each one matches, so the sizes below
    // show only the limits at work.
    std::vector<ExternalAgentSession> sessions;
    for (int index = 0; index < 60; ++index)
        sessions.push_back(searchSession("alpha " + std::to_string(index), {}, minutesLater(index)));
    // The third argument limits the results and is held between 1 and 50. The fourth says how many
    // of the newest sessions are looked at, and it is at least 1.
    EXPECT_EQ(searchIndex.search("alpha", sessions, 0, 500).size(), 1u);
    EXPECT_EQ(searchIndex.search("alpha", sessions, 100, 500).size(), 50u);
    EXPECT_EQ(searchIndex.search("", sessions, 100, 500).size(), 50u);
    const auto onlyNewest = searchIndex.search("alpha", sessions, 10, 0);
    // The recency cut comes before scoring: only the newest session, at minute 59, is considered.
    EXPECT_EQ(namesOf(onlyNewest), std::vector<std::string>{"alpha 59"});
    EXPECT_EQ(searchIndex.search("alpha", sessions, 10, -4).size(), 1u);
    // Fifty results are allowed, but only seven sessions pass the recency cut, so seven come back.
    EXPECT_EQ(searchIndex.search("alpha", sessions, 50, 7).size(), 7u);
}

TEST(ExternalSessionSearch, ASecretBearingQueryFindsNothingAtAll) {
    const std::vector sessions = {searchSession("deploy", {"deploy with the key"})};
    // "deploy" alone would match this session by name. The whole query is refused, not just the
    // part that holds the key.
    EXPECT_TRUE(searchIndex.search("deploy sk-proj-" + std::string(30, 'Q'), sessions, 10, 500).empty());
    EXPECT_TRUE(searchIndex.search("password=hunter2", sessions, 10, 500).empty());
}

TEST(ExternalSessionSearch, OnlyTheFirst200CharactersOfTheTrimmedQueryCount) {
    const std::string head(199, 'q');
    const std::vector sessions = {searchSession(head + "z")};
    // Trimming takes off the blanks first. The 199 letters and the "z" then make exactly 200
    // characters, so the trailing run of "w" is cut away and the rest matches the name.
    EXPECT_EQ(searchIndex.search("   " + head + "z" + std::string(100, 'w'), sessions, 10, 500).size(), 1u);
    // The 200th character still counts: here it is "w" where the name has "z", so nothing is
    // found.
    EXPECT_TRUE(searchIndex.search(head + "w", sessions, 10, 500).empty());
}

TEST(ExternalSessionSearch, FieldsAndEntriesScoreByTheirWeights) {
    // A token scores 32 in the name, 28 in the thread, 24 in the project, 18 in the status and 12
    // in an entry. Finding the whole query as a phrase adds the field's weight once more, or 24 in
    // an entry. So "alpha" in a name gives 32 + 32 = 64, and "fix login" as a phrase in an entry
    // gives 2 * 12 + 24 = 48.
    const struct {
        const char* name;
        // Passed to score together with its tokens: the tokens find the fields, and the query
        // itself is what the phrase is matched against.
        std::string query;
        ExternalAgentSession session;
        // In the capped case one entry reaches 4 * 12 = 48 and the other 4 * 12 + 24 = 72, which
        // is cut to 48, so together they give 96. For the project, two tokens and the phrase make
        // 3 * 24. The path alone does not contain "app /work", so the text searched for that field
        // must hold more than the path.
        std::int64_t score;
        std::vector<SearchField> fields;
    } cases[] = {
        {"token and phrase in the name", "alpha", searchSession("Alpha build"), 64, {SearchField::name}},
        {"two tokens, no phrase", "fix login", searchSession("fix the login"), 64, {SearchField::name}},
        {"an entry with both tokens and the phrase",
         "fix login",
         searchSession("zzz", {"please fix login"}),
         48,
         {SearchField::transcript}},
        {"entries capped at 48 each",
         "fix the login page",
         searchSession("zzz", {"page: login, fix the form", "fix the login page now"}),
         96,
         {SearchField::transcript}},
        {"project as a phrase",
         "app /work",
         searchSession("zzz", {}, searchEpoch, "/work/app"),
         24 * 3,
         {SearchField::project}},
        {"status line as a phrase",
         "idle implementer",
         [] {
             // searchSession marks every session completed, so the status is changed here, inside
             // the table, before the row is built.
             auto s = searchSession("zzz", {}, searchEpoch, "/p", std::nullopt, AgentRole::implementer);
             s.transcript.status = CodexAppServerTranscriptStatus::idle;
             return s;
         }(),
         18 * 3,
         {SearchField::status}},
        {"thread", "thread-42", searchSession("zzz", {}, searchEpoch, "/p", "Thread-42"), 56, {SearchField::thread}},
        {"tokens in different places",
         "fix login",
         searchSession("fix it", {"the login page"}),
         32 + 12,
         {SearchField::name, SearchField::transcript}},
        {"the redaction marker",
         "redacted",
         searchSession("zzz", {"key sk-proj-" + std::string(30, 'K')}),
         36,
         {SearchField::transcript}},
        {"fields listed in enumeration order",
         "reviewer site",
         searchSession("site", {}, searchEpoch, "/work/site"),
         32 + 24 + 18,
         {SearchField::name, SearchField::project, SearchField::status}},
    };
    for (const auto& c : cases) {
        const auto result = searchIndex.score(c.session, c.query, ExternalSessionSearchIndex::tokens(c.query));
        // Stops the test before an empty result is dereferenced.
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->score, c.score) << c.name;
        EXPECT_EQ(result->matchedFields, c.fields) << c.name;
    }
    // Every token has to be found somewhere in the session. "login" is nowhere, so the match on
    // "fix" earns nothing and there is no result at all.
    EXPECT_FALSE(
        searchIndex.score(searchSession("fix it"), "fix login", ExternalSessionSearchIndex::tokens("fix login")));
}

TEST(ExternalSessionSearch, TheBestEntryGivesTheSnippetAndEqualScoresRankByRecency) {
    // The first two entries both contain all four words, but only the second has them as a phrase.
    // The newest entry matches nothing, so taking its text would be wrong here.
    const auto session = searchSession("zzz", {"page: login, fix the form", "fix the login page now", "later"});
    const auto result =
        searchIndex.score(session, "fix the login page", ExternalSessionSearchIndex::tokens("fix the login page"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->snippet, "fix the login page now");

    // Only the name matches, so no entry stands out and the snippet falls back to the newest entry
    // that is not blank.
    const auto nameOnly = searchIndex.score(searchSession("alpha", {"", "newest words", "  "}), "alpha", {"alpha"});
    ASSERT_TRUE(nameOnly);
    EXPECT_EQ(nameOnly->snippet, "newest words");

    // The oldest session leads because its entry adds points to those for its name. The other two
    // score the same on their names, so the newer one comes first.
    const std::vector sessions = {searchSession("alpha one", {}, minutesLater(1)),
                                  searchSession("alpha two", {}, minutesLater(5)),
                                  searchSession("alpha alpha", {"alpha"}, minutesLater(0))};
    EXPECT_EQ(namesOf(searchIndex.search("alpha", sessions, 10, 500)),
              (std::vector<std::string>{"alpha alpha", "alpha two", "alpha one"}));
    // The search does not merge duplicates.
    const std::vector twice = {sessions[0], sessions[0]};
    EXPECT_EQ(searchIndex.search("alpha", twice, 10, 500).size(), 2u);
}

TEST(ExternalSessionSearch, TheSnippetWindowStartsAThirdOfTheLimitBeforeTheFirstHit) {
    const std::vector<std::string> needle = {"needle"};
    const std::string middle = textWithNeedleAt(1000, 500);
    // A third of 280 is 93, so the window starts at 500 - 93 = 407. Text is left out on both
    // sides, so both ends get an ellipsis, which comes on top of the 280 characters.
    EXPECT_EQ(searchIndex.excerpt(middle, needle, 280), "\u2026" + middle.substr(407, 280) + "\u2026");
    const std::string early = textWithNeedleAt(1000, 50);
    // 50 - 93 would lie before the text, so the window starts at 0 and has no ellipsis in front.
    EXPECT_EQ(searchIndex.excerpt(early, needle, 280), early.substr(0, 280) + "\u2026");
    const std::string late = textWithNeedleAt(1000, 950);
    // Starting at 950 - 93 = 857 would leave only 143 characters. The window is moved back to 1000
    // - 280 = 720 to stay full, and it ends without an ellipsis.
    EXPECT_EQ(searchIndex.excerpt(late, needle, 280), "\u2026" + late.substr(720));
    // 139 + 1 + 140 is exactly 280, so nothing is cut and no ellipsis is added. The line feed
    // becomes a space, which keeps the snippet on one line.
    const std::string exact = std::string(139, 'a') + "\n" + std::string(140, 'b');
    EXPECT_EQ(searchIndex.excerpt(exact, needle, 280), std::string(139, 'a') + " " + std::string(140, 'b'));
    // Without a hit the window starts at the beginning of the text.
    EXPECT_EQ(searchIndex.excerpt(std::string(300, 'z'), {}, 280), std::string(280, 'z') + "\u2026");

    // Characters, not bytes: a window over multi-byte characters never cuts one apart.
    std::string accented;
    for (int index = 0; index < 600; ++index) accented += "\u00e9";
    const auto window = searchIndex.excerpt(accented + " needle", needle, 280);
    // The text has 607 characters and the hit is near its end, so the window holds the last 280
    // with one ellipsis in front: 281 in all.
    EXPECT_EQ(graphemeCount(window), 281u);
    EXPECT_TRUE(window.starts_with("\u2026"));
    EXPECT_TRUE(isValidUtf8(window));

    // Secrets are replaced before the window is cut.
    const auto secret = "sk-proj-" + std::string(40, 'S');
    // The key stands directly before the hit, inside the window. Cutting first could leave a piece
    // of a key too short to be recognised and replaced.
    const auto redactedWindow = searchIndex.excerpt(std::string(400, 'x') + " " + secret + " needle", needle, 280);
    EXPECT_EQ(redactedWindow.find("sk-proj"), std::string::npos);
    EXPECT_NE(redactedWindow.find("[REDACTED] needle"), std::string::npos);
}

TEST(ExternalSessionSearch, MatchesOnlyTheTextThatRemainsAfterRedaction) {
    // The searched word sits in the middle of the key, so a match on the raw text would tell
    // someone what the key contains.
    const std::string secret = "sk-proj-" + std::string(12, 'a') + "needlesecret" + std::string(12, 'b');
    const auto withSecret = searchSession("zzz", {"the key is " + secret, "NEEDLE stands here"});
    const auto hidden = searchIndex.score(withSecret, "needlesecret", {"needlesecret"});
    EXPECT_FALSE(hidden) << "a token found only inside a secret counted";
    const auto visible = searchIndex.score(withSecret, "needle", {"needle"});
    ASSERT_TRUE(visible);
    // 12 for the token and 24 for the phrase, from the second entry alone. The word is also part
    // of the key, and had that entry counted too, the score would be higher.
    EXPECT_EQ(visible->score, 36);
    EXPECT_EQ(visible->snippet, "NEEDLE stands here");

    // Upper-case text in any script, and the capital sigma that lower-cases by what follows it.
    const auto greek =
        searchSession("zzz", {"\u039f\u0394\u039f\u03a3 \u0395\u039d\u0391", "\u00c9T\u00c9 PASS\u00c9"});
    // The query ends in the final form of the letter, so the entry matches only if lower-casing
    // its capital takes the end of the word into account.
    EXPECT_TRUE(searchIndex.score(greek, "\u03bf\u03b4\u03bf\u03c2", {"\u03bf\u03b4\u03bf\u03c2"}));
    EXPECT_TRUE(searchIndex.score(greek, "\u00e9t\u00e9", {"\u00e9t\u00e9"}));
}

TEST(ExternalSessionSearch, ManyLongTranscriptsGiveTheSameAnswerAsScoringEachSessionAlone) {
    // Over a mebibyte of entry text, which the search scores on several threads.
    std::vector<ExternalAgentSession> sessions;
    // 48 sessions of 120 entries with more than 200 characters each come to over 1,152,000, past
    // the 1,048,576 of a mebibyte. Reducing any of these numbers could bring the text below that
    // size and leave the threaded path untested.
    for (int index = 0; index < 48; ++index) {
        std::vector<std::string> entries;
        for (int entry = 0; entry < 120; ++entry) {
            std::string text = "entry " + std::to_string(entry) + " of session " + std::to_string(index) + " ";
            text += std::string(200, static_cast<char>('a' + (index + entry) % 26));
            // Marks every thirteenth entry, starting at a different place in each session, so
            // every session matches with nine or ten entries. The words are not a phrase, and the
            // capital letter needs case to be ignored.
            if ((index * 7 + entry) % 13 == 0) text += " fix the Login page";
            // Gives every fifth session one more match, so that the scores are not all alike.
            if (entry == 119 && index % 5 == 0) text += " login";
            entries.push_back(std::move(text));
        }
        sessions.push_back(
            searchSession("session " + std::to_string(index), std::move(entries), minutesLater(index % 9)));
    }
    const std::string query = "fix login";
    const auto queryTokens = ExternalSessionSearchIndex::tokens(query);
    std::vector<ExternalSessionSearchResult> expected;
    std::vector<std::size_t> order(sessions.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    // A stable sort keeps sessions of the same time in the order given. The search has to do the
    // same, or equal sessions could change places between runs.
    std::stable_sort(order.begin(), order.end(),
                     [&](auto left, auto right) { return sessions[left].updatedAt > sessions[right].updatedAt; });
    for (auto index : order) {
        // Scores one session at a time on this thread, which gives the reference the search is
        // measured against.
        if (auto result = searchIndex.score(sessions[index], query, queryTokens)) expected.push_back(*result);
    }
    // Stable again, so sessions equal in score and time keep their order from the sort above. That
    // makes the expected order complete: it must not depend on which thread finishes first.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& left, const auto& right) {
        if (left.score != right.score) return left.score > right.score;
        return left.session.updatedAt > right.session.updatedAt;
    });
    // Applies the same limit as the search below. Taking the smaller number keeps resize from
    // adding empty results when there are fewer than 50.
    expected.resize(std::min<std::size_t>(expected.size(), 50));
    // Makes sure there is enough to compare; two empty lists would agree as well.
    ASSERT_GT(expected.size(), 10u);

    const auto found = searchIndex.search(query, sessions, 50, 500);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t index = 0; index < found.size(); ++index) {
        // Compared by identifier, since equal scores alone would not reveal two sessions that had
        // changed places.
        EXPECT_EQ(found[index].session.id, expected[index].session.id) << index;
        EXPECT_EQ(found[index].score, expected[index].score) << index;
        EXPECT_EQ(found[index].matchedFields, expected[index].matchedFields) << index;
        EXPECT_EQ(found[index].snippet, expected[index].snippet) << index;
    }
}

// The search's own copies keep their redacted, lower-cased texts: the first search makes them and later ones only
// read them, and each gives what a search over the plain sessions gives, redaction and all.
TEST(ExternalSessionSearch, CopiesThatKeepTheirTextsAnswerAsThePlainSessions) {
    const std::string secret = "sk-proj-" + std::string(12, 'a') + "needlesecret" + std::string(12, 'b');
    // Between them the sessions cover a key inside an entry, a match in the thread, scripts beyond
    // ASCII and a blank entry, each with its own update time.
    const std::vector<ExternalAgentSession> sessions{
        searchSession("Upload fixer", {"the key is " + secret, "NEEDLE stands here", "the Upload handler"},
                      minutesLater(3), "/work/site", "thread-needle"),
        searchSession("greek", {"\u039f\u0394\u039f\u03a3 \u0395\u039d\u0391", "\u00c9T\u00c9 PASS\u00c9 needle"},
                      minutesLater(2)),
        searchSession("docs", {"检查上传的文件", "", "the upload handler retries"}, minutesLater(1), "/work/docs"),
    };
    // Each copy is allocated on its own, so its address stays the same when the vector grows. The
    // plain pointers in held depend on that, and copies must outlive them.
    std::vector<std::unique_ptr<SearchableSession>> copies;
    std::vector<const SearchableSession*> held;
    for (const auto& session : sessions) {
        copies.push_back(std::make_unique<SearchableSession>(session));
        held.push_back(copies.back().get());
    }
    // Covers a plain word, a word hidden in a key, the redaction marker, a phrase, other scripts,
    // matches in the project and status fields, and an empty query, which lists sessions without
    // scoring.
    const std::vector<std::string> queries{
        "needle",        "needlesecret", "redacted", "upload handler",     "\u03bf\u03b4\u03bf\u03c2",
        "\u00e9t\u00e9", "上传",         "docs",     "reviewer completed", ""};
    // The second round asks everything again once the texts are surely kept, so an answer that
    // depended on making them fresh would differ.
    for (int round = 0; round < 2; ++round) {
        for (const auto& query : queries) {
            // Worked out anew from the plain sessions, which keep no texts, so this side cannot
            // share an error with the kept ones.
            const auto plain = searchIndex.search(query, sessions, 50, 500);
            EXPECT_EQ(searchIndex.search(query, held, 50, 500), plain) << query << " in round " << round;
        }
    }
    const auto hits = searchIndex.search("needle", held, 50, 500);
    // Without any hit the loop below would check nothing and still pass.
    ASSERT_FALSE(hits.empty());
    for (const auto& hit : hits) EXPECT_EQ(hit.snippet.find("needlesecret"), std::string::npos) << hit.snippet;
    EXPECT_TRUE(searchIndex.search("needlesecret", held, 50, 500).empty()) << "text behind a redaction was found";
    // What the first search made: every entry, redacted and lower-cased.
    const auto& texts = copies[0]->texts(searchIndex.redactor);
    ASSERT_EQ(texts.entries.size(), 3u);
    // The marker itself is in lower case, which shows that the kept text is redacted as well as
    // lower-cased. This is also why a query for "redacted" can match.
    EXPECT_EQ(texts.entries[0], "the key is [redacted]");
    // The name comes first, as in the order of the search fields.
    EXPECT_EQ(texts.fields[0], "upload fixer");
}
