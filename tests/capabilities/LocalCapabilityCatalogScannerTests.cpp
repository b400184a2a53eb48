// The local catalog scan over real folders: both walks, the budget, links and their loops, unreadable
// folders, pipes, the manifests' forms and the ranking.
#include "capabilities/LocalCapabilityCatalogScanner.hpp"

#include "CapabilityPrinters.hpp"
#include "TemporaryDirectory.hpp"
#include "WithoutPermissionOverride.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tolvarine;
namespace fs = std::filesystem;

namespace {

std::string frontMatterSkill(std::string_view name, std::string_view description) {
    return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n---\n# Body\n";
}

std::vector<std::string> candidateNames(const LocalCapabilityScanResult& result) {
    std::vector<std::string> names;
    for (const auto& candidate : result.candidates) names.push_back(candidate.name);
    return names;
}

// A project and a home folder of scratch, with the two agents' homes in it: a scan never reads the real
// home.
class CatalogScanTest : public ::testing::Test {
protected:
    test::TemporaryDirectory home;
    test::TemporaryDirectory project;

    LocalCapabilityCatalogScanner scanner(std::int64_t budget = 1'000, std::int64_t results = 16) const {
        return LocalCapabilityCatalogScanner(home.path() / ".codex", home.path() / ".claude", budget, results);
    }
    LocalCapabilityScanResult scan(std::string_view prompt, std::int64_t budget = 1'000,
                                   std::int64_t results = 16) const {
        return scanner(budget, results).scan(prompt, project.path());
    }
    fs::path projectSkills() const { return project.path() / ".agents/skills"; }
};

TEST_F(CatalogScanTest, APromptWithoutTermsTouchesNothingAndNoCatalogCostsNothing) {
    project.write(".agents/skills/deploy/SKILL.md", frontMatterSkill("deploy", "Deploy"));
    for (const char* prompt : {"", "  ", "? a ! -"}) {
        EXPECT_EQ(scan(prompt), (LocalCapabilityScanResult{{}, LocalCapabilityScanStatus::complete, 0, 1'000}));
    }

    test::TemporaryDirectory empty;
    const auto result = LocalCapabilityCatalogScanner(empty.path() / ".codex", empty.path() / ".claude", 50, 16)
                            .scan("deploy the app", empty.path());
    EXPECT_EQ(result, (LocalCapabilityScanResult{{}, LocalCapabilityScanStatus::complete, 0, 50}));
}

TEST_F(CatalogScanTest, FindsSkillsAndPluginsInEveryCatalogWithTheirSource) {
    project.write(".agents/skills/deploy/SKILL.md", frontMatterSkill("deploy", "Ship it"));
    project.write(".codex/skills/staging-check/SKILL.md", frontMatterSkill("staging-check", "Checks staging"));
    project.write(".claude/skills/notes/SKILL.md", frontMatterSkill("notes", "Unrelated"));
    home.write(".codex/skills/rollback/SKILL.md", frontMatterSkill("rollback", "Roll a staging deploy back"));
    home.write(".codex/plugins/cache/tools/deployer/1.0/.codex-plugin/plugin.json",
               R"({"name":"deployer","version":"1.0","description":"Deploy to staging"})");
    home.write(".claude/skills/deploy-docs/SKILL.md", frontMatterSkill("deploy-docs", "Docs"));
    home.write(".claude/plugins/marketplace/staging/plugin.json", R"({"name":" staging ","description":7})");

    const auto result = scan("deploy staging");
    EXPECT_EQ(result.status, LocalCapabilityScanStatus::complete);
    // deployer: "deployer deploy to staging" holds deploy twice and staging once: 24 x 2 + 4 x 3 + 7.
    // rollback: "rollback roll a staging deploy back rollback", each once: 24 x 2 + 4 x 2 + 7.
    // staging-check: staging three times: 24 + 12 + 7. deploy and deploy-docs: deploy twice: 24 + 8 + 6.
    // staging: "staging installed plugin": 24 + 4 + 7.
    EXPECT_EQ(candidateNames(result),
              (std::vector<std::string>{"deployer", "rollback", "staging-check", "deploy", "deploy-docs", "staging"}));
    ASSERT_EQ(result.candidates.size(), 6u);
    EXPECT_EQ(result.candidates[0],
              (CapabilityCandidate{
                  "deployer", "Deploy to staging", CapabilityCandidateKind::plugin, CapabilityCandidateSource::codex,
                  (home.path() / ".codex/plugins/cache/tools/deployer/1.0/.codex-plugin/plugin.json").string(), 67}));
    EXPECT_EQ(result.candidates[1],
              (CapabilityCandidate{"rollback", "Roll a staging deploy back", CapabilityCandidateKind::skill,
                                   CapabilityCandidateSource::codex,
                                   (home.path() / ".codex/skills/rollback/SKILL.md").string(), 63}));
    EXPECT_EQ(result.candidates[2].source, CapabilityCandidateSource::project);
    EXPECT_EQ(result.candidates[3], (CapabilityCandidate{"deploy", "Ship it", CapabilityCandidateKind::skill,
                                                         CapabilityCandidateSource::project,
                                                         (projectSkills() / "deploy/SKILL.md").string(), 38}));
    EXPECT_EQ(result.candidates[4].source, CapabilityCandidateSource::claudeCode);
    EXPECT_EQ(result.candidates[5].source, CapabilityCandidateSource::claudeCode);
    EXPECT_EQ(result.candidates[5].summary, "Installed plugin");
}

TEST_F(CatalogScanTest, ASkillWithoutFrontMatterIsNamedAfterItsFolder) {
    project.write(".agents/skills/pdf-tools/SKILL.md", "# PDF tools\nMerges files.\n");
    const auto result = scan("pdf tools skill");
    ASSERT_EQ(result.candidates.size(), 1u);
    EXPECT_EQ(result.candidates[0].name, "pdf-tools");
    EXPECT_EQ(result.candidates[0].summary, "Local skill");
    // "pdf-tools local skill pdf-tools": three terms, five hits, the longest five characters.
    EXPECT_EQ(result.candidates[0].relevanceScore, 24 * 3 + 4 * 5 + 5);
}

TEST_F(CatalogScanTest, ReadsOnlySingleLineNameAndDescriptionFromTheFrontMatter) {
    std::string late = "---\n";
    for (int line = 1; line < 80; ++line) late += "key" + std::to_string(line) + ": v\n";
    late += "name: eightieth\nname: eighty-first\n---\n";
    const struct {
        const char* text;
        std::string expectedName;
        std::string expectedSummary;
    } cases[] = {
        {"---\nname: \"Quoted Name\"\ndescription: 'single'\n---\n", "Quoted Name", "single"},
        {"---\nname: \"\"\n---\n", "Unnamed capability", "Local skill"},
        {"---\nname:\ndescription: x\n---\n", "Unnamed capability", "x"},
        {"---\nName: Capital\nDESCRIPTION: no\n---\n", "alpha-skill", "Local skill"},
        {"---\r\nname: crlf \r\ndescription: Windows lines\r\n---\r\n", "crlf", "Windows lines"},
        {"  ---  \nname: a: b\ndescription: \"unbalanced'\n", "a: b", "\"unbalanced'"},
        {"---\nname: first\nname: second\n---\nname: after\n", "second", "Local skill"},
        {"# Title\n---\nname: not front matter\n---\n", "alpha-skill", "Local skill"},
        {"---\n\"\nname: \"x\"y\"\n", "x\"y", "Local skill"},
        {late.c_str(), "eightieth", "Local skill"},
    };
    for (const auto& c : cases) {
        test::TemporaryDirectory root;
        root.write(".agents/skills/alpha-skill/SKILL.md", c.text);
        const auto result = LocalCapabilityCatalogScanner(root.path() / "h/.codex", root.path() / "h/.claude")
                                .scan("alpha", root.path());
        ASSERT_EQ(result.candidates.size(), 1u) << c.text;
        EXPECT_EQ(result.candidates[0].name, c.expectedName) << c.text;
        EXPECT_EQ(result.candidates[0].summary, c.expectedSummary) << c.text;
    }
}

TEST_F(CatalogScanTest, ReadsManifestsOfAtMost64000Bytes) {
    const std::string head = frontMatterSkill("sized", "Sized skill");
    project.write(".agents/skills/fits/SKILL.md", head + std::string(64'000 - head.size(), 'x'));
    project.write(".agents/skills/over/SKILL.md", head + std::string(64'001 - head.size(), 'x'));
    project.write(".agents/skills/latin1/SKILL.md", "---\nname: sized \xE9t\xE9\n---\n");
    const auto result = scan("sized");
    ASSERT_EQ(result.candidates.size(), 1u);
    EXPECT_EQ(result.candidates[0].path, (projectSkills() / "fits/SKILL.md").string());
}

TEST_F(CatalogScanTest, NeverEntersBuildOrDependencyFoldersBelowACatalog) {
    for (const char* folder : {"node_modules", "dist", "build", ".build", ".git"}) {
        project.write(".agents/skills/" + std::string(folder) + "/inner/SKILL.md", frontMatterSkill(folder, "hidden"));
    }
    project.write(".agents/skills/Build/SKILL.md", frontMatterSkill("capital-build", "hidden but entered"));
    // The catalog itself may lie below such a folder.
    const auto inside = project.path() / "build/node_modules/app";
    fs::create_directories(inside / ".agents/skills/kept");
    std::ofstream(inside / ".agents/skills/kept/SKILL.md") << frontMatterSkill("kept", "hidden but entered");

    EXPECT_EQ(candidateNames(scan("hidden")), std::vector<std::string>{"capital-build"});
    const auto nested = scanner().scan("hidden", inside);
    EXPECT_EQ(candidateNames(nested), std::vector<std::string>{"kept"});
}

TEST_F(CatalogScanTest, OnlyThePathBelowTheCatalogDecidesASkip) {
    // The catalog's own path text again further down, glued to "bu" before it and "ild" after it: taking
    // that text out wherever it occurs would leave a "build" piece that is not there.
    const auto catalog = projectSkills().string();
    project.write(".agents/skills/bu" + catalog + "ild/SKILL.md", frontMatterSkill("glued", "Glued path"));
    const auto result = scan("glued");
    ASSERT_EQ(result.candidates.size(), 1u);
    EXPECT_EQ(result.candidates[0].path, catalog + "/bu" + catalog + "ild/SKILL.md");
}

TEST_F(CatalogScanTest, FindsASkillBehindALinkAndShowsThePathThroughIt) {
    test::TemporaryDirectory elsewhere;
    elsewhere.write("checkout/release-notes/SKILL.md", frontMatterSkill("release-notes", "Writes release notes"));
    fs::create_directories(projectSkills());
    fs::create_directory_symlink(elsewhere.path() / "checkout/release-notes", projectSkills() / "linked");
    fs::create_symlink(elsewhere.path() / "checkout/release-notes/SKILL.md", projectSkills() / "SKILL.md");

    const auto result = scan("release notes");
    EXPECT_EQ(result.status, LocalCapabilityScanStatus::complete);
    ASSERT_EQ(result.candidates.size(), 1u);
    // Both links lead to one skill; the first found through them is kept: the manifest that is itself a
    // link, listed first, which the enumeration passes over without taking it for read.
    EXPECT_EQ(result.candidates[0].path, (projectSkills() / "SKILL.md").string());

    // Without the file link, the folder link is the road; the enumeration alone would not find it.
    fs::remove(projectSkills() / "SKILL.md");
    const auto linked = scan("release notes");
    ASSERT_EQ(linked.candidates.size(), 1u);
    EXPECT_EQ(linked.candidates[0].path, (projectSkills() / "linked/SKILL.md").string());
    EXPECT_EQ(linked.candidates[0].source, CapabilityCandidateSource::project);
}

TEST_F(CatalogScanTest, EveryEntryCostsAVisitInEachWalkAndALinkLoopEnds) {
    project.write(".agents/skills/audit/SKILL.md", frontMatterSkill("audit", "Audits"));
    fs::create_directory_symlink(projectSkills(), projectSkills() / "audit/loop");
    fs::create_directory_symlink("..", projectSkills() / "up");
    // Two links that point at each other resolve to nothing at all.
    fs::create_symlink(projectSkills() / "b", projectSkills() / "a");
    fs::create_symlink(projectSkills() / "a", projectSkills() / "b");

    // Enumeration: the root's a, audit, b, up; audit's SKILL.md and loop: 6. Through links: the same 4,
    // then audit's 2 (loop leads back to the root, which is listed once), then up's target, the project
    // folder with its .agents: 1 more, and .agents/skills again is not listed: 7. Thirteen in all.
    const auto result = scan("audit");
    EXPECT_EQ(result.status, LocalCapabilityScanStatus::complete);
    EXPECT_EQ(result.visitedEntryCount, 13);
    EXPECT_EQ(candidateNames(result), std::vector<std::string>{"audit"});

    // A budget exactly as large as the visits the scan needs still reads as incomplete.
    const auto exact = scan("audit", 13);
    EXPECT_EQ(exact.status, LocalCapabilityScanStatus::incomplete);
    EXPECT_EQ(exact.visitedEntryCount, 13);
    EXPECT_EQ(candidateNames(exact), std::vector<std::string>{"audit"});
}

TEST_F(CatalogScanTest, StopsWhenTheBudgetRunsOutAndKeepsWhatItFound) {
    project.write(".agents/skills/SKILL.md", frontMatterSkill("first", "Budget"));
    for (int index = 0; index < 60; ++index) {
        project.write(".codex/skills/s" + std::to_string(100 + index) + "/SKILL.md",
                      frontMatterSkill("skill " + std::to_string(index), "budget"));
    }
    const auto one = scan("budget", 1);
    EXPECT_EQ(one.status, LocalCapabilityScanStatus::incomplete);
    EXPECT_EQ(one.visitedEntryCount, 1);
    EXPECT_EQ(one.maximumVisitedEntries, 1);
    EXPECT_EQ(candidateNames(one), std::vector<std::string>{"first"});

    const auto partial = scan("budget", 41);
    EXPECT_EQ(partial.status, LocalCapabilityScanStatus::incomplete);
    EXPECT_EQ(partial.visitedEntryCount, 41);
    // The root's file, 40 folders of the second catalog listed, none of their files reached.
    EXPECT_EQ(candidateNames(partial), std::vector<std::string>{"first"});

    const auto whole = scan("budget", 1'000, 5);
    EXPECT_EQ(whole.status, LocalCapabilityScanStatus::complete);
    EXPECT_EQ(whole.candidates.size(), 5u);
    // 1 + 60 folders + 60 files, then 1 + 60 + 60 again through links.
    EXPECT_EQ(whole.visitedEntryCount, 242);
    EXPECT_EQ(scan("budget", 1'000, 100).visitedEntryCount, 242);
}

TEST_F(CatalogScanTest, PassesOverUnreadableFoldersAndFiles) {
    project.write(".agents/skills/open/SKILL.md", frontMatterSkill("open", "Review"));
    const auto locked = project.write(".agents/skills/locked/SKILL.md", frontMatterSkill("locked", "Review"));
    const auto lockedFile = project.write(".agents/skills/sealed/SKILL.md", frontMatterSkill("sealed", "Review"));
    project.write(".agents/skills/z-after/SKILL.md", frontMatterSkill("after", "Review"));
    fs::permissions(lockedFile, fs::perms::none);
    fs::permissions(locked.parent_path(), fs::perms::none);

    LocalCapabilityScanResult result;
    {
        const test::WithoutPermissionOverride unprivileged;
        if (std::ifstream(lockedFile).is_open()) GTEST_SKIP() << "this user reads files whatever their permissions";
        result = scan("review");
    }
    fs::permissions(locked.parent_path(), fs::perms::owner_all);
    EXPECT_EQ(result.status, LocalCapabilityScanStatus::complete);
    EXPECT_EQ(candidateNames(result), (std::vector<std::string>{"after", "open"}));
}

TEST_F(CatalogScanTest, NeverWaitsOnAPipe) {
    fs::create_directories(projectSkills() / "piped");
    ASSERT_EQ(::mkfifo((projectSkills() / "piped/SKILL.md").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((projectSkills() / "plugin.json").c_str(), 0644), 0);
    test::TemporaryDirectory elsewhere;
    ASSERT_EQ(::mkfifo((elsewhere.path() / "fifo").c_str(), 0644), 0);
    fs::create_directories(projectSkills() / "linked");
    fs::create_symlink(elsewhere.path() / "fifo", projectSkills() / "linked/SKILL.md");
    project.write(".agents/skills/real/SKILL.md", frontMatterSkill("real", "Pipes"));

    const auto result = scan("pipes piped linked");
    EXPECT_EQ(result.status, LocalCapabilityScanStatus::complete);
    EXPECT_EQ(candidateNames(result), std::vector<std::string>{"real"});
}

TEST_F(CatalogScanTest, KeepsOnlyPluginManifestsWithAUsableName) {
    const struct {
        const char* manifest;
        const char* expectedSummary;  // null: no candidate
    } cases[] = {
        {R"({"name":"cleaner","description":"  Cleans  "})", "Cleans"},
        {R"({"name":"cleaner"})", "Installed plugin"},
        {R"({"name":"cleaner","description":""})", ""},
        // A number no double holds elsewhere in the manifest does not hide the plugin.
        {R"({"name":"cleaner","description":"ok","size":1e400})", "ok"},
        {R"({"name":42,"description":"cleaner"})", nullptr},
        {R"({"name":"   ","description":"cleaner"})", nullptr},
        {R"({"description":"cleaner"})", nullptr},
        {R"([{"name":"cleaner"}])", nullptr},
        {R"({"name":"cleaner")", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        test::TemporaryDirectory root;
        root.write("h/.claude/plugins/one/plugin.json", c.manifest);
        const auto result = LocalCapabilityCatalogScanner(root.path() / "h/.codex", root.path() / "h/.claude")
                                .scan("cleaner", root.path());
        if (c.expectedSummary == nullptr) {
            EXPECT_TRUE(result.candidates.empty()) << c.manifest;
            continue;
        }
        ASSERT_EQ(result.candidates.size(), 1u) << c.manifest;
        EXPECT_EQ(result.candidates[0].kind, CapabilityCandidateKind::plugin);
        EXPECT_EQ(result.candidates[0].summary, c.expectedSummary);
    }
}

TEST_F(CatalogScanTest, RecognisesBothManifestsInEveryCatalog) {
    project.write(".agents/skills/bundle/plugin.json", R"({"name":"bundle-plugin"})");
    home.write(".codex/plugins/tool/SKILL.md", frontMatterSkill("bundle-skill", "x"));
    const auto result = scan("bundle");
    ASSERT_EQ(result.candidates.size(), 2u);
    EXPECT_EQ(result.candidates[0].kind, CapabilityCandidateKind::plugin);
    EXPECT_EQ(result.candidates[0].source, CapabilityCandidateSource::project);
    EXPECT_EQ(result.candidates[1].kind, CapabilityCandidateKind::skill);
    EXPECT_EQ(result.candidates[1].source, CapabilityCandidateSource::codex);
}

TEST_F(CatalogScanTest, KeepsOneCandidatePerKindAndNameTheBestOrTheFirst) {
    project.write(".agents/skills/a/SKILL.md", frontMatterSkill("Review", "code"));
    home.write(".claude/skills/b/SKILL.md", frontMatterSkill("review", "code review review"));
    home.write(".codex/skills/c/SKILL.md", frontMatterSkill("REVIEW", "code"));
    home.write(".codex/plugins/p/plugin.json", R"({"name":"review","description":"code"})");
    project.write(".codex/skills/u1/SKILL.md", "---\nname: ''\ndescription: code\n---\n");
    project.write(".claude/skills/u2/SKILL.md", "---\nname: ''\ndescription: code\n---\n");

    const auto result = scan("review code");
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& candidate : result.candidates) kept.emplace_back(candidate.id(), candidate.name);
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{
                        {"skill:" + (home.path() / ".claude/skills/b/SKILL.md").string(), "review"},
                        {"plugin:" + (home.path() / ".codex/plugins/p/plugin.json").string(), "review"},
                        {"skill:" + (project.path() / ".codex/skills/u1/SKILL.md").string(), "Unnamed capability"},
                    }));

    // On equal scores the first found stays: the project's catalog comes before the homes.
    home.write(".claude/skills/b/SKILL.md", frontMatterSkill("review", "code"));
    const auto tied = scan("review code");
    ASSERT_EQ(tied.candidates.size(), 3u);
    EXPECT_EQ(tied.candidates[1].path, (projectSkills() / "a/SKILL.md").string());
}

TEST_F(CatalogScanTest, RanksByScoreThenPluginsFirstThenNamesAsAFileBrowserLists) {
    home.write(".codex/plugins/z/plugin.json", R"({"name":"zeta","description":"shared"})");
    project.write(".agents/skills/x1/SKILL.md", frontMatterSkill("Alpha 10", "shared"));
    project.write(".agents/skills/x2/SKILL.md", frontMatterSkill("alpha 9", "shared"));
    project.write(".agents/skills/x3/SKILL.md", frontMatterSkill("best", "shared shared"));
    EXPECT_EQ(candidateNames(scan("shared")), (std::vector<std::string>{"best", "zeta", "alpha 9", "Alpha 10"}));
    EXPECT_EQ(candidateNames(scan("shared", 1'000, 2)), (std::vector<std::string>{"best", "zeta"}));
}

}  // namespace
