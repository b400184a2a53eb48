#include "retrieval/HybridRAGRetriever.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace tolvarine;

namespace {

// A hand-made snapshot whose chunks are named; the lists stay in the order they are added, which is the
// snapshot order the expansion walks.
struct Snapshot {
    RAGIndexSnapshot records;
    std::map<RAGDigest, std::string> names;

    RAGIndexedChunk& chunk(const std::string& name, const std::string& path) {
        RAGIndexedChunk added;
        added.id = RAGDigest::of(name);
        added.relativePath = path;
        names[added.id] = name;
        records.chunks.push_back(added);
        return records.chunks.back();
    }
    RAGIndexedChunk& declaration(const std::string& name, const std::string& path, const std::string& symbol) {
        auto& added = chunk(name, path);
        added.symbolKind = "func";
        added.symbolDigest = RAGDigest::of("symbol:" + symbol);
        return added;
    }
    void mention(const std::string& chunkName, const std::string& symbol,
                 RAGPostingField field = RAGPostingField::content) {
        records.postings.push_back({RAGDigest::of("symbol:" + symbol), RAGDigest::of(chunkName), 1, field});
    }

    std::vector<std::string> expand(const std::vector<std::string>& direct, std::int64_t limit,
                                    const std::vector<std::string>& matched = {}) const {
        std::vector<RAGDigest> directIDs;
        HybridRAGRetriever::MatchTable matches;
        for (const auto& name : direct) {
            directIDs.push_back(RAGDigest::of(name));
            matches[RAGDigest::of(name)];
        }
        for (const auto& name : matched) matches[RAGDigest::of(name)];
        const RAGSnapshotIndex index(std::make_shared<const RAGIndexSnapshot>(records));
        std::vector<std::string> out;
        for (const auto& id : HybridRAGRetriever::expansionIDs(directIDs, matches, index, limit)) {
            const auto found = names.find(id);
            out.push_back(found == names.end() ? "?" : found->second);
        }
        return out;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(RAGExpansion, GovernancePathsAreDocsAgentGuidanceAndFourRootFiles) {
    struct Case {
        std::string path;
        bool governance;
    };
    const Case cases[] = {
        {"docs/guide.md", true},
        {"Docs/Guide.md", true},
        {"AGENTS.md", true},
        {"project_context.md", true},
        {"CODING_RULES.md", true},
        {"task_template.md", true},
        {".agents/skills/a/SKILL.md", true},
        {".claude/rules/x.md", true},
        {".claude/skills/y.md", true},
        {".codex/skills/z.md", true},
        {"docs", false},
        {"sub/AGENTS.md", false},
        {"CLAUDE.md", false},
        {".claude/CLAUDE.md", false},
        {"documentation/a.md", false},
        {"src/docs/a.md", false},
        {".codex/config.toml", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HybridRAGRetriever::isGovernance(c.path), c.governance) << c.path;
}

TEST(RAGExpansion, OptionsAreClampedToTheirRanges) {
    struct Case {
        std::int64_t budget, candidates, finals, expansion;
        std::int64_t expectedBudget, expectedCandidates, expectedFinals, expectedExpansion;
    };
    const Case cases[] = {
        {12'000, 1000, 24, 12, 12'000, 1000, 24, 12},
        {0, 0, 0, -1, 1, 1, 1, 0},
        {-5, 5000, 100, 50, 1, 1000, 24, 12},
        {1, 1, 1, 0, 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        const auto options =
            RAGRetrievalOptions::make("/p", std::nullopt, c.budget, c.candidates, c.finals, c.expansion);
        EXPECT_EQ(options.tokenBudget, c.expectedBudget);
        EXPECT_EQ(options.maximumCandidates, c.expectedCandidates);
        EXPECT_EQ(options.maximumFinalChunks, c.expectedFinals);
        EXPECT_EQ(options.expansionLimit, c.expectedExpansion);
    }
}

TEST(RAGExpansion, AddsOtherDeclarationsOfTheSeedSymbolsInSnapshotOrder) {
    Snapshot s;
    s.declaration("seed", "src/a.py", "parse");
    s.declaration("later", "src/z.py", "parse");
    // The same symbol digest without a declaration kind is no declaration.
    s.chunk("kindless", "src/b.py").symbolDigest = RAGDigest::of("symbol:parse");
    s.declaration("other", "src/c.py", "render");
    s.declaration("earlier", "lib/b.py", "parse");
    EXPECT_EQ(s.expand({"seed"}, 12), (Names{"later", "earlier"}));
    EXPECT_EQ(s.expand({"seed"}, 1), (Names{"later"}));
    EXPECT_TRUE(s.expand({"seed"}, 0).empty());
    EXPECT_TRUE(s.expand({"seed"}, -4).empty());
    // A direct id is never returned, and ids the snapshot lacks are no seeds.
    EXPECT_EQ(s.expand({"seed", "earlier"}, 12), (Names{"later"}));
    EXPECT_TRUE(s.expand({"missing"}, 12).empty());
}

TEST(RAGExpansion, OnlyTheFirst24DirectIdsAreSeedsButNoDirectIdIsEverAdded) {
    Snapshot s;
    Names direct;
    for (int i = 0; i < 29; ++i) {
        direct.push_back("filler" + std::to_string(i));
        s.chunk(direct.back(), "f.txt");
    }
    s.declaration("thirtieth", "src/t.py", "late");
    s.declaration("sameSymbol", "src/u.py", "late");
    direct.push_back("thirtieth");
    // The 30th direct id is no seed, so its symbol adds nothing; and it is itself never returned.
    EXPECT_TRUE(s.expand(direct, 12).empty());
    direct.insert(direct.begin(), "thirtieth");
    EXPECT_EQ(s.expand(direct, 12), (Names{"sameSymbol"}));
}

TEST(RAGExpansion, TakesTheChunksOfTheFirstFourContentMentions) {
    Snapshot s;
    s.declaration("seed", "src/a.py", "parse");
    for (int i = 1; i <= 6; ++i) s.chunk("user" + std::to_string(i), "src/u" + std::to_string(i) + ".py");
    s.mention("user1", "parse", RAGPostingField::path);  // not content: passed over
    s.mention("seed", "parse");                          // counts, though the seed itself is direct
    s.mention("user2", "parse");
    s.mention("user3", "parse", RAGPostingField::test);
    s.mention("user4", "parse");
    s.mention("user5", "parse");
    s.mention("user6", "parse");  // the fifth content mention
    EXPECT_EQ(s.expand({"seed"}, 12), (Names{"user2", "user4", "user5"}));
    // Without a seed symbol there is nothing to mention.
    Snapshot plain;
    plain.chunk("seed", "src/a.py");
    plain.chunk("user", "src/u.py");
    plain.records.postings.push_back(
        {RAGDigest::of("symbol:parse"), RAGDigest::of("user"), 1, RAGPostingField::content});
    EXPECT_TRUE(plain.expand({"seed"}, 12).empty());
}

TEST(RAGExpansion, ConsidersTheFirstTwoRelatedTestChunksEvenWhenOneIsRefused) {
    Snapshot s;
    s.declaration("seed", "src/a.py", "parse");
    auto& declaringTest = s.declaration("testDeclares", "tests/test_a.py", "parse");
    declaringTest.isTest = true;
    s.chunk("testMatched", "tests/test_b.py").isTest = true;
    s.chunk("testUnrelated", "tests/test_c.py").isTest = true;
    s.chunk("testMatched2", "tests/test_d.py").isTest = true;
    // testDeclares comes in through its declaration first; as a test it still uses one of the two turns.
    EXPECT_EQ(s.expand({"seed"}, 12, {"testMatched", "testMatched2"}), (Names{"testDeclares", "testMatched"}));
    // A matched test chunk counts without any seed symbol; one that is not matched does not.
    Snapshot plain;
    plain.chunk("seed", "src/a.py");
    plain.chunk("testA", "tests/a_test.py").isTest = true;
    plain.chunk("testB", "tests/b_test.py").isTest = true;
    EXPECT_EQ(plain.expand({"seed"}, 12, {"testB"}), (Names{"testB"}));
    // A direct test chunk takes its turn and is refused.
    EXPECT_EQ(plain.expand({"seed", "testA"}, 12, {"testB"}), (Names{"testB"}));
    plain.chunk("testC", "tests/c_test.py").isTest = true;
    EXPECT_TRUE(plain.expand({"seed", "testA", "testB"}, 12, {"testC"}).empty());
}

TEST(RAGExpansion, TakesTheFirstTwoConfigurationChunksWhoseFolderRelatesByTextPrefix) {
    Snapshot s;
    s.chunk("seed", "src/application/main.py");
    s.chunk("far", "other/config.json").isConfiguration = true;
    s.chunk("inner", "src/application/deep/settings.json").isConfiguration = true;
    s.chunk("near", "src/app/config.yaml").isConfiguration = true;  // "src/app" is a text prefix
    s.chunk("root", "package.json").isConfiguration = true;
    EXPECT_EQ(s.expand({"seed"}, 12), (Names{"inner", "near"}));

    // A seed at the project's top relates to every folder: the first two in snapshot order.
    Snapshot top;
    top.chunk("seed", "main.py");
    top.chunk("a", "x/a.json").isConfiguration = true;
    top.chunk("b", "y/z/b.json").isConfiguration = true;
    top.chunk("c", "c.json").isConfiguration = true;
    EXPECT_EQ(top.expand({"seed"}, 12), (Names{"a", "b"}));
    // A configuration chunk at the top relates to every seed; a direct one still takes a turn.
    Snapshot deep;
    deep.chunk("seed", "a/b/c.py");
    deep.chunk("rootConfig", "app.toml").isConfiguration = true;
    deep.chunk("siblingConfig", "a/b/d.json").isConfiguration = true;
    deep.chunk("thirdConfig", "a/e.json").isConfiguration = true;
    EXPECT_EQ(deep.expand({"seed"}, 12), (Names{"rootConfig", "siblingConfig"}));
    EXPECT_EQ(deep.expand({"seed", "rootConfig"}, 12), (Names{"siblingConfig"}));
}

TEST(RAGExpansion, RunsTheFourRulesInOrderUpToTheLimitAndIgnoresEdges) {
    Snapshot s;
    s.declaration("seed", "src/a.py", "parse");
    s.declaration("declaration", "src/b.py", "parse");
    s.chunk("mention", "src/c.py");
    s.mention("mention", "parse");
    s.chunk("test", "tests/t.py").isTest = true;
    s.chunk("config", "src/app.json").isConfiguration = true;
    s.chunk("imported", "lib/x.py");
    s.records.edges.push_back({RAGDigest::of("seed"), RAGDigest::of("imported"), "import", 1});
    EXPECT_EQ(s.expand({"seed"}, 12, {"test"}), (Names{"declaration", "mention", "test", "config"}));
    EXPECT_EQ(s.expand({"seed"}, 3, {"test"}), (Names{"declaration", "mention", "test"}));
    EXPECT_EQ(s.expand({"seed"}, 2, {"test"}), (Names{"declaration", "mention"}));
}
