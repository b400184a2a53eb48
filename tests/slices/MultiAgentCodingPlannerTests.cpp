// The multi-agent coding planner: the handoff prompt byte for byte, the work items of a plan, the
// candidate owned paths of a context pack, and the fixed five-slice plan with its strategy and warnings.
#include "slices/MultiAgentCodingPlanner.hpp"

#include "SliceTestSupport.hpp"

#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;

namespace {

// Makes one evidence entry for each path, in the given order and with duplicates kept, so a test
// can feed repeated paths and see what the planner does with them. The title is derived from the
// path: "docs/guide.md" gets "Evidence docs/guide.md", which is how a test can predict the context
// titles.
ContextPack packOf(const std::vector<std::string>& paths) {
    ContextPack pack;
    for (const auto& path : paths) {
        ContextEvidence evidence;
        evidence.title = "Evidence " + path;
        evidence.source.path = path;
        pack.evidence.push_back(evidence);
    }
    return pack;
}

// Sets only an id and the type. Whatever else a plan depends on reaches the planner as separate
// arguments.
TaskRun taskOf(TaskType type) {
    TaskRun task;
    task.id = Uuid::random();
    task.taskType = type;
    return task;
}

ModelRoute routeFor(AgentRole role) {
    ModelRoute route;
    route.role = role;
    route.displayName = std::string(enumName(role)) + " route";
    return route;
}

// One const planner serves all the tests here, so the methods they call on it have to stay const.
const MultiAgentCodingPlanner codingPlanner;

// Pins the whole prompt, so a changed word, blank line or order of sections fails here. The last
// line ends without a newline. Each empty list has a fallback text of its own: "None" stays on the
// line of its label, the others become a single bullet.
TEST(HandoffPromptTest, ABareSliceGivesTheTwentyFiveLinesWithEveryFallback) {
    auto slice = test::makeSlice("Bare", CodingSliceKind::docs, {}, "Write it.");
    // The expected text names docsChecker, so the role is set here and does not rest on what
    // makeSlice chooses.
    slice.role = AgentRole::docsChecker;
    const auto plan = test::makePlan({slice});
    EXPECT_EQ(codingPlanner.handoffPrompt(slice, plan),
              "You are executing one Tolvarine multi-agent coding slice.\n"
              "\n"
              "Plan strategy: contract-first parallel coding plan\n"
              "Slice: Bare\n"
              "Role: docsChecker\n"
              "Kind: docs\n"
              "Depends on: None\n"
              "\n"
              "Owned paths:\n"
              "- No direct file ownership; integrate and verify slice outputs.\n"
              "\n"
              "Context evidence titles:\n"
              "- No context titles attached.\n"
              "\n"
              "Slice prompt:\n"
              "Write it.\n"
              "\n"
              "Acceptance:\n"
              "- No slice-specific acceptance.\n"
              "\n"
              "Integration rules:\n"
              "- Keep changes inside owned paths unless the contract slice explicitly expands ownership.\n"
              "- Preserve unrelated user changes.\n"
              "- Do not serialize secrets or raw private session bodies.\n"
              "- Return concise changed-files, verification, and residual-risk notes for the integration slice.");
}

// Values go into the prompt without escaping or re-indenting. The newline inside the second path
// therefore splits its bullet over two lines, and a two-line slice prompt keeps both lines.
TEST(HandoffPromptTest, ListsAreInsertedAsTheyStand) {
    auto slice = test::makeSlice("Full", CodingSliceKind::implementation,
                                 {"Contract and file ownership", "Implementation slice"}, "Line one\nLine two");
    slice.ownedPaths = {"src/a.cpp", "src/b\nc.cpp"};
    slice.contextTitles = {"CARD-1"};
    slice.acceptance = {"Builds."};
    const auto prompt = codingPlanner.handoffPrompt(slice, test::makePlan({slice}));
    const auto lines = splitAt(prompt, "\n");
    // Index 6 is the seventh line of the prompt. Dependencies are joined with ", " on that one
    // line, unlike the other lists, which get a bullet for each entry.
    EXPECT_EQ(lines[6], "Depends on: Contract and file ownership, Implementation slice");
    // Searching for one long piece also pins the empty line between the sections and the heading
    // that follows it.
    EXPECT_NE(prompt.find("Owned paths:\n- src/a.cpp\n- src/b\nc.cpp\n\nContext evidence titles:\n- CARD-1\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("Slice prompt:\nLine one\nLine two\n\nAcceptance:\n- Builds.\n"), std::string::npos);
}

// Five slices meet three routes, so only three items come back: a slice whose role has no route is
// left out instead of getting an item without one.
TEST(PlannerWorkItemsTest, OneItemPerSliceWhoseRoleHasARouteInSliceOrder) {
    const auto plan = codingPlanner.plan(taskOf(TaskType::question), "Fix it", ContextPack{}, {}, {}, std::nullopt);
    // The routes stand in an order of their own. The reviewer comes first although the reviewer
    // slice is the third of the plan, so items built in route order would fail the comparison by
    // index below.
    const std::vector routes{routeFor(AgentRole::reviewer), routeFor(AgentRole::planner),
                             routeFor(AgentRole::implementer)};
    const auto items = codingPlanner.workItems(plan, routes);
    ASSERT_EQ(items.size(), 3U);
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(items[index].role, plan.slices[index].role);
        EXPECT_EQ(items[index].route.role, plan.slices[index].role);
        EXPECT_EQ(items[index].prompt, codingPlanner.handoffPrompt(plan.slices[index], plan));
        // An item has an identity of its own and must not reuse the id of its slice. No bindings
        // are passed to workItems, so modelBinding stays empty too.
        EXPECT_NE(items[index].id, plan.slices[index].id);
        EXPECT_FALSE(items[index].modelBinding);
    }
}

TEST(PlannerOwnedPathsTest, EvidenceUnderTheRootBecomesRelativeOnceAndOtherPathsStay) {
    // With the root /work/app the six paths become four. The repeated Engine path is kept once,
    // the root itself gives no entry, and "./docs/../docs/a.md/" is normalized to "docs/a.md"
    // without its trailing slash. "/work/application/x.swift" stays absolute because the root has
    // to match whole path components, not just leading characters.
    const auto pack = packOf({"/work/app/Sources/Core/Engine", "/work/app/Sources/Core/Engine", "/work/app",
                              "/elsewhere/B.md", "/work/application/x.swift", "/work/app/./docs/../docs/a.md/"});
    EXPECT_EQ(
        codingPlanner.uniqueOwnedPaths(pack, std::filesystem::path("/work/app")),
        (std::vector<std::string>{"Sources/Core/Engine", "/elsewhere/B.md", "/work/application/x.swift", "docs/a.md"}));
    // Evidence without a path is passed over, so the first result comes from the second, identical
    // entry. With no root to strip, that path stays absolute.
    ContextPack withoutPath = pack;
    withoutPath.evidence.front().source.path.reset();
    EXPECT_EQ(codingPlanner.uniqueOwnedPaths(withoutPath, std::nullopt).front(), "/work/app/Sources/Core/Engine");
}

// With no evidence the slices fall back to fixed placeholder paths, and the integration slice, the
// last one, owns nothing.
TEST(PlannerFiveSliceTest, AnEmptyPackOwnsPlaceholdersAndWarnsOnce) {
    const auto plan = codingPlanner.plan(taskOf(TaskType::question), "Fix it", ContextPack{}, {}, {}, std::nullopt);
    ASSERT_EQ(plan.slices.size(), 5U);
    EXPECT_EQ(plan.maxParallelism, 4);
    EXPECT_EQ(plan.strategy, MultiAgentCodingPlanner::compactStrategy);
    EXPECT_FALSE(plan.requiresWorktreeIsolation);
    EXPECT_EQ(plan.slices[0].ownedPaths, (std::vector<std::string>{"Package.swift", "scripts/"}));
    EXPECT_EQ(plan.slices[1].ownedPaths, std::vector<std::string>{"Sources/"});
    EXPECT_EQ(plan.slices[2].ownedPaths, (std::vector<std::string>{"Tests/", "Sources/TolvarineSmoke/main.swift"}));
    EXPECT_EQ(plan.slices[3].ownedPaths.size(), 6U);
    EXPECT_TRUE(plan.slices[4].ownedPaths.empty());
    // Exactly one warning is expected. "Sources/" of the implementation slice contains
    // "Sources/TolvarineSmoke/main.swift" of the tests slice, yet that is not reported as shared
    // ownership.
    EXPECT_EQ(plan.warnings, std::vector<std::string>{std::string(MultiAgentCodingPlanner::noConcretePathsWarning)});
    // The request is appended to the fixed instruction after an empty line, so each part can be
    // read on its own.
    EXPECT_EQ(plan.slices[1].prompt,
              "Implement only the assigned source/module paths using the shared contract and current ContextPack."
              "\n\nOriginal request:\nFix it");
    // Dependencies are named by slice title, so renaming a slice means changing these strings as
    // well. The contract slice is not among the direct dependencies.
    EXPECT_EQ(
        plan.slices[4].dependsOn,
        (std::vector<std::string>{"Implementation slice", "Tests and verification slice", "Governed docs slice"}));
    EXPECT_EQ(plan.integrationChecklist.size(), 6U);
    EXPECT_EQ(plan.integrationChecklist[1],
              "Run `swift build`, `swift run TolvarineSmoke`, and docs governance checks.");
    for (const auto& slice : plan.slices) EXPECT_TRUE(slice.contextTitles.empty());
}

// Each row that turns contract-first crosses one limit only, and rows that sit exactly on a limit
// stay compact. A failure therefore points to a single rule.
TEST(PlannerFiveSliceTest, TheStrategyTurnsContractFirstAtEachThreshold) {
    struct Case {
        const char* name;
        TaskType type;
        std::size_t promptCharacters;
        std::vector<std::string> paths;
        bool contractFirst;
    };
    // Eight paths with two under src/ sit on both limits. Adding "g" makes nine paths but still
    // two sources. The third list stays at eight and swaps two entries, which gives src/zero,
    // src/one and app/three: three sources, with app/ counted as one.
    const std::vector<std::string> eight{"a", "b", "c", "d", "e", "f", "src/one", "src/two"};
    auto nine = eight;
    nine.emplace_back("g");
    auto threeSources = eight;
    threeSources.back() = "app/three";
    threeSources[0] = "src/zero";
    const std::vector<Case> cases{
        {"1,200 characters", TaskType::question, 1'200, {}, false},
        {"1,201 characters", TaskType::question, 1'201, {}, true},
        {"eight paths, two sources", TaskType::planning, 10, eight, false},
        {"nine paths", TaskType::planning, 10, nine, true},
        {"three sources", TaskType::planning, 10, threeSources, true},
        {"implementation", TaskType::implementation, 10, {}, true},
        {"release", TaskType::release, 10, {}, true},
    };
    for (const auto& item : cases) {
        // "é" as e and a combining accent: one character of three bytes.
        std::string prompt;
        // 1,200 such characters are 3,600 bytes and 2,400 code points, so a planner that counted
        // either of those would turn the first row contract-first.
        for (std::size_t index = 0; index < item.promptCharacters; ++index) prompt += "e\xCC\x81";
        const auto plan = codingPlanner.plan(taskOf(item.type), prompt, packOf(item.paths), {}, {}, std::nullopt);
        // The isolation flag and the strategy text have to change together.
        EXPECT_EQ(plan.requiresWorktreeIsolation, item.contractFirst) << item.name;
        EXPECT_EQ(plan.strategy, item.contractFirst ? MultiAgentCodingPlanner::contractFirstStrategy
                                                    : MultiAgentCodingPlanner::compactStrategy)
            << item.name;
    }
}

// "Sources/App/FeatureTests" counts both as source and as test, so two slices own it and the plan
// warns. The pack has nine entries while the tests slice gets eight titles.
TEST(PlannerFiveSliceTest, APathInTwoClassesIsSharedAndEveryContextTitleUpToEightIsGiven) {
    const auto pack =
        packOf({"Sources/App/FeatureTests", "docs/guide.md", "package.json", "a", "b", "c", "d", "e", "f"});
    const auto plan = codingPlanner.plan(taskOf(TaskType::question), "x", pack, {}, {}, std::nullopt);
    EXPECT_EQ(plan.warnings, std::vector<std::string>{"Shared ownership needs integration review: "
                                                      "Sources/App/FeatureTests -> Implementation slice, Tests and "
                                                      "verification slice"});
    EXPECT_EQ(plan.slices[0].ownedPaths, std::vector<std::string>{"package.json"});
    EXPECT_EQ(plan.slices[3].ownedPaths, std::vector<std::string>{"docs/guide.md"});
    EXPECT_EQ(plan.slices[2].contextTitles.size(), 8U);
    EXPECT_EQ(plan.slices[2].contextTitles.front(), "Evidence Sources/App/FeatureTests");
}

// Warnings are sorted by path although slice One lists "z/" first, while the titles inside a
// warning keep slice order. Ownership is read from the slices themselves, so placeholder folders
// are reported like real paths.
TEST(PlannerFiveSliceTest, SharedWarningsAreSortedAndPlaceholdersCount) {
    std::vector<CodingAgentSlice> slices{test::makeSlice("One", CodingSliceKind::contract),
                                         test::makeSlice("Two", CodingSliceKind::tests),
                                         test::makeSlice("Three", CodingSliceKind::docs)};
    slices[0].ownedPaths = {"z/", "a/"};
    slices[1].ownedPaths = {"a/", "z/"};
    slices[2].ownedPaths = {"a/"};
    EXPECT_EQ(codingPlanner.warnings(slices, {"x"}),
              (std::vector<std::string>{"Shared ownership needs integration review: a/ -> One, Two, Three",
                                        "Shared ownership needs integration review: z/ -> One, Two"}));
}

// The map is keyed by role. The compact strategy does not require isolation, but a worktree that
// is supplied is still handed to the slice.
TEST(PlannerFiveSliceTest, WorktreesGoToTheSlicesOfTheirRoleWhateverTheStrategy) {
    WorktreePlan worktree;
    worktree.role = AgentRole::reviewer;
    worktree.path = "/work/trees/reviewer";
    const auto plan = codingPlanner.plan(taskOf(TaskType::question), "x", ContextPack{}, {},
                                         {{AgentRole::reviewer, worktree}}, std::nullopt);
    EXPECT_EQ(plan.strategy, MultiAgentCodingPlanner::compactStrategy);
    for (const auto& slice : plan.slices) {
        // Comparing two booleans checks both directions: reviewer slices have a path and slices of
        // other roles have none.
        EXPECT_EQ(slice.isolatedWorktreePath.has_value(), slice.role == AgentRole::reviewer) << slice.title;
    }
    EXPECT_EQ(plan.slices[2].isolatedWorktreePath, std::optional<std::string>("/work/trees/reviewer"));
}

}  // namespace
