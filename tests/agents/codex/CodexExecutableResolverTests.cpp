/*
 * Checks how CodexExecutableResolver builds an ordered list of candidate paths and picks the
 * program to run from it. Variables and known locations are passed in by nearly every test, so the
 * results do not depend on the machine's own setup. The candidate tests compare text and need no
 * files, while the resolving tests create real files, folders and links in a temporary directory.
 * The last test covers the default locations, one of which is derived from the .npmrc in the home
 * folder.
 */
#include "codex/CodexExecutableResolver.hpp"

#include "TemporaryDirectory.hpp"
#include "foundation/Paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvarine {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Without the execute bit the file is a regular file that must be passed over, which is how the
// tests build decoys.
fs::path writeProgram(const test::TemporaryDirectory& temp, const std::string& relative, bool executable) {
    auto path = temp.write(relative, "#!/bin/sh\nexit 0\n");
    if (executable) fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    return path;
}

TEST(CodexExecutableResolverTests, CandidatesComeFromTheOverrideThenPathThenKnownLocationsWithoutRepeats) {
    // Seven candidates shrink to four. The override loses its surrounding whitespace, the empty
    // entry between the two colons is skipped, and the trailing slash of /usr/local/bin/ is not
    // doubled. /opt/codex/bin repeats the override, and /usr/bin/codex turns up twice more among
    // the known locations, so the first position wins each time.
    const CodexExecutableResolver resolver(
        {{"TOLVARINE_CODEX_PATH", " \t/opt/codex/bin/codex\n"}, {"PATH", "/usr/bin::/usr/local/bin/:/opt/codex/bin:"}},
        Strings{"/usr/bin/codex", "/home/u/.local/bin/codex", "/usr/bin/codex"});
    EXPECT_EQ(resolver.candidatePaths(),
              (Strings{"/opt/codex/bin/codex", "/usr/bin/codex", "/usr/local/bin/codex", "/home/u/.local/bin/codex"}));

    // Repeats are textual: a different spelling of the same file stays a candidate of its own.
    const CodexExecutableResolver spelled({{"PATH", "/usr/bin/../bin:/usr/bin"}}, Strings{});
    EXPECT_EQ(spelled.candidatePaths(), (Strings{"/usr/bin/../bin/codex", "/usr/bin/codex"}));
}

TEST(CodexExecutableResolverTests, MissingOrBlankVariablesGiveOnlyTheKnownLocations) {
    const Strings known{"/a/codex", "/b/codex"};
    EXPECT_EQ(CodexExecutableResolver({}, known).candidatePaths(), known);
    // Whitespace alone counts as no override, and empty PATH entries are dropped instead of being
    // read as the current directory.
    EXPECT_EQ(CodexExecutableResolver({{"TOLVARINE_CODEX_PATH", " \n\t"}, {"PATH", ":::"}}, known).candidatePaths(),
              known);
    EXPECT_TRUE(CodexExecutableResolver({}, Strings{}).candidatePaths().empty());
    // Leaving out the second argument selects the default locations for the current user's home.
    EXPECT_EQ(CodexExecutableResolver(std::map<std::string, std::string>{}).knownLocations,
              CodexExecutableResolver::defaultKnownLocations(homeDirectory()));
}

TEST(CodexExecutableResolverTests, ResolvesTheFirstExecutableRegularFile) {
    test::TemporaryDirectory temp;
    const auto notExecutable = writeProgram(temp, "override/codex", false);
    writeProgram(temp, "plain/codex", false);
    fs::create_directories(temp.path() / "folder/codex");
    const auto wanted = writeProgram(temp, "bin/codex", true);
    writeProgram(temp, "later/codex", true);

    const auto root = temp.string();
    // The entries offer in turn a file that is not executable, a directory named codex, a missing
    // folder, the wanted program spelled with "..", and a second executable that must lose because
    // it comes later.
    const std::string searchPath =
        root + "/plain:" + root + "/folder:" + root + "/missing:" + root + "/plain/../bin:" + root + "/later";
    const CodexExecutableResolver resolver({{"TOLVARINE_CODEX_PATH", notExecutable.string()}, {"PATH", searchPath}},
                                           Strings{});
    // The candidate was <root>/plain/../bin/codex, but the result is the shorter <root>/bin/codex,
    // so ".." after a real folder is collapsed.
    EXPECT_EQ(resolver.resolve(), wanted.string());
    EXPECT_EQ(resolver.fixedPath(), wanted.string());
    // An explicit path is returned as given, even though it does not exist and a working candidate
    // was found.
    EXPECT_EQ(resolver.fixedPath("/nowhere/codex"), "/nowhere/codex");

    // Nothing executable: the consumer still runs the override it was given.
    const CodexExecutableResolver broken({{"TOLVARINE_CODEX_PATH", notExecutable.string()}, {"PATH", root + "/plain"}},
                                         Strings{root + "/missing/codex"});
    EXPECT_EQ(broken.resolve(), std::nullopt);
    EXPECT_EQ(broken.fixedPath(), notExecutable.string());
    // With no override and no candidates the bare name is the last resort.
    EXPECT_EQ(CodexExecutableResolver({}, Strings{}).fixedPath(), "codex");
}

TEST(CodexExecutableResolverTests, KeepsDotDotAfterASymbolicLinkSoTheResultNamesTheTestedFile) {
    test::TemporaryDirectory temp;
    const auto program = writeProgram(temp, "real/codex", true);
    fs::create_directories(temp.path() / "real/sub");
    // The link points one level deeper than its own place, so following it and then going up ends
    // in real/, not in the temporary root.
    fs::create_directory_symlink(temp.path() / "real/sub", temp.path() / "link");
    // The kernel reads link/.. as real/; the lexical form would be <temp>/codex, which does not exist.
    const auto candidate = temp.string() + "/link/../codex";
    const auto resolved = CodexExecutableResolver({{"TOLVARINE_CODEX_PATH", candidate}}, Strings{}).resolve();
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(isExecutableFile(*resolved));
    // Compares the identity of the files, not their spelling, so any path that reaches the program
    // passes.
    EXPECT_TRUE(fs::equivalent(*resolved, program));
}

TEST(CodexExecutableResolverTests, DefaultLocationsFollowTheUsersNpmPrefix) {
    struct Case {
        // No value means that no .npmrc is written at all, which differs from a file without a
        // prefix line.
        std::optional<std::string> npmrc;
        std::string npmBin;
    };
    // Quotes and a carriage return are stripped, a leading ~ and ${HOME} expand to the home
    // folder, and the last prefix line wins. A relative prefix, another variable or a commented
    // line falls back to .npm-global.
    const Case cases[] = {
        {std::nullopt, "<home>/.npm-global/bin/codex"},
        {"registry=https://example.invalid/\n", "<home>/.npm-global/bin/codex"},
        {"prefix=/opt/npm\n", "/opt/npm/bin/codex"},
        {"; comment\nprefix = \"~/tools/npm\"\r\n", "<home>/tools/npm/bin/codex"},
        {"prefix=${HOME}/.npm-packages", "<home>/.npm-packages/bin/codex"},
        {"prefix=/first\nprefix=/second/\n", "/second/bin/codex"},
        {"prefix=relative/npm\n", "<home>/.npm-global/bin/codex"},
        {"prefix=${NPM_ROOT}/x\n", "<home>/.npm-global/bin/codex"},
        {"#prefix=/commented\n", "<home>/.npm-global/bin/codex"},
    };
    for (const auto& testCase : cases) {
        // A new home for each case keeps one case's .npmrc from reaching the next.
        test::TemporaryDirectory home;
        if (testCase.npmrc) home.write(".npmrc", *testCase.npmrc);
        auto npmBin = testCase.npmBin;
        // Six is the length of the "<home>" placeholder, which is swapped for this case's
        // temporary folder.
        if (npmBin.starts_with("<home>")) npmBin.replace(0, 6, home.string());
        EXPECT_EQ(CodexExecutableResolver::defaultKnownLocations(home.string()),
                  (Strings{"/usr/local/bin/codex", "/usr/bin/codex", home.string() + "/.local/bin/codex", npmBin}))
            << testCase.npmrc.value_or("(no .npmrc)");
    }
}

}  // namespace
}  // namespace tolvarine
