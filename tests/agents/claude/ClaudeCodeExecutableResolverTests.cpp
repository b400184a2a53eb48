// Where the workbench looks for the Claude Code program, and which candidate it takes.
#include "claude/ClaudeCodeExecutableResolver.hpp"

#include "TemporaryDirectory.hpp"
#include "foundation/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvarine {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(ClaudeCodeExecutableResolverTests, CandidatesComeFromTheOverrideThenPathThenKnownLocationsWithoutRepeats) {
    // The override is trimmed, and the empty entries made by leading, doubled and trailing colons
    // in PATH are dropped. "/home/u/.local/bin/" gains no second slash, so it equals the known
    // location and is listed once, at its earlier PATH position. The variable for the other
    // program has no effect.
    const ClaudeCodeExecutableResolver resolver(
        {{"TOLVARINE_CLAUDE_PATH", "  /opt/claude/claude \n"},
         {"TOLVARINE_CODEX_PATH", "/opt/codex"},
         {"PATH", ":/usr/local/bin::/home/u/.local/bin/:"}},
        Strings{"/usr/local/bin/claude", "/usr/bin/claude", "/home/u/.local/bin/claude"});
    EXPECT_EQ(resolver.candidatePaths(),
              (Strings{"/opt/claude/claude", "/usr/local/bin/claude", "/home/u/.local/bin/claude", "/usr/bin/claude"}));

    // A blank override counts as unset and adds no empty candidate.
    EXPECT_EQ(ClaudeCodeExecutableResolver({{"TOLVARINE_CLAUDE_PATH", " \t\n"}}, Strings{"/a/claude"}).candidatePaths(),
              Strings{"/a/claude"});
    EXPECT_TRUE(ClaudeCodeExecutableResolver({}, Strings{}).candidatePaths().empty());
}

TEST(ClaudeCodeExecutableResolverTests, DefaultLocationsAreTheLinuxInstallFoldersAndNpmsPrefix) {
    test::TemporaryDirectory home;
    EXPECT_EQ(ClaudeCodeExecutableResolver::defaultKnownLocations(home.string()),
              (Strings{"/usr/local/bin/claude", "/usr/bin/claude", home.string() + "/.local/bin/claude",
                       home.string() + "/.npm-global/bin/claude"}));
    // A prefix in .npmrc replaces the .npm-global folder, and its "~" stands for the home folder
    // passed in, not that of the user running the test.
    home.write(".npmrc", "prefix=~/npm-tools\n");
    EXPECT_EQ(ClaudeCodeExecutableResolver::defaultKnownLocations(home.string()).back(),
              home.string() + "/npm-tools/bin/claude");
    EXPECT_EQ(ClaudeCodeExecutableResolver(std::map<std::string, std::string>{}).knownLocations,
              ClaudeCodeExecutableResolver::defaultKnownLocations(homeDirectory()));
}

TEST(ClaudeCodeExecutableResolverTests, ResolvesTheFirstExecutableFileInStandardizedForm) {
    test::TemporaryDirectory temp;
    const std::string script = "#!/bin/sh\nexit 0\n";
    const auto notExecutable = temp.write("override/claude", script);
    // A folder named claude can carry execute permission, yet it must not be taken for the
    // program.
    fs::create_directories(temp.path() / "folder/claude");
    const auto wanted = temp.writeExecutable("bin/claude", script);
    temp.writeExecutable("later/claude", script);

    const auto root = temp.string();
    // The search passes a file without execute permission, a folder and a missing path before
    // override/../bin matches. The executable in later is not reached.
    const ClaudeCodeExecutableResolver resolver(
        {{"TOLVARINE_CLAUDE_PATH", notExecutable.string()},
         {"PATH", root + "/folder:" + root + "/missing:" + root + "/override/../bin:" + root + "/later"}},
        Strings{});
    EXPECT_EQ(resolver.resolve(), wanted.string());
    // Finding nothing executable gives nullopt; the adapter's own fallbacks are not applied here.
    EXPECT_EQ(ClaudeCodeExecutableResolver({{"PATH", root + "/override"}}, Strings{root + "/missing/claude"}).resolve(),
              std::nullopt);
}

}  // namespace
}  // namespace tolvarine
