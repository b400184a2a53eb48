// The repository's exclude file on real repositories: found as git finds it (also from a linked
// worktree), appended once without touching the user's lines, and never written through a link.
#include "foundation/GitExcludeFile.hpp"

#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;
namespace fs = std::filesystem;

namespace {

// Given without the comment sign; the first test expects it in the file as "# Folders of the
// workbench".
constexpr std::string_view comment = "Folders of the workbench";

/// True when git ignores the path in that working tree (`check-ignore` fails for a path it keeps).
bool gitIgnores(const fs::path& workingTree, const std::string& path) {
    try {
        gitOutput(workingTree, {"check-ignore", "-q", path});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

class GitExcludeFileTest : public ::testing::Test {
protected:
    // The linked worktree starts a new branch, which needs a commit to start from.
    void SetUp() override {
        repo.write("README.md", "hello\n");
        repo.commitAll("initial");
    }

    fs::path excludeFile() const { return repo.path() / ".git" / "info" / "exclude"; }

    /// A linked worktree of the repository, outside it.
    std::string linkedWorktree() const {
        const auto folder = (elsewhere.path() / "linked").string();
        // Works once per repository, because a second call would find the branch "side" already
        // there.
        gitOutput(repo.path(), {"worktree", "add", "-q", "-b", "side", folder});
        return folder;
    }

    ScratchGitRepository repo;
    TemporaryDirectory elsewhere;
};

TEST_F(GitExcludeFileTest, AddsThePatternOnceAndGitIgnoresTheFolder) {
    EXPECT_EQ(GitExcludeFile::path(repo.string()), excludeFile().string());
    // Git may have filled the file from its template when the repository was made, so the expected
    // text is built on what is there now.
    const auto before = readFile(excludeFile());
    const auto pattern = GitExcludeFile::anchoredFolderPattern(".build/probe");
    EXPECT_EQ(pattern, "/.build/probe/");
    EXPECT_TRUE(GitExcludeFile::addExcludePattern(repo.string(), pattern, comment));
    // The second call reports false and repeats neither the pattern nor its comment line, as the
    // comparison of the whole file shows.
    EXPECT_FALSE(GitExcludeFile::addExcludePattern(repo.string(), pattern, comment));
    EXPECT_EQ(readFile(excludeFile()), before + "# Folders of the workbench\n/.build/probe/\n");

    repo.write(".build/probe/schema.json", "{}\n");
    repo.write("app/.build/probe/other.json", "{}\n");
    EXPECT_TRUE(gitIgnores(repo.path(), ".build/probe/schema.json"));
    // Anchored: the same folder name deeper down stays visible.
    EXPECT_FALSE(gitIgnores(repo.path(), "app/.build/probe/other.json"));
}

TEST_F(GitExcludeFileTest, ALinkedWorktreeWritesTheExcludeFileOfItsRepository) {
    const auto linked = linkedWorktree();
    // Compares the files themselves, not the spelling of their paths, which may differ when
    // reached through the worktree.
    EXPECT_TRUE(fs::equivalent(GitExcludeFile::path(linked), excludeFile()));
    EXPECT_TRUE(GitExcludeFile::addExcludePattern(linked, "/generated/"));
    // False here proves that the line added through the worktree is seen through the main folder
    // as well.
    EXPECT_FALSE(GitExcludeFile::addExcludePattern(repo.string(), "/generated/"));
    fs::create_directories(fs::path(linked) / "generated");
    std::ofstream(fs::path(linked) / "generated" / "out.txt") << "x\n";
    EXPECT_TRUE(gitIgnores(linked, "generated/out.txt"));

    // A gitdir written relative to the worktree, as newer git can write it, leads to the same file.
    const auto dotGit = fs::path(linked) / ".git";
    // Skips the 8 characters of "gitdir: ", leaving the path and its line end, which the next line
    // cuts off.
    const auto gitFolder = readFile(dotGit).substr(8);
    // The path is made relative to the worktree folder, because git reads a relative gitdir from
    // the folder that holds the .git file.
    const auto relative = fs::relative(gitFolder.substr(0, gitFolder.find('\n')), linked).string();
    // The carriage return before the line feed must not be taken as part of the path.
    std::ofstream(dotGit, std::ios::trunc) << "gitdir: " << relative << "\r\n";
    EXPECT_TRUE(fs::equivalent(GitExcludeFile::path(linked), excludeFile()));
}

TEST_F(GitExcludeFileTest, TheUsersLinesStayAsTheyAre) {
    fs::create_directories(excludeFile().parent_path());
    // The content of the exclude file before and after "/out/" is added without a comment, so no
    // "#" line is expected.
    struct Case {
        std::string existing;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // A last line without its line feed gets one before the new line.
        {"*.tmp", "*.tmp\n/out/\n"},
        {"# mine\r\n*.tmp\r\n", "# mine\r\n*.tmp\r\n/out/\n"},
        // Already there, with a carriage return or trailing spaces git ignores: nothing is added.
        {"/out/\r\n", "/out/\r\n"},
        {"*.tmp\n/out/   ", "*.tmp\n/out/   "},
        // Leading white space makes another pattern.
        {"  /out/\n", "  /out/\n/out/\n"},
        {"", "/out/\n"},
    };
    for (const auto& [existing, expected] : cases) {
        // Replaces the whole file, so no case sees the lines of the one before.
        repo.write(".git/info/exclude", existing);
        GitExcludeFile::addExcludePattern(repo.string(), "/out/");
        EXPECT_EQ(readFile(excludeFile()), expected) << existing;
    }

    // A missing info folder and file are made.
    fs::remove_all(excludeFile().parent_path());
    EXPECT_TRUE(GitExcludeFile::addExcludePattern(repo.string(), "/out/"));
    EXPECT_EQ(readFile(excludeFile()), "/out/\n");
}

TEST_F(GitExcludeFileTest, ConcurrentCallersAddThePatternOnce) {
    // Holds int, not bool: the threads write different elements at once, which is a data race in a
    // vector of bool because its elements share bytes.
    std::vector<int> added(8, 0);
    {
        // The inner block ends before the results are read, since destroying a jthread joins it.
        std::vector<std::jthread> threads;
        for (std::size_t index = 0; index < added.size(); ++index) {
            threads.emplace_back(
                [&, index] { added[index] = GitExcludeFile::addExcludePattern(repo.string(), "/x/"); });
        }
    }
    // One caller gets true, stored as 1, and the other seven find the line already there.
    EXPECT_EQ(std::count(added.begin(), added.end(), 1), 1);
    const auto text = readFile(excludeFile());
    // The first and the last match share one offset, so the line does not occur twice.
    EXPECT_EQ(text.find("/x/\n"), text.rfind("/x/\n"));
}

TEST_F(GitExcludeFileTest, PatternsEscapeWhatGitWouldReadAsSyntax) {
    // Slashes at the ends are added where absent and not doubled where present, as "/a b/" shows.
    // A closing bracket stays as it is, since it has no meaning once the opening one is escaped.
    // In these literals two backslashes stand for one, so the last case goes from one backslash to
    // two.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"app/.build/tolvarine-worktrees", "/app/.build/tolvarine-worktrees/"},
        {"/a b/", "/a\\ b/"},
        {"c*d?[e]", "/c\\*d\\?\\[e]/"},
        {"#x/!y", "/\\#x/\\!y/"},
        {"back\\slash", "/back\\\\slash/"},
    };
    for (const auto& [folder, pattern] : cases) EXPECT_EQ(GitExcludeFile::anchoredFolderPattern(folder), pattern);

    // Git reads the escaped pattern as that one folder and nothing like it.
    GitExcludeFile::addExcludePattern(repo.string(), GitExcludeFile::anchoredFolderPattern("c*d?[e]"));
    repo.write("c*d?[e]/kept.txt", "x\n");
    // If only the bracket were escaped, "*" would take the X and "?" the Y, and this folder would
    // be ignored too.
    repo.write("cXdY[e]/seen.txt", "x\n");
    EXPECT_TRUE(gitIgnores(repo.path(), "c*d?[e]/kept.txt"));
    EXPECT_FALSE(gitIgnores(repo.path(), "cXdY[e]/seen.txt"));

    // The first two name no folder below the root, and a line break would split the pattern into
    // two lines.
    for (const auto* folder : {"", "/", "a\nb", "a\rb"}) {
        EXPECT_THROW(GitExcludeFile::anchoredFolderPattern(folder), std::invalid_argument) << folder;
    }
}

TEST_F(GitExcludeFileTest, RefusesWhatItCannotWriteSafely) {
    // Patterns that would not be one pattern line.
    for (const auto& pattern :
         {std::string(), std::string("   "), std::string("a\nb"), std::string("# comment"), std::string("a\0b", 3)}) {
        EXPECT_THROW(GitExcludeFile::addExcludePattern(repo.string(), pattern), std::invalid_argument);
    }
    // The comment has to be one line as well, or "lines" would land in the file as a pattern of
    // its own.
    EXPECT_THROW(GitExcludeFile::addExcludePattern(repo.string(), "/x/", "two\nlines"), std::invalid_argument);

    // Stands outside the repository as the target of the link, so a write that followed the link
    // would change this text.
    const auto outside = elsewhere.write("victim.txt", "keep me\n");
    const auto outsideFolder = elsewhere.path() / "folder";
    fs::create_directories(outsideFolder);
    // Each step replaces the exclude file or its folder with something a plain write would follow,
    // fail on or, with the pipe, possibly wait on.
    const std::vector<std::pair<std::string, std::function<void()>>> hostile = {
        {"the exclude file is a link",
         [&] {
             fs::remove(excludeFile());
             fs::create_symlink(outside, excludeFile());
         }},
        {"the info folder is a link",
         [&] {
             fs::remove_all(excludeFile().parent_path());
             fs::create_directory_symlink(outsideFolder, excludeFile().parent_path());
         }},
        {"the exclude file is a folder",
         [&] {
             fs::remove_all(excludeFile().parent_path());
             fs::create_directories(excludeFile());
         }},
        {"the exclude file is a pipe",
         [&] {
             fs::remove_all(excludeFile().parent_path());
             fs::create_directories(excludeFile().parent_path());
             ASSERT_EQ(::mkfifo(excludeFile().c_str(), 0600), 0);
         }},
    };
    for (const auto& [name, arrange] : hostile) {
        // Starts each case from an empty, real info folder. When the last case left a link here,
        // the link goes and the folder it points to stays.
        fs::remove_all(excludeFile().parent_path());
        fs::create_directories(excludeFile().parent_path());
        arrange();
        // Written out instead of using EXPECT_THROW because the message is checked too: it has to
        // name the info folder.
        try {
            GitExcludeFile::addExcludePattern(repo.string(), "/x/");
            ADD_FAILURE() << name << ": written";
        } catch (const std::system_error& error) {
            EXPECT_NE(std::string(error.what()).find(excludeFile().parent_path().string()), std::string::npos)
                << name << ": " << error.what();
        }
        EXPECT_EQ(readFile(outside), "keep me\n") << name;
        // With the info folder linked, following it would have created an exclude file in the
        // outside folder.
        EXPECT_FALSE(fs::exists(outsideFolder / "exclude")) << name;
    }
    fs::remove_all(excludeFile().parent_path());

    // No repository, or a `.git` file that names none: nothing is written anywhere.
    TemporaryDirectory plain;
    EXPECT_THROW(GitExcludeFile::path(plain.string()), std::system_error);
    // A .git file must begin with "gitdir: " to be a pointer. The next text has that beginning but
    // no path after it, and is refused too.
    plain.write(".git", "not a pointer\n");
    EXPECT_THROW(GitExcludeFile::addExcludePattern(plain.string(), "/x/"), std::system_error);
    plain.write(".git", "gitdir: \n");
    EXPECT_THROW(GitExcludeFile::path(plain.string()), std::system_error);
}

}  // namespace
