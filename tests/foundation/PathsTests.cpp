#include "foundation/Paths.hpp"

#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvarine;
namespace fs = std::filesystem;

TEST(Paths, StandardisesLexically) {
    EXPECT_EQ(standardizedPath("/a/./b//c/../d/"), "/a/b/d");
    EXPECT_EQ(standardizedPath("/../.."), "/");
    EXPECT_EQ(standardizedPath("relative/x"), standardizedPath(fs::current_path().string() + "/relative/x"));
    EXPECT_EQ(lastPathComponent("/a/b/"), "b");
    EXPECT_EQ(deletingLastPathComponent("/a/b"), "/a");
    EXPECT_EQ(appendingPathComponent("/a/", "/b"), "/a/b");
}

TEST(Paths, ResolvesLinksAndSurvivesLoops) {
    test::TemporaryDirectory temp;
    fs::create_directories(temp.path() / "real/inner");
    fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
    EXPECT_EQ(resolvedPath((temp.path() / "link/inner/").string()), (temp.path() / "real/inner").string());
    EXPECT_EQ(resolvedPath((temp.path() / "link/missing/x").string()), (temp.path() / "real/missing/x").string());

    fs::create_symlink(temp.path() / "loopB", temp.path() / "loopA");
    fs::create_symlink(temp.path() / "loopA", temp.path() / "loopB");
    const auto looped = (temp.path() / "loopA/x").string();
    EXPECT_EQ(resolvedPath(looped), looped);
    EXPECT_FALSE(pathExists(temp.path() / "loopA"));
    EXPECT_TRUE(isDirectory(temp.path() / "link"));
}
