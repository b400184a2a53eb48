/*
 * Checks how project files are found, filtered and ranked for a task. The path rules are tested
 * first on plain strings: which paths to skip, which names are eligible and how many points a path
 * earns. The later tests run the whole scan on temporary projects, where the best paths are read
 * and their content adds to the ranking. Paths are judged relative to the project root throughout,
 * so the names above it have no influence.
 */
#include "TemporaryDirectory.hpp"
#include "evidence/ProjectFileScanner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// The argument bounds how many files are read, not how many are returned; the latter is the last
// argument of candidateFiles.
ProjectFileScanner scanner(std::int64_t maximumScannedFiles = 2'000) {
    return ProjectFileScanner(SecretRedactor(), maximumScannedFiles);
}

// Keeps the order of the input, since ranking is what the callers compare.
std::vector<std::string> relative(const std::vector<fs::path>& files, const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.lexically_relative(root).string());
    return names;
}

}  // namespace

TEST(ProjectFileScanner, SkipsBuildOutputHiddenFoldersAndSecretBearingPaths) {
    const auto files = scanner();
    // The flag says whether the path is skipped. Hidden folders are skipped except for the
    // instruction files, rules and skills of the three assistant folders, whose settings and notes
    // stay out. The bare names .claude and .codex must pass, or a walk would never get inside
    // them. Folder names are compared by case: "build" is output, "Build" is not.
    const std::vector<std::pair<std::string, bool>> cases{
        {"Sources/App/main.swift", false},
        {".claude/CLAUDE.md", false},
        {".claude/rules/x.md", false},
        {".claude/skills/review/SKILL.md", false},
        {".codex/skills/a/SKILL.md", false},
        {".agents/skills/delivery/SKILL.md", false},
        {".claude", false},
        {".codex", false},
        {"docs/.claude/rules/x.md", false},
        {".claude/settings.json", true},
        {".codex/config.toml", true},
        {".agents/notes.md", true},
        {".github/workflows/ci.yml", true},
        {"src/.hidden/x.ts", true},
        {".claude/skills/.cache/a.md", true},
        {".git/config", true},
        {"node_modules/pkg/index.js", true},
        {"app/build/out.js", true},
        {"DerivedData", true},
        {".wrangler/state.json", true},
        {"Build/x.swift", false},
        {"vendor/lib.js", false},
        {"src/token.ts", true},
        {"config/secrets.yml", true},
        {"keys/id_rsa.pub.md", true},
    };
    for (const auto& [path, skipped] : cases) EXPECT_EQ(files.shouldSkip(path), skipped) << path;
}

TEST(ProjectFileScanner, TellsEligibleNames) {
    // Eligibility rests on the last path component alone. Extensions ignore case, as README.MD and
    // app.TSX show, and wrangler passes even without one, whereas AGENTS needs its .md.
    const std::vector<std::pair<std::string, bool>> cases{
        {"Wrangler.toml", true},  {"wrangler", true},
        {"tools/Wrangler", true}, {"README.MD", true},
        {"src/app.TSX", true},    {"Package.swift", true},
        {"AGENTS.md", true},      {"TASK_TEMPLATE.md", true},
        {"Makefile", false},      {"archive.tar.gz", false},
        {"src/main.py", false},   {"docs/AGENTS", false},
        {"lib/index.mjs", true},  {"config/settings.jsonc", true},
    };
    for (const auto& [path, eligible] : cases) EXPECT_EQ(ProjectFileScanner::hasEligibleName(path), eligible) << path;
}

TEST(ProjectFileScanner, ScoresPathsByTaskTypeAndQueryTerms) {
    struct Case {
        std::string path;
        TaskType taskType;
        std::vector<std::string> terms;
        std::int64_t score;
    };
    // Sums show points from separate rules being added up. For a documentation task,
    // .claude/rules/style.md earns 12 for the task and 9 for being a rule; a question earns only
    // the 9. The same AGENTS.md ranges from 10 to 20 by task type.
    const Case cases[] = {
        {"Sources/App/Model.ts", TaskType::implementation, {}, 12},
        {"Tests/AppTests/ModelTests.swift", TaskType::implementation, {}, 10},
        {"Package.swift", TaskType::implementation, {}, 9},
        {"AGENTS.md", TaskType::implementation, {}, 10},
        {"AGENTS.md", TaskType::question, {}, 18},
        {"AGENTS.md", TaskType::planning, {}, 20},
        {"CLAUDE.md", TaskType::review, {}, 10},
        {".claude/CLAUDE.md", TaskType::review, {}, 10},
        {".claude/rules/style.md", TaskType::documentation, {}, 12 + 9},
        {"pkg/.claude/rules/style.md", TaskType::question, {}, 9},
        {".codex/skills/lint/SKILL.md", TaskType::question, {}, 8},
        {"docs/CHANGELOG.md", TaskType::review, {}, 5},
        {"scripts/deploy-release.sh", TaskType::release, {}, 12 + 8},
        {"docs/project-metadata.json", TaskType::release, {}, 10},
        {"Sources/Parser.swift", TaskType::implementation, {"parser", "swift", "absent"}, 12 + 16},
        {"notes/misc.txt", TaskType::question, {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProjectFileScanner::score(c.path, c.taskType, c.terms), c.score) << c.path;
    }
}

TEST(ProjectFileScanner, RanksTheReadFilesByPathAndContent) {
    const TemporaryDirectory project;
    project.write("Sources/Parser.swift", "parser parser cache");
    project.write("Tests/ParserTests.swift", "parser");
    project.write("docs/cache.md", "nothing relevant");
    project.write("AGENTS.md", "rules");
    project.write("notes/other.md", "nothing relevant");
    project.write("Makefile", "parser cache");
    project.write("node_modules/pkg/parser.js", "parser cache");
    project.write(".claude/settings.json", "parser cache");
    project.write("src/token.md", "parser cache");

    // Sources/Parser.swift starts from 12 path points and ParserTests.swift from 10, and both gain
    // from the term "parser". AGENTS.md is kept for its 10 path points although its text matches
    // nothing, while notes/other.md scores nothing and is left out. The last four files contain
    // both terms but are barred by name or folder.
    const auto files = scanner().candidateFiles("fix the parser cache", TaskType::implementation, project.path(), 10);
    EXPECT_EQ(
        relative(files, project.path()),
        (std::vector<std::string>{"Sources/Parser.swift", "Tests/ParserTests.swift", "AGENTS.md", "docs/cache.md"}));
    EXPECT_EQ(relative(scanner().candidateFiles("fix the parser cache", TaskType::implementation, project.path(), 2),
                       project.path()),
              (std::vector<std::string>{"Sources/Parser.swift", "Tests/ParserTests.swift"}));
    EXPECT_TRUE(scanner().candidateFiles("parser", TaskType::implementation, project.path(), 0).empty());

    // Only the best file by path is read: a file with no path points is never reached.
    const TemporaryDirectory narrow;
    narrow.write("AGENTS.md", "rules");
    narrow.write("notes/parser.md", "parser");
    narrow.write("notes/other.md", "parser parser");
    // With room to read one file, the path order decides. AGENTS.md has 18 points for a question
    // before anything is opened, so the notes are not considered even though their text would
    // match.
    EXPECT_EQ(relative(scanner(1).candidateFiles("parser", TaskType::question, narrow.path(), 10), narrow.path()),
              std::vector<std::string>{"AGENTS.md"});
    // A limit of zero is raised to one, so a scanner can read at least one file.
    EXPECT_EQ(scanner(0).maximumScannedFiles(), 1);
}

TEST(ProjectFileScanner, WithoutQueryTermsOnlyPathPointsCount) {
    const TemporaryDirectory project;
    project.write("AGENTS.md", "anything");
    project.write("notes/misc.md", "anything");
    // The query consists of stop words and leaves no terms. The notes file then has zero points
    // and is dropped rather than listed last.
    const auto files = scanner().candidateFiles("the and with", TaskType::question, project.path(), 10);
    EXPECT_EQ(relative(files, project.path()), std::vector<std::string>{"AGENTS.md"});
}

TEST(ProjectFileScanner, ReadsOnlyRegularFilesUpToTheSizeLimit) {
    const TemporaryDirectory project;
    // "parser " takes 7 bytes, so the files are exactly 180,000 and 180,001 bytes long. The limit
    // is inclusive: the first is read, the second is not.
    project.write("edge.md", "parser " + std::string(180'000 - 7, 'x'));
    project.write("big.md", "parser " + std::string(180'001 - 7, 'x'));
    project.write("real/target.md", "parser");
    fs::create_symlink(project.path() / "real/target.md", project.path() / "linked.md");
    fs::create_directory_symlink(project.path() / "real", project.path() / "linked-folder");
    ASSERT_EQ(::mkfifo((project.path() / "pipe.md").c_str(), 0600), 0);

    const auto files = scanner().candidateFiles("parser", TaskType::question, project.path(), 10);
    // The target is listed once, under its real path. Following either link would add a second
    // entry for the same file.
    EXPECT_EQ(relative(files, project.path()), (std::vector<std::string>{"edge.md", "real/target.md"}));
}

TEST(ProjectFileScanner, AProjectKeptUnderASecretLookingFolderIsStillScanned) {
    const TemporaryDirectory folder;
    for (const auto* parent : {"secret-santa", "tokenizers"}) {
        // The root itself carries the suspicious parent name, so this fails if the skip rules are
        // applied to the full path.
        const auto root = folder.path() / parent / "project";
        folder.write(std::string(parent) + "/project/AGENTS.md", "parser");
        const auto files = scanner().candidateFiles("parser", TaskType::question, root, 10);
        EXPECT_EQ(relative(files, root), std::vector<std::string>{"AGENTS.md"}) << parent;
    }
    // A root that does not exist gives an empty list instead of an exception.
    EXPECT_TRUE(scanner().candidateFiles("parser", TaskType::question, folder.path() / "missing", 10).empty());
}
