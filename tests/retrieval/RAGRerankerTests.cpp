/*
 * Checks how scored evidence is narrowed to what fits a prompt, first with small hand-computed
 * cases and then against a slow reference. The selection drops blocked and oversized items, picks
 * one item at a time by score minus similarity to earlier picks, and finally trims items found by
 * structural expansion. Quotas depend on the task type, and further caps hold per file and per
 * first channel. Small builders make evidence with numbered ids, so results compare as lists of
 * numbers and ties follow the numbers. A last test covers the simpler ranking by trust, freshness
 * and size.
 */
#include "retrieval/ContextRanker.hpp"
#include "retrieval/RAGReranker.hpp"
#include "retrieval/RAGTextSearch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

using namespace tolvarine;

namespace {

using Channel = RAGRetrievalChannel;

// Splits the number over the last two bytes, high byte first: 300 becomes 1 and 44. Numbers from 0
// to 65535 survive the round trip through numbersOf.
Uuid numbered(int number) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[14] = static_cast<std::uint8_t>(number >> 8);
    bytes[15] = static_cast<std::uint8_t>(number);
    return Uuid(bytes);
}

// One scored chunk of evidence; `number` gives its id, so ids order as the numbers do.
ContextEvidence chunk(int number, std::string path, double score, std::int64_t tokens = 10,
                      std::vector<Channel> channels = {Channel::fullText}, std::int64_t startLine = 1,
                      std::int64_t endLine = 10) {
    ContextEvidence evidence;
    evidence.id = numbered(number);
    evidence.title = path + ":" + std::to_string(startLine);
    evidence.excerpt = "excerpt " + std::to_string(number);
    evidence.source.label = "hybrid RAG";
    // Differs from the location's relative path by a prefix, so an item that loses its location
    // falls under another file key.
    evidence.source.path = "/project/" + path;
    evidence.tokenEstimate = tokens;
    evidence.sourceLocation = RAGSourceLocation::make(path, startLine, endLine, "fingerprint");
    evidence.retrievalChannels = std::move(channels);
    evidence.scoreBreakdown = RAGScoreBreakdown{0, 0, 0, 0, 0, score};
    // Distance 0 marks a direct hit; from 1 on an item counts as expansion and shares the reduced
    // allowance.
    evidence.structuralDistance = 0;
    return evidence;
}

// Reads the number back from the id bytes and keeps the order of the selection, which the
// expectations rely on.
std::vector<int> numbersOf(const std::vector<ContextEvidence>& evidence) {
    std::vector<int> out;
    for (const auto& item : evidence) out.push_back(item.id.bytes()[14] << 8 | item.id.bytes()[15]);
    return out;
}

// Builds evidence for the classification tests, where either path may be absent, so that the
// fallback from location to source and the case with channels alone can be tried.
ContextEvidence withPath(std::optional<std::string> locationPath, std::optional<std::string> sourcePath,
                         std::vector<Channel> channels = {}) {
    ContextEvidence evidence;
    if (locationPath) evidence.sourceLocation = RAGSourceLocation::make(*locationPath, 1, 1, "f");
    evidence.source.path = std::move(sourcePath);
    evidence.retrievalChannels = std::move(channels);
    return evidence;
}

}  // namespace

TEST(RAGReranker, QuotasFollowTheTaskTypeAndEqualTheExactShares) {
    using Quota = RAGReranker::Quota;
    struct Case {
        TaskType type;
        std::int64_t desired;
        Quota expected;
    };
    // Each quota lists the minimum of preferred items, then the maxima for governance and history.
    // The minimum rounds up and the maxima round down: release with 24 gives ceil(16.8) = 17, then
    // 24, then floor(2.4) = 2.
    const Case cases[] = {
        {TaskType::release, 24, {17, 24, 2}},     {TaskType::implementation, 24, {15, 6, 3}},
        {TaskType::question, 24, {6, 12, 4}},     {TaskType::question, 1, {1, 0, 0}},
        {TaskType::release, 1, {1, 1, 0}},        {TaskType::review, 10, {6, 2, 1}},
        {TaskType::planning, 7, {2, 3, 1}},       {TaskType::documentation, 20, {5, 10, 4}},
        {TaskType::implementation, 0, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RAGReranker::quota(c.type, c.desired), c.expected) << enumName(c.type) << " " << c.desired;
    }
    // For 1 to 24 items the double products give the exact rational ceilings and floors.
    const auto ceilDiv = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
    // These are the item counts that rank can pass on after clamping. Integer arithmetic gives the
    // reference, because a double product a hair above a whole number would be rounded up by one.
    for (std::int64_t d = 1; d <= 24; ++d) {
        EXPECT_EQ(RAGReranker::quota(TaskType::question, d), (Quota{ceilDiv(25 * d, 100), 50 * d / 100, 20 * d / 100}));
        EXPECT_EQ(RAGReranker::quota(TaskType::review, d), (Quota{ceilDiv(60 * d, 100), 25 * d / 100, 15 * d / 100}));
        EXPECT_EQ(RAGReranker::quota(TaskType::release, d), (Quota{ceilDiv(70 * d, 100), d, 10 * d / 100}));
    }
}

TEST(RAGReranker, ClassifiesEvidenceByChannelsAndPath) {
    struct Case {
        ContextEvidence evidence;
        bool codeTestOrDiff;
        bool release;
        bool history;
    };
    // Matching ignores case, as Module.SWIFT and CHANGELOG.md show. Only the last extension of the
    // file name counts, so file.py.bak and a file in a folder named src.py are not code. The text
    // file under Tests counts through its path. The classes are not exclusive:
    // app/config/settings.py is both code and release evidence.
    const Case cases[] = {
        {withPath("Sources/App/main.js", std::nullopt), true, false, false},
        {withPath("tools/gen.py", std::nullopt), true, false, false},
        {withPath("Tests/AppTests/x.txt", std::nullopt), true, false, false},
        {withPath("lib/Module.SWIFT", std::nullopt), true, false, false},
        {withPath("docs/build.md", std::nullopt), false, false, false},
        {withPath("docs/release-notes.md", std::nullopt), false, true, false},
        {withPath("Scripts/deploy-all", std::nullopt), false, true, false},
        {withPath("scripts/run", std::nullopt), false, true, false},
        {withPath("wrangler.toml", std::nullopt), false, true, false},
        {withPath("CHANGELOG.md", std::nullopt), false, true, false},
        {withPath("docs/project-metadata.json", std::nullopt), false, true, false},
        {withPath("app/config/settings.py", std::nullopt), true, true, false},
        // A hidden file's name after its dot counts as its extension.
        {withPath("dir/.py", std::nullopt), true, false, false},
        {withPath("src/file.py.bak", std::nullopt), false, false, false},
        {withPath("src.py/readme", std::nullopt), false, false, false},
        // The location's path comes first, then the source's path.
        {withPath("notes.md", "/project/src/main.swift"), false, false, false},
        {withPath(std::nullopt, "/project/src/main.swift"), true, false, false},
        {withPath(std::nullopt, "/opt/release/notes.md"), false, true, false},
        // Without any path only the channels count.
        {withPath(std::nullopt, std::nullopt), false, false, false},
        {withPath(std::nullopt, std::nullopt, {Channel::gitDiffHunk}), true, true, false},
        {withPath(std::nullopt, std::nullopt, {Channel::testMapping}), true, false, false},
        {withPath(std::nullopt, std::nullopt, {Channel::fullText, Channel::localMemory}), false, false, true},
        {withPath(std::nullopt, std::nullopt, {Channel::historicalDecision}), false, false, true},
        {withPath(std::nullopt, std::nullopt, {Channel::approvedKnowledge}), false, false, false},
    };
    for (const auto& c : cases) {
        // Used as the label of a failed check, so that the table row can be found.
        const auto path = RAGReranker::evidencePath(c.evidence);
        EXPECT_EQ(RAGReranker::isCodeTestOrDiff(c.evidence), c.codeTestOrDiff) << path;
        EXPECT_EQ(RAGReranker::isReleaseEvidence(c.evidence), c.release) << path;
        EXPECT_EQ(RAGReranker::isHistoryEvidence(c.evidence), c.history) << path;
    }
}

TEST(RAGReranker, LambdaIsClampedAndTheItemCountTo1Through24) {
    EXPECT_EQ(RAGReranker::make(1.5).lambda, 1);
    EXPECT_EQ(RAGReranker::make(-0.1).lambda, 0);
    // NaN compares false with both bounds, so clamping by comparison alone could let it through;
    // it has to end as 0.
    EXPECT_EQ(RAGReranker::make(std::nan("")).lambda, 0);
    EXPECT_EQ(RAGReranker::make(0.8).lambda, 0.8);

    std::vector<ContextEvidence> many;
    // Without channels, so that no channel cap stops the selection.
    for (int i = 0; i < 40; ++i) many.push_back(chunk(i, "src/f" + std::to_string(i) + ".py", 0.5, 10, {}));
    const auto reranker = RAGReranker::make(0.8);
    // Requests of 0 or less still yield one item, and 100 is cut to 24. The budget of 10,000 is
    // far above the 400 tokens of all 40 items, so it plays no part.
    EXPECT_EQ(reranker.rank(many, TaskType::implementation, 10'000, 0).size(), 1u);
    EXPECT_EQ(reranker.rank(many, TaskType::implementation, 10'000, -3).size(), 1u);
    EXPECT_EQ(reranker.rank(many, TaskType::implementation, 10'000, 100).size(), 24u);
    EXPECT_EQ(reranker.rank(many, TaskType::implementation, 10'000).size(), 24u);
}

TEST(RAGReranker, DropsBlockedAndOversizedItemsAndKeepsWithinTheBudget) {
    auto blocked = chunk(1, "a.py", 0.9);
    blocked.redactionStatus = RedactionStatus::blocked;
    const std::vector<ContextEvidence> candidates{blocked, chunk(2, "b.py", 0.8, 101), chunk(3, "c.py", 0.7, 60),
                                                  chunk(4, "d.py", 0.6, 50), chunk(5, "e.py", 0.5, 40)};
    const auto reranker = RAGReranker::make(1);
    // Item 1 is blocked and item 2 needs 101 of 100 tokens. Item 3 uses 60, item 4 would make 110
    // and is passed over, and item 5 brings the total to exactly 100, which is still allowed.
    EXPECT_EQ(numbersOf(reranker.rank(candidates, TaskType::question, 100)), (std::vector<int>{3, 5}));
    EXPECT_TRUE(reranker.rank(candidates, TaskType::question, 0).empty());
    // An item that costs no tokens fits even a budget of 0, so a zero budget does not by itself
    // mean an empty result.
    auto free = chunk(6, "f.py", 0.1, 0);
    EXPECT_EQ(numbersOf(reranker.rank({free}, TaskType::question, 0)), (std::vector<int>{6}));
}

TEST(RAGReranker, CapsItemsPerFileAndPerFirstChannel) {
    const auto reranker = RAGReranker::make(1);
    // Four chunks of one file with the highest scores: only three are taken.
    std::vector<ContextEvidence> oneFile;
    // The line ranges are disjoint and the scores fall step by step, so the file cap alone decides
    // that the fourth chunk is left out.
    for (int i = 0; i < 4; ++i)
        oneFile.push_back(chunk(i, "src/hot.py", 0.9 - i * 0.01, 10, {Channel::fullText}, i * 100 + 1, i * 100 + 50));
    oneFile.push_back(chunk(9, "src/cold.py", 0.1));
    // Chunk 3 is refused but the walk goes on to the low-scored item 9: a refusal skips an item
    // and does not end the selection.
    EXPECT_EQ(numbersOf(reranker.rank(oneFile, TaskType::question, 1000)), (std::vector<int>{0, 1, 2, 9}));

    // n = 10 gives a cap of 4 per first channel: the fifth fullText item waits while others remain.
    std::vector<ContextEvidence> channels;
    for (int i = 0; i < 6; ++i) channels.push_back(chunk(i, "src/f" + std::to_string(i) + ".py", 0.9 - i * 0.01));
    channels.push_back(chunk(20, "src/g.py", 0.2, 10, {Channel::symbolDefinition, Channel::fullText}));
    // Item 20 also lists fullText, but as its second channel, so it does not count toward that
    // cap. Afterwards items 4 and 5 are still refused, and the result stays at five of ten places;
    // the cap is not relaxed to fill them.
    EXPECT_EQ(numbersOf(reranker.rank(channels, TaskType::question, 1000, 10)), (std::vector<int>{0, 1, 2, 3, 20}));
    // Items without channels are never capped.
    std::vector<ContextEvidence> bare;
    for (int i = 0; i < 6; ++i) bare.push_back(chunk(i, "f" + std::to_string(i) + ".py", 0.5, 10, {}));
    EXPECT_EQ(reranker.rank(bare, TaskType::question, 1000, 10).size(), 6u);
}

TEST(RAGReranker, ReservesPicksForPreferredEvidenceAndLimitsGovernanceAndHistory) {
    const auto reranker = RAGReranker::make(1);
    std::vector<ContextEvidence> mixed;
    // Higher-scored documentation beside lower-scored code.
    for (int i = 0; i < 20; ++i) {
        mixed.push_back(chunk(i, "docs/d" + std::to_string(i) + ".md", 0.9, 10, {Channel::governance}));
    }
    // Over two first channels, as a cap of 10 holds per channel.
    for (int i = 0; i < 20; ++i) {
        const auto channel = i % 2 == 0 ? Channel::symbolReference : Channel::symbolDefinition;
        mixed.push_back(chunk(100 + i, "src/c" + std::to_string(i) + ".py", 0.5, 10, {channel}));
    }
    // 15 code items first (equal scores, so by id), then the better-scored governance items up to their
    // cap of 6, then code again.
    std::vector<int> expected;
    // 15 is ceil(0.6 * 24) and 6 is floor(0.25 * 24). The last 3 places bring code to 18 items, 9
    // per first channel, which stays under the channel cap of 10.
    for (int i = 0; i < 15; ++i) expected.push_back(100 + i);
    for (int i = 0; i < 6; ++i) expected.push_back(i);
    for (int i = 15; i < 18; ++i) expected.push_back(100 + i);
    EXPECT_EQ(numbersOf(reranker.rank(mixed, TaskType::implementation, 100'000, 24)), expected);

    // A release task admits governance up to n items; a question task at most floor(0.5 n).
    std::vector<ContextEvidence> governance;
    for (int i = 0; i < 12; ++i) {
        governance.push_back(
            chunk(i, "docs/g" + std::to_string(i) + ".md", 0.9, 10, {Channel::governance, Channel::fullText}));
    }
    // Channel caps apply to the first channel: spread the items over two.
    for (int i = 6; i < 12; ++i) governance[i].retrievalChannels = {Channel::fullText, Channel::governance};
    // Release allows 10 governance items, but the channel cap of 4 applies to both first channels,
    // so 4 + 4 = 8 are taken. For the question the governance quota of 5 is reached first.
    EXPECT_EQ(reranker.rank(governance, TaskType::release, 100'000, 10).size(), 8u);
    EXPECT_EQ(reranker.rank(governance, TaskType::question, 100'000, 10).size(), 5u);

    // With n = 1 every floor is 0: no governance or history at all for a question.
    auto memory = chunk(50, "notes/memory.md", 0.9, 10, {Channel::localMemory});
    auto docs = chunk(51, "docs/a.md", 0.9, 10, {Channel::governance});
    EXPECT_TRUE(reranker.rank({memory, docs}, TaskType::question, 1000, 1).empty());
    // A release task allows one governance item at n = 1, while its history quota floor(0.1) is 0,
    // so the memory item stays out.
    EXPECT_EQ(numbersOf(reranker.rank({memory, docs}, TaskType::release, 1000, 1)), (std::vector<int>{51}));
    std::vector<ContextEvidence> memories;
    for (int i = 0; i < 10; ++i)
        memories.push_back(chunk(i, "m" + std::to_string(i), 0.9, 10, {Channel::historicalDecision}));
    // The history quota floor(0.2 * 24) = 4 stops the selection here, well before the channel cap
    // of 10.
    EXPECT_EQ(reranker.rank(memories, TaskType::question, 1000, 24).size(), 4u);
}

TEST(RAGReranker, MarginalRelevanceWeighsOverlapOfLinesInOneFileAndSharedTermsAcrossFiles) {
    const auto reranker = RAGReranker::make(0.5);
    // After A (lines 1-40), B (21-60 of the same file) has similarity 20 / 60: MMR 0.445 - 1/6 = 0.2783.
    const auto a = chunk(1, "src/a.py", 0.9, 10, {Channel::fullText}, 1, 40);
    // With n = 2 a first channel may be taken once: three different ones.
    const auto b = chunk(2, "src/a.py", 0.89, 10, {Channel::symbolReference}, 21, 60);
    auto c = chunk(3, "src/c.py", 0.55, 10, {Channel::symbolDefinition}, 1, 40);
    c.excerpt = "unrelated words entirely";
    // The excerpt of c shares no term with that of a, so its value is 0.5 * 0.55 = 0.275, just
    // below the 0.2783 of b.
    EXPECT_EQ(numbersOf(reranker.rank({a, b, c}, TaskType::question, 1000, 2)), (std::vector<int>{1, 2}));
    // Now c is worth 0.28 and passes b, which brackets the overlap penalty within a narrow range.
    c.scoreBreakdown->total = 0.56;
    EXPECT_EQ(numbersOf(reranker.rank({a, b, c}, TaskType::question, 1000, 2)), (std::vector<int>{1, 3}));

    // Across files the excerpts' term sets: {alpha, beta, gamma} against {alpha, beta, delta} is 2 / 4.
    auto x = chunk(4, "x.py", 0.9);
    x.excerpt = "alpha beta gamma";
    auto y = chunk(5, "y.py", 0.9, 10, {Channel::symbolReference});
    y.excerpt = "alpha beta delta";
    auto z = chunk(6, "z.py", 0.4, 10, {Channel::symbolDefinition});
    z.excerpt = "omega";
    // y: 0.45 - 0.25 = 0.2; z: 0.2 - 0 = 0.2; equal values go by id: y first.
    EXPECT_EQ(numbersOf(reranker.rank({x, y, z}, TaskType::question, 1000, 2)), (std::vector<int>{4, 5}));
    // 0.5 * 0.41 = 0.205 now beats the 0.2 of y without needing the tie rule.
    z.scoreBreakdown->total = 0.41;
    EXPECT_EQ(numbersOf(reranker.rank({x, y, z}, TaskType::question, 1000, 2)), (std::vector<int>{4, 6}));
}

TEST(RAGReranker, LambdaOneRanksByScoreWithTiesByIdAndLambdaZeroByNovelty) {
    std::vector<ContextEvidence> tied;
    // The input order is neither ascending nor descending, so the expected order can only come
    // from the ids.
    for (int i : {7, 3, 9, 1}) tied.push_back(chunk(i, "f" + std::to_string(i) + ".py", 0.5));
    tied.push_back(chunk(8, "g.py", 0.6));
    EXPECT_EQ(numbersOf(RAGReranker::make(1).rank(tied, TaskType::question, 1000)), (std::vector<int>{8, 1, 3, 7, 9}));

    auto first = chunk(1, "a.py", 0.9);
    first.excerpt = "parser tokens lexer";
    auto copy = chunk(2, "b.py", 0.9);
    // The same words give a similarity of 1, so after the first pick this item is worth -1 while
    // the unrelated one is worth 0. Before any pick all values are 0 and the lowest id wins.
    copy.excerpt = "parser tokens lexer";
    auto other = chunk(3, "c.py", 0.1);
    other.excerpt = "network socket";
    // With lambda 0 scores do not count: after the first pick, the least similar item comes next.
    EXPECT_EQ(numbersOf(RAGReranker::make(0).rank({first, copy, other}, TaskType::question, 1000)),
              (std::vector<int>{1, 3, 2}));
}

TEST(RAGReranker, ExpansionItemsShareAQuarterOfTheBudget) {
    std::vector<ContextEvidence> candidates{chunk(1, "a.py", 0.9, 400)};
    for (int i : {2, 3, 4}) {
        auto expanded = chunk(i, "e" + std::to_string(i) + ".py", 0.8 - i * 0.01, i == 4 ? 50 : 200);
        expanded.structuralDistance = 1;
        candidates.push_back(expanded);
    }
    // With a budget of 1000, items 1 to 4 use 850 tokens during selection, so this one would make
    // 1150 and is refused. Item 3 is removed only afterwards, and the 200 tokens it frees are not
    // offered again.
    candidates.push_back(chunk(5, "b.py", 0.1, 300));
    // 200 fits the allowance of 250, the next 200 does not, the later 50 still does; direct items are not limited.
    EXPECT_EQ(numbersOf(RAGReranker::make(1).rank(candidates, TaskType::question, 1000)), (std::vector<int>{1, 2, 4}));
    // The allowance grows to 300, still too little for two items of 200, but selection now has
    // room for item 5: 850 + 300 = 1150.
    EXPECT_EQ(numbersOf(RAGReranker::make(1).rank(candidates, TaskType::question, 1200)),
              (std::vector<int>{1, 2, 4, 5}));
}

TEST(RAGReranker, ScoresWithoutBreakdownComeFromTrustAndStalenessAndNaNRanksLast) {
    auto stale = chunk(1, "a.py", 0);
    stale.scoreBreakdown.reset();
    stale.stale = true;  // 0.7
    auto memory = chunk(2, "b.py", 0);
    memory.scoreBreakdown.reset();
    memory.source.trustTier = TrustTier::localMemory;  // 1 - 0.6 = 0.4
    auto runtime = chunk(3, "c.py", 0);
    runtime.scoreBreakdown.reset();
    runtime.source.trustTier = TrustTier::gitDiffOrRuntime;  // 0.85
    // NaN breaks the strict ordering that sorting requires, so it needs a defined place: last, yet
    // still selectable when there is room.
    auto unknown = chunk(4, "d.py", std::nan(""));
    EXPECT_EQ(numbersOf(RAGReranker::make(1).rank({unknown, memory, stale, runtime}, TaskType::question, 1000)),
              (std::vector<int>{3, 1, 2, 4}));
}

namespace {

// The selection as written out step by step, without the shortcuts of the real one: each step ranks
// the whole pool by MMR with a stable sort and walks it.
std::vector<ContextEvidence> referenceRank(const std::vector<ContextEvidence>& candidates, TaskType taskType,
                                           std::int64_t budget, std::int64_t maximumItems, double lambda) {
    // A given breakdown wins outright, and trust and staleness then play no part. Otherwise each
    // trust rank takes off 0.15, floored at 0, and a stale item keeps 0.7 of the rest: stale at
    // rank 1 gives 0.7 * 0.85 = 0.595.
    const auto scoreOf = [](const ContextEvidence& e) {
        if (e.scoreBreakdown) return e.scoreBreakdown->total;
        return (e.stale ? 0.7 : 1.0) * std::max(0.0, 1.0 - 0.15 * rank(e.source.trustTier));
    };
    const auto hasChannel = [](const ContextEvidence& e, Channel c) {
        return std::find(e.retrievalChannels.begin(), e.retrievalChannels.end(), c) != e.retrievalChannels.end();
    };
    // Which evidence fills the reserved places depends on the task: release material for a
    // release, and code, tests or diffs for the other types.
    const auto preferred = [&](const ContextEvidence& e) {
        return taskType == TaskType::release ? RAGReranker::isReleaseEvidence(e) : RAGReranker::isCodeTestOrDiff(e);
    };
    // The key for the cap per file. Without a location it falls back to the source path and then
    // to the title, so items with no path at all are still grouped by title.
    const auto key = [](const ContextEvidence& e) {
        return e.sourceLocation ? e.sourceLocation->relativePath : e.source.path.value_or(e.title);
    };
    // Caches the term set by excerpt text, as each step compares the same excerpts again. A
    // std::map keeps references valid when entries are added, which similarity needs while it
    // holds two of them.
    std::map<std::string, std::set<std::string>> termSets;
    const auto termsOf = [&](const std::string& excerpt) -> const std::set<std::string>& {
        auto found = termSets.find(excerpt);
        if (found == termSets.end()) {
            const auto terms = RAGTextSearch::terms(excerpt);
            found = termSets.emplace(excerpt, std::set<std::string>(terms.begin(), terms.end())).first;
        }
        return found->second;
    };
    // Chunks of one file compare by lines alone: 1-10 and 31-40 overlap by 0 over a span of 40,
    // giving 0 even when their words agree. Other pairs compare by shared terms over all terms.
    const auto similarity = [&](const ContextEvidence& a, const ContextEvidence& b) {
        if (a.sourceLocation && b.sourceLocation && a.sourceLocation->relativePath == b.sourceLocation->relativePath) {
            const auto overlap =
                std::max<std::int64_t>(0, std::min(a.sourceLocation->endLine, b.sourceLocation->endLine) -
                                              std::max(a.sourceLocation->startLine, b.sourceLocation->startLine) + 1);
            const auto span = std::max(a.sourceLocation->endLine, b.sourceLocation->endLine) -
                              std::min(a.sourceLocation->startLine, b.sourceLocation->startLine) + 1;
            // Reversed line ranges can make the span 0 or negative; such a pair falls through to
            // the comparison of terms instead of being divided.
            if (span >= 1) return double(overlap) / double(span);
        }
        const auto& sa = termsOf(a.excerpt);
        const auto& sb = termsOf(b.excerpt);
        std::set<std::string> all = sa;
        all.insert(sb.begin(), sb.end());
        std::size_t shared = 0;
        for (const auto& t : sa) shared += sb.count(t);
        // Two excerpts without terms count as unrelated, which avoids dividing 0 by 0.
        return all.empty() ? 0.0 : double(shared) / double(all.size());
    };

    std::vector<ContextEvidence> remaining;
    for (const auto& c : candidates) {
        // An item equal to the whole budget stays in; a larger one could not be taken at any step.
        if (c.redactionStatus != RedactionStatus::blocked && c.tokenEstimate <= budget) remaining.push_back(c);
    }
    // The order set here decides between items whose value and id are both equal, because the
    // later sort is stable too. Equal scores keep the input order.
    std::stable_sort(remaining.begin(), remaining.end(),
                     [&](const auto& a, const auto& b) { return scoreOf(a) > scoreOf(b); });
    const std::int64_t n = std::clamp<std::int64_t>(maximumItems, 1, 24);
    // The share is rounded up: n = 2 allows 1 item per first channel, n = 10 allows 4 and n = 24
    // allows 10.
    const std::int64_t cap = std::max<std::int64_t>(1, std::int64_t(std::ceil(0.4 * n)));
    const auto quota = RAGReranker::quota(taskType, n);
    std::vector<ContextEvidence> selected;
    std::int64_t used = 0, preferredCount = 0, governanceCount = 0, historyCount = 0;
    std::map<std::string, int> paths;
    std::map<Channel, int> channels;

    // Returns indices into remaining, best value first. The values have to be computed anew at
    // each step, since every pick can raise the similarity of what is left.
    const auto ranked = [&](std::vector<std::size_t> pool) {
        std::vector<std::pair<double, std::size_t>> values;
        for (auto i : pool) {
            double most = 0;
            // The highest similarity counts, not the average, so one near copy among many
            // unrelated picks is enough to hold an item back.
            for (const auto& s : selected) most = std::max(most, similarity(remaining[i], s));
            values.emplace_back(lambda * scoreOf(remaining[i]) - (1 - lambda) * most, i);
        }
        std::stable_sort(values.begin(), values.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return remaining[a.second].id < remaining[b.second].id;
        });
        std::vector<std::size_t> order;
        for (const auto& v : values) order.push_back(v.second);
        return order;
    };
    const auto acceptable = [&](const ContextEvidence& e) {
        // Counts the items already taken, so 0, 1 and 2 pass and a fourth item of the file is
        // refused. Looking up a new key adds a zero count, which changes nothing.
        if (paths[key(e)] > 2) return false;
        if (used + e.tokenEstimate > budget) return false;
        if (hasChannel(e, Channel::governance) && governanceCount >= quota.maximumGovernance) return false;
        if (RAGReranker::isHistoryEvidence(e) && historyCount >= quota.maximumHistory) return false;
        // Items without channels escape this cap. For the others the first channel alone counts,
        // unlike the governance check above, which looks at the whole list.
        return e.retrievalChannels.empty() || channels.empty() || channels[e.retrievalChannels.front()] < cap;
    };
    while (std::int64_t(selected.size()) < n && !remaining.empty()) {
        std::vector<std::size_t> all, preferredOnes;
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            all.push_back(i);
            if (preferred(remaining[i])) preferredOnes.push_back(i);
        }
        // The reserved pool applies until its minimum is met and ends early when no preferred item
        // is left.
        const bool preferredPool = preferredCount < quota.minimumPreferred && !preferredOnes.empty();
        std::optional<std::size_t> chosen;
        for (auto i : ranked(preferredPool ? preferredOnes : all)) {
            if (acceptable(remaining[i])) {
                chosen = i;
                break;
            }
        }
        // When caps or budget refuse every preferred item, the same step tries the whole pool, so
        // the reservation cannot leave a place empty.
        if (!chosen && preferredPool) {
            for (auto i : ranked(all)) {
                if (acceptable(remaining[i])) {
                    chosen = i;
                    break;
                }
            }
        }
        // Used tokens and counts only grow, so an item refused now would be refused later as well,
        // and stopping loses nothing.
        if (!chosen) break;
        // Copied before the erase, which shifts the later elements and makes the indices of this
        // step invalid; the pools are rebuilt on the next turn.
        const auto item = remaining[*chosen];
        remaining.erase(remaining.begin() + std::ptrdiff_t(*chosen));
        selected.push_back(item);
        used += item.tokenEstimate;
        ++paths[key(item)];
        if (!item.retrievalChannels.empty()) ++channels[item.retrievalChannels.front()];
        // The three flags add 0 or 1, and one item can raise several counts, as a governance item
        // that is also preferred does.
        preferredCount += preferred(item);
        governanceCount += hasChannel(item, Channel::governance);
        historyCount += RAGReranker::isHistoryEvidence(item);
    }
    // The fraction is cut off: a budget of 2999 gives 749.
    const auto allowance = std::int64_t(double(budget) * 0.25);
    std::int64_t expansion = 0;
    std::vector<ContextEvidence> kept;
    for (const auto& item : selected) {
        if (item.structuralDistance && *item.structuralDistance >= 1) {
            // Skips instead of stopping, so that a smaller expansion item further on can still use
            // what is left of the allowance.
            if (expansion + item.tokenEstimate > allowance) continue;
            expansion += item.tokenEstimate;
        }
        kept.push_back(item);
    }
    return kept;
}

}  // namespace

// Random pools mix the rules that the tests above take one by one, and the ids must match in
// order, not just as a set.
TEST(RAGReranker, SelectsExactlyWhatTheStepByStepSelectionSelects) {
    // A fixed seed repeats the run. Plain remainders are used because the results of the standard
    // distributions differ between library implementations.
    std::mt19937 random(20260314);
    const auto pick = [&](auto const& options) { return options[random() % options.size()]; };
    const std::vector<std::string> paths{"src/a.py",      "src/b.swift", "docs/guide.md",  "scripts/release.sh",
                                         "Tests/T.swift", "notes.txt",   "config/app.json"};
    const std::vector<std::vector<Channel>> channelSets{
        {Channel::fullText},           {Channel::symbolDefinition, Channel::fullText},
        {Channel::governance},         {Channel::fullText, Channel::governance},
        {Channel::localMemory},        {Channel::testMapping},
        {Channel::gitDiffHunk},        {},
        {Channel::structuralExpansion}};
    const std::vector<std::string> words{"parser", "lexer", "token", "index", "query", "digest", "中文检索", "budget"};
    // The repeated scores raise the chance of ties, which must then be settled by id.
    const std::vector<double> scores{0.9, 0.75, 0.75, 0.6, 0.5, 0.5, 0.33, 0.2};
    const std::vector<double> lambdas{0, 0.3, 0.8, 1};
    const std::vector<TaskType> types{TaskType::question, TaskType::implementation, TaskType::release,
                                      TaskType::review};

    for (int trial = 0; trial < 200; ++trial) {
        std::vector<ContextEvidence> candidates;
        const int count = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) {
            const auto start = 1 + std::int64_t(random() % 80);
            // Ids come from 5000 values and may repeat within a pool, which exercises the last tie
            // rule, the earlier order. The language leaves the order of evaluating these arguments
            // open, so compilers may build different pools; both selections still get the same
            // one.
            auto item =
                chunk(static_cast<int>(random() % 5000), pick(paths), pick(scores), 1 + std::int64_t(random() % 300),
                      pick(channelSets), start, start + std::int64_t(random() % 60));
            item.excerpt.clear();
            // Six draws from eight words make the excerpts share many terms, so similarity affects
            // the outcome often.
            for (int w = 0; w < 6; ++w) item.excerpt += pick(words) + " ";
            // Without a location the item is grouped by its source path and compared by terms
            // instead of lines.
            if (random() % 5 == 0) item.sourceLocation.reset();
            if (random() % 6 == 0) {
                item.scoreBreakdown.reset();
                item.stale = random() % 2 == 0;
                // Ranks 0 to 6 keep the fallback score at 0.1 or more before staleness.
                item.source.trustTier = TrustTier(random() % 7);
            }
            if (random() % 4 == 0) item.structuralDistance = 1;
            if (random() % 15 == 0) item.redactionStatus = RedactionStatus::blocked;
            candidates.push_back(item);
        }
        const auto type = pick(types);
        const std::int64_t budget = std::int64_t(random() % 3000);
        // Ranges from -2 to 27, so both ends of the clamp to 1 through 24 are reached.
        const std::int64_t maximum = std::int64_t(random() % 30) - 2;
        const double lambda = pick(lambdas);
        EXPECT_EQ(numbersOf(RAGReranker::make(lambda).rank(candidates, type, budget, maximum)),
                  numbersOf(referenceRank(candidates, type, budget, maximum, lambda)))
            << "trial " << trial;
    }
}

TEST(ContextRanker, RanksByTrustFreshnessAndSizeAndKeepsWhatFits) {
    const ContextRanker ranker;
    // With equal trust and freshness the smaller item comes first: 20 and 50 make 70, and 80 more
    // would exceed the budget of 100.
    EXPECT_EQ(numbersOf(ranker.ranked({chunk(1, "a", 0, 80), chunk(2, "b", 0, 50), chunk(3, "c", 0, 20)}, 100)),
              (std::vector<int>{3, 2}));

    auto staleFact = chunk(1, "a", 0, 10);
    staleFact.stale = true;
    auto runtime = chunk(2, "b", 0, 5);
    runtime.source.trustTier = TrustTier::gitDiffOrRuntime;
    auto freshFact = chunk(3, "c", 0, 30);
    auto blocked = chunk(4, "d", 0, 1);
    blocked.redactionStatus = RedactionStatus::blocked;
    auto history = chunk(5, "e", 0, 1);
    history.source.trustTier = TrustTier::historicalSession;
    // Trust decides before freshness and freshness before size. The stale fact precedes the fresh,
    // smaller runtime item, the fresh fact of 30 tokens precedes the stale one of 10, and the
    // history item comes last despite its single token.
    EXPECT_EQ(numbersOf(ranker.ranked({runtime, history, staleFact, blocked, freshFact}, 1000)),
              (std::vector<int>{3, 1, 2, 5}));
    // Equal keys keep their order.
    EXPECT_EQ(numbersOf(ranker.ranked({chunk(9, "x", 0, 5), chunk(8, "y", 0, 5)}, 1000)), (std::vector<int>{9, 8}));
    EXPECT_TRUE(ranker.ranked({chunk(1, "a", 0, 1)}, 0).empty());
}
