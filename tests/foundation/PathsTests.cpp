/*
 * Checks path handling from plain text rules up to guarded file reads. The first tests compare
 * strings; the later ones build files, links, pipes and folders in a temporary directory and read
 * through them. Reads beneath a folder go both through a free function and through a folder opened
 * once, and the two must agree. Refusals are told apart by result: an empty optional, a refusal
 * value in a variant, or a thrown system error.
 */
#include "foundation/Paths.hpp"

#include "DeepFile.hpp"
#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

using namespace tolvarine;
namespace fs = std::filesystem;

TEST(Paths, StandardisesLexically) {
    EXPECT_EQ(standardizedPath("/a/./b//c/../d/"), "/a/b/d");
    // There is nothing above the root, so surplus parent steps are dropped.
    EXPECT_EQ(standardizedPath("/../.."), "/");
    // A relative path is taken from the process's current directory.
    EXPECT_EQ(standardizedPath("relative/x"), standardizedPath(fs::current_path().string() + "/relative/x"));
    EXPECT_EQ(lastPathComponent("/a/b/"), "b");
    EXPECT_EQ(deletingLastPathComponent("/a/b"), "/a");
    EXPECT_EQ(appendingPathComponent("/a/", "/b"), "/a/b");
}

TEST(Paths, TellsWhatLiesBelowAFolder) {
    EXPECT_EQ(pathBelow("/a/b/c.txt", "/a/b"), "c.txt");
    EXPECT_EQ(pathBelow("/a/b/c/d", "/a"), "b/c/d");
    // The root already ends in a slash, so the rest begins right after it, with no further
    // separator to skip.
    EXPECT_EQ(pathBelow("/etc/hosts", "/"), "etc/hosts");
    // Matching goes by whole components: "/a/bc" starts with the text "/a/b" but does not lie
    // below it.
    EXPECT_EQ(pathBelow("/a/bc", "/a/b"), std::nullopt);
    // A folder is not below itself, and the same holds for the root further down.
    EXPECT_EQ(pathBelow("/a/b", "/a/b"), std::nullopt);
    EXPECT_EQ(pathBelow("/a", "/a/b"), std::nullopt);
    EXPECT_EQ(pathBelow("/", "/"), std::nullopt);
}

TEST(Paths, ResolvesLinksAndSurvivesLoops) {
    test::TemporaryDirectory temp;
    fs::create_directories(temp.path() / "real/inner");
    fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
    EXPECT_EQ(resolvedPath((temp.path() / "link/inner/").string()), (temp.path() / "real/inner").string());
    // Only the part that exists can be resolved: link becomes real, and missing/x is kept behind
    // it.
    EXPECT_EQ(resolvedPath((temp.path() / "link/missing/x").string()), (temp.path() / "real/missing/x").string());

    // A link may be made before its target exists, which lets the two point at each other.
    fs::create_symlink(temp.path() / "loopB", temp.path() / "loopA");
    fs::create_symlink(temp.path() / "loopA", temp.path() / "loopB");
    const auto looped = (temp.path() / "loopA/x").string();
    // A loop has no final target, so the path comes back unchanged instead of raising an error.
    EXPECT_EQ(resolvedPath(looped), looped);
    // The link itself is there, but following it never arrives anywhere, so it counts as missing.
    EXPECT_FALSE(pathExists(temp.path() / "loopA"));
    EXPECT_TRUE(isDirectory(temp.path() / "link"));
}

TEST(Paths, AnExistingPathIsStandardisedOnlyWhereThatNamesTheSameEntry) {
    test::TemporaryDirectory temp;
    fs::create_directories(temp.path() / "real/sub");
    fs::create_directories(temp.path() / "other");
    fs::create_directory_symlink(temp.path() / "real/sub", temp.path() / "link");
    // Here other is a real folder and not a link, so dropping "other/.." as text leads to the same
    // place as walking it.
    EXPECT_EQ(standardizedExistingPath(temp.string() + "/other/./../real//sub/"), (temp.path() / "real/sub").string());
    // The kernel reads link/.. as real; the lexical form would name the temporary folder itself.
    const auto throughLink = temp.string() + "/link/..";
    EXPECT_EQ(standardizedExistingPath(throughLink), throughLink);
    // Compares the entries on disk rather than the text, which confirms that the unchanged path
    // still leads to real.
    EXPECT_TRUE(fs::equivalent(standardizedExistingPath(throughLink), temp.path() / "real"));
}

TEST(Paths, ReadsOnlyRegularFilesWithinTheLimit) {
    test::TemporaryDirectory temp;
    // The length is given because a plain C string would end at the NUL and lose the last byte.
    const auto file = temp.write("f.txt", std::string("ab\0c", 4));
    EXPECT_EQ(readRegularFile(file, 4), std::string("ab\0c", 4));
    // The limit is inclusive, and a file over it is refused whole rather than cut: 4 bytes pass a
    // limit of 4 and fail one of 3.
    EXPECT_EQ(readRegularFile(file, 3), std::nullopt);
    fs::create_symlink(file, temp.path() / "link");
    EXPECT_EQ(readRegularFile(temp.path() / "link", 4), std::string("ab\0c", 4));
    EXPECT_EQ(readRegularFile(temp.path() / "missing", 100), std::nullopt);
    EXPECT_EQ(readRegularFile(temp.path(), 100), std::nullopt);
    // This path can be opened, but it is a device and not a regular file.
    EXPECT_EQ(readRegularFile("/dev/null", 100), std::nullopt);
    // The system call would drop everything from the NUL byte on and read the file itself.
    EXPECT_EQ(readRegularFile(fs::path(file.string() + std::string("\0x", 2)), 100), std::nullopt);
}

TEST(Paths, ReadsBeneathAFolderWithoutFollowingLinksOrLeavingIt) {
    test::TemporaryDirectory temp;
    const auto project = temp.path() / "project";
    temp.write("project/src/a.txt", "inside");
    temp.write("outside.txt", "outside");
    fs::create_symlink(temp.path() / "outside.txt", project / "src/escape.txt");
    fs::create_symlink(project / "src/a.txt", project / "src/alias.txt");
    fs::create_directory_symlink(project / "src", project / "linked");
    fs::create_directory_symlink(temp.path(), project / "up");
    ::mkfifo((project / "src/pipe.txt").c_str(), 0600);
    // The folder itself may be reached through a link.
    fs::create_directory_symlink(project, temp.path() / "project-link");

    using Read = std::variant<std::string, FileReadRefusal>;
    const Read unavailable = FileReadRefusal::unavailable;
    struct Case {
        fs::path folder;
        // A std::string and not a C string, because one row carries a NUL inside the path.
        std::string relativePath;
        std::size_t limit;
        Read expected;
    };
    // "inside" has 6 bytes, so a limit of 6 is just enough and 5 is too small. The unavailable
    // rows use 100, which rules out size as the cause. Links and parent steps are refused even
    // where they would end up inside the project, as with src/alias.txt and src/../src/a.txt.
    const Case cases[] = {
        {project, "src/a.txt", 6, std::string("inside")},
        {project, "./src//a.txt", 6, std::string("inside")},
        {temp.path() / "project-link", "src/a.txt", 6, std::string("inside")},
        {project, "src/a.txt", 5, FileReadRefusal::tooLarge},
        {project, "src/escape.txt", 100, unavailable},
        {project, "src/alias.txt", 100, unavailable},
        {project, "linked/a.txt", 100, unavailable},
        {project, "up/outside.txt", 100, unavailable},
        {project, "../outside.txt", 100, unavailable},
        {project, "src/../src/a.txt", 100, unavailable},
        {project, (project / "src/a.txt").string(), 100, unavailable},
        {project, "src/pipe.txt", 100, unavailable},
        {project, "src", 100, unavailable},
        {project, "src/missing.txt", 100, unavailable},
        {project, "", 100, unavailable},
        {project, std::string("src/a.txt\0x", 11), 100, unavailable},
        {temp.path() / "missing", "src/a.txt", 100, unavailable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readRegularFileBeneath(c.folder, c.relativePath, c.limit), c.expected) << c.relativePath;
        // The same through the folder opened once.
        EXPECT_EQ(OpenedFolder(c.folder).readFile(c.relativePath, c.limit), c.expected) << c.relativePath;
    }
}

TEST(Paths, ReadsBeneathAFolderAFileWhosePathIsLongerThanOneCallTakes) {
    test::TemporaryDirectory temp;
    const test::DeepFile deep(temp.path(), "deep.txt", "far down");
    // The precondition of the whole test: a shorter path would fit into one system call and prove
    // nothing about reading in steps.
    ASSERT_GT(deep.relativePath().size(), std::size_t{PATH_MAX});
    EXPECT_EQ(readRegularFileBeneath(temp.path(), deep.relativePath(), 100),
              (std::variant<std::string, FileReadRefusal>(std::string("far down"))));
    EXPECT_EQ(OpenedFolder(temp.path()).readFile(deep.relativePath(), 100),
              (std::variant<std::string, FileReadRefusal>(std::string("far down"))));
    // Still refused where it is missing, too large, or reached through a link.
    EXPECT_EQ(readRegularFileBeneath(temp.path(), deep.relativePath() + "x", 100),
              (std::variant<std::string, FileReadRefusal>(FileReadRefusal::unavailable)));
    // The contents have 8 bytes, so the limit of 3 refuses a file that was just read successfully.
    EXPECT_EQ(readRegularFileBeneath(temp.path(), deep.relativePath(), 3),
              (std::variant<std::string, FileReadRefusal>(FileReadRefusal::tooLarge)));
    // Leads back to the same folder, so the path below names the very file read above and the link
    // alone can be the reason for refusing it.
    fs::create_directory_symlink(temp.path(), temp.path() / "up");
    EXPECT_EQ(readRegularFileBeneath(temp.path(), "up/" + deep.relativePath(), 100),
              (std::variant<std::string, FileReadRefusal>(FileReadRefusal::unavailable)));
}

TEST(Paths, AFileReadBeneathAnOpenedFolderStopsWhereItsReaderHasEnough) {
    test::TemporaryDirectory temp;
    // 200,000 bytes in lines of 100: several blocks.
    std::string contents;
    // The letter changes from line to line, so a block that was skipped or read twice would break
    // the prefix check below.
    for (int line = 0; line < 2000; ++line) contents += std::string(99, static_cast<char>('a' + line % 26)) + "\n";
    temp.write("project/big.txt", contents);
    const OpenedFolder folder(temp.path() / "project");
    ASSERT_TRUE(folder.isOpen());

    struct Case {
        // The callback asks to stop once it is shown this many bytes; wholeExpected tells whether
        // the read must then have reached the end of the file.
        std::size_t neededBytes;
        bool wholeExpected;
    };
    // Needs of 1 and 20,000 bytes are met early. A need of exactly 200,000 is met only at the end,
    // and 200,001 is never met, yet the read still returns the whole file.
    for (const auto& c :
         {Case{1, false}, Case{20'000, false}, Case{contents.size(), true}, Case{contents.size() + 1, true}}) {
        struct stat seen {};
        std::size_t asked = 0;
        struct stat status {};
        const auto read = folder.readFile("big.txt", contents.size(), &status,
                                          [&](const struct stat& opened, std::string_view bytes) {
                                              seen = opened;
                                              ++asked;
                                              // Returning true ends the read.
                                              return bytes.size() >= c.neededBytes;
                                          });
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.neededBytes;
        const auto& text = std::get<std::string>(read);
        // Always a prefix of the file, at least as long as asked for when the file has that much.
        EXPECT_TRUE(contents.starts_with(text)) << c.neededBytes;
        // The minimum covers the last case, where 200,001 bytes are wanted from a file of 200,000.
        EXPECT_GE(text.size(), std::min(c.neededBytes, contents.size())) << c.neededBytes;
        EXPECT_EQ(text.size() == contents.size(), c.wholeExpected) << c.neededBytes;
        EXPECT_GE(asked, 1u);
        EXPECT_EQ(seen.st_size, static_cast<off_t>(contents.size()));
        // The status handed to the callback and the one handed back to the caller must describe
        // the same file.
        EXPECT_EQ(status.st_ino, seen.st_ino);
    }
    // The limit and the refusals hold as for a whole read.
    const auto never = [](const struct stat&, std::string_view) { return false; };
    // One byte under the file's size, with a callback that never asks to stop, so the limit has to
    // end the read.
    EXPECT_EQ(folder.readFile("big.txt", contents.size() - 1, nullptr, never),
              (std::variant<std::string, FileReadRefusal>(FileReadRefusal::tooLarge)));
    EXPECT_EQ(folder.readFile("missing.txt", 100, nullptr, never),
              (std::variant<std::string, FileReadRefusal>(FileReadRefusal::unavailable)));
    // A folder that cannot be opened is reported by isOpen, not by an exception from the
    // constructor.
    EXPECT_FALSE(OpenedFolder(temp.path() / "missing").isOpen());
}

TEST(Paths, ReadsRegularFilesInBlocksAndThrowsWithTheSystemsReason) {
    test::TemporaryDirectory temp;
    const std::string contents = "0123456789abcdefghij";
    const auto file = temp.write("f.bin", contents);
    fs::create_symlink(file, temp.path() / "link");
    for (const auto& path : {file, temp.path() / "link"}) {
        std::vector<std::string> blocks;
        // Each block is copied into a string, so the check does not depend on the view staying
        // valid after the callback. The 20 bytes arrive as 8, 8 and 4.
        readRegularFileInBlocks(path, 8, [&](std::string_view block) { blocks.emplace_back(block); });
        EXPECT_EQ(blocks, (std::vector<std::string>{"01234567", "89abcdef", "ghij"})) << path;
    }
    int calls = 0;
    readRegularFileInBlocks(temp.write("empty", ""), 8, [&](std::string_view) { ++calls; });
    // An empty file gives no call at all, not one call with an empty block.
    EXPECT_EQ(calls, 0);

    const auto failure = [](const fs::path& path) {
        try {
            readRegularFileInBlocks(path, 8, [](std::string_view) {});
        } catch (const std::system_error& error) {
            return error.code();
        }
        // Reached when nothing was thrown; this code means success and equals none of the errors
        // expected below, so a missing exception fails the test.
        return std::error_code();
    };
    EXPECT_EQ(failure(temp.path() / "missing"), std::errc::no_such_file_or_directory);
    // The parent here is a regular file, which the system reports differently from a missing
    // entry.
    EXPECT_EQ(failure(file / "below-a-file"), std::errc::not_a_directory);
    // Never blocks on a pipe without a writer, nor reads a folder or a device.
    ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
    // Reading /dev/zero would never come to an end, so the kind of file must be checked before its
    // contents are read.
    for (const auto& path : {temp.path() / "fifo", temp.path(), fs::path("/dev/zero")}) {
        EXPECT_EQ(failure(path), std::errc::invalid_argument) << path;
    }
}

TEST(Paths, ExecutableFilesAreRegularFilesWithExecutePermission) {
    test::TemporaryDirectory temp;
    const auto script = temp.write("tool", "#!/bin/sh\n");
    EXPECT_FALSE(isExecutableFile(script));
    // Adds the one permission and keeps the others; without the add option the call would replace
    // them all.
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_TRUE(isExecutableFile(script));
    fs::create_symlink(script, temp.path() / "link");
    // The answer is about the link's target, which is why the dangling link below is not
    // executable.
    EXPECT_TRUE(isExecutableFile(temp.path() / "link"));
    fs::create_symlink(temp.path() / "missing", temp.path() / "dangling");
    EXPECT_FALSE(isExecutableFile(temp.path() / "dangling"));
    // A folder is searchable, not executable.
    EXPECT_FALSE(isExecutableFile(temp.path()));
    EXPECT_FALSE(isExecutableFile(""));
    // Cut at the NUL, this path would name the executable script itself, so a true result would
    // reveal the truncation.
    EXPECT_FALSE(isExecutableFile(fs::path(script.string() + std::string("\0x", 2))));
}
