#include "FixedClock.hpp"
#include "TemporaryDirectory.hpp"
#include "codex/DelegatedCodexAdapter.hpp"

#include "foundation/ProcessRunner.hpp"
#include "foundation/StubProcessRunner.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace tolvarine {
namespace {

using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

const test::FixedClock fixedClock(Date(std::chrono::seconds(1'800'000'000)));

DelegatedCodexAdapter adapter(std::shared_ptr<ProcessRunning> runner = std::make_shared<StubProcessRunner>(),
                              std::optional<std::string> path = "/missing/codex") {
    return DelegatedCodexAdapter(path, "/home/u/.codex", std::move(runner), CodexExecutableResolver({}, Strings{}),
                                 fixedClock);
}

ProcessResult answered(std::string out, std::int32_t exitCode = 0, std::string err = {}) {
    ProcessResult result;
    result.stdout = std::move(out);
    result.stderr = std::move(err);
    result.exitCode = exitCode;
    return result;
}

TEST(DelegatedCodexAdapterTests, CommandVectorsPutThePromptLastAndWhole) {
    const auto codex = adapter();
    const std::string prompt = "Fix the \"login\" bug\nthen run 'the tests'";
    struct Case {
        Strings actual;
        Strings expected;
    };
    const Case cases[] = {
        {codex.execCommand("Add tests", "/work/app"),
         {"/missing/codex", "exec", "--cd", "/work/app", "--", "Add tests"}},
        {codex.execCommand(prompt, "/work/app", "gpt-5"),
         {"/missing/codex", "exec", "--cd", "/work/app", "--model", "gpt-5", "--", prompt}},
        {codex.execCommand("p", "/work/app", ""),
         {"/missing/codex", "exec", "--cd", "/work/app", "--model", "", "--", "p"}},
        {codex.resumeCommand("019a-session", "go on", "/w"),
         {"/missing/codex", "exec", "--cd", "/w", "resume", "019a-session", "--", "go on"}},
        {codex.resumeCommand(std::nullopt, "go on", "/w"),
         {"/missing/codex", "exec", "--cd", "/w", "resume", "--last", "--", "go on"}},
        {codex.cloudCommand("env-1", "ship it", 3),
         {"/missing/codex", "cloud", "exec", "--env", "env-1", "--attempts", "3", "--", "ship it"}},
        // Prompts that look like an option or a subcommand stay the positional argument they are.
        {codex.execCommand("--help me", "/w"), {"/missing/codex", "exec", "--cd", "/w", "--", "--help me"}},
        {codex.execCommand("help", "/w"), {"/missing/codex", "exec", "--cd", "/w", "--", "help"}},
        {codex.resumeCommand(std::nullopt, "-v", "/w"),
         {"/missing/codex", "exec", "--cd", "/w", "resume", "--last", "--", "-v"}},
        {codex.cloudCommand("e", "-x", -1),
         {"/missing/codex", "cloud", "exec", "--env", "e", "--attempts", "-1", "--", "-x"}},
    };
    for (const auto& testCase : cases) EXPECT_EQ(testCase.actual, testCase.expected);
}

TEST(DelegatedCodexAdapterTests, AnExecIsGivenTheSandboxOfItsProfileBeforeThePrompt) {
    const auto codex = adapter();
    EXPECT_EQ(codex.execCommand("p", "/w", "gpt-5", SandboxMode::workspaceWrite),
              (Strings{"/missing/codex", "exec", "--cd", "/w", "--model", "gpt-5", "--sandbox", "workspace-write", "--",
                       "p"}));
    EXPECT_EQ(codex.execCommand("p", "/w", std::nullopt, SandboxMode::readOnly),
              (Strings{"/missing/codex", "exec", "--cd", "/w", "--sandbox", "read-only", "--", "p"}));
    // Full access is never handed on, and an outside sandbox's rights are unknown here.
    EXPECT_EQ(DelegatedCodexAdapter::sandboxArgument(SandboxMode::dangerFullAccess), "workspace-write");
    EXPECT_EQ(DelegatedCodexAdapter::sandboxArgument(SandboxMode::externalSandbox), "read-only");
}

TEST(DelegatedCodexAdapterTests, AFolderIsInsideAGitRepositoryAsTheProgramJudgesIt) {
    const test::TemporaryDirectory root;
    const auto repository = root.path() / "repository";
    fs::create_directories(repository / ".git");
    root.write("repository/.git/HEAD", "ref: refs/heads/main\n");
    fs::create_directories(repository / "src/deep");
    root.write("worktree/.git", "gitdir: /elsewhere/.git/worktrees/w\n");
    fs::create_directories(root.path() / "empty-git/.git");
    fs::create_directories(root.path() / "plain");
    fs::create_directory_symlink(repository / "src", root.path() / "link-into-repository");
    const auto file = root.write("repository/file.txt", "");
    struct Case {
        fs::path folder;
        bool inside;
    };
    const Case cases[] = {
        {repository, true},
        {repository / "src/deep", true},
        {root.path() / "worktree", true},
        // An empty ".git" folder is no repository; the program refuses it.
        {root.path() / "empty-git", false},
        {root.path() / "plain", false},
        // The program walks the folder's text, so a link into a repository is outside it.
        {root.path() / "link-into-repository", false},
        {repository / "missing", false},
        {file, false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(DelegatedCodexAdapter::isInsideGitRepository(testCase.folder), testCase.inside) << testCase.folder;
    }
}

TEST(DelegatedCodexAdapterTests, TheProgramPathIsFixedOnceFromTheResolverUnlessGiven) {
    const CodexExecutableResolver resolver({{"TOLVARINE_CODEX_PATH", "/not/there/codex"}}, Strings{});
    const auto runner = std::make_shared<StubProcessRunner>();
    EXPECT_EQ(DelegatedCodexAdapter(std::nullopt, "/h", runner, resolver, fixedClock).codexPath(), "/not/there/codex");
    EXPECT_EQ(DelegatedCodexAdapter("relative/codex", "/h", runner, resolver, fixedClock).codexPath(),
              "relative/codex");
    EXPECT_EQ(DelegatedCodexAdapter(std::nullopt, "/h", runner, CodexExecutableResolver({}, Strings{}), fixedClock)
                  .execCommand("p", "/w")
                  .front(),
              "codex");
}

TEST(DelegatedCodexAdapterTests, APromptLongerThanLinuxAllowsForOneArgumentIsRefusedBeforeLaunch) {
    // The real limit: the kernel refuses one more byte with E2BIG.
    const std::string longest(DelegatedCodexAdapter::maximumArgumentBytes - 1, 'x');
    const auto real = adapter(std::make_shared<ProcessRunner>(), "/bin/true");
    const auto vector = real.execCommand(longest, "/w");
    EXPECT_EQ(vector.back(), longest);
    EXPECT_TRUE(real.runner()->run(vector.front(), Strings(vector.begin() + 1, vector.end())).succeeded());
    EXPECT_THROW(real.runner()->run("/bin/true", {longest + "x"}), std::system_error);

    const auto tooLong = longest + "x";
    const auto expected = TolvarineError::commandFailed(
        "The prompt is too long to pass to Codex as one command-line argument (131072 bytes; Linux allows at most "
        "131071).");
    const auto codex = adapter();
    for (const auto& build : std::vector<std::function<void()>>{
             [&] { codex.execCommand(tooLong, "/w"); },
             [&] { codex.resumeCommand("s", tooLong, "/w"); },
             [&] { codex.cloudCommand("e", tooLong, 1); },
         }) {
        try {
            build();
            ADD_FAILURE() << "no error";
        } catch (const TolvarineError& error) {
            EXPECT_EQ(error, expected);
        }
    }
}

TEST(DelegatedCodexAdapterTests, ParsesFeatureListings) {
    CapabilitySource source;
    source.label = "codex features list";
    const auto features = DelegatedCodexAdapter::parseFeatures(
        "apps   stable   true\n"
        "\n"
        "plugins \t under  development\tfalse\n"
        "legacy True\n"
        "legacy_notify removed True\n"
        "odd beta yes\n"
        "  lonely   stable  \n"
        "apps stable false",
        source);
    struct Expected {
        std::string name;
        std::string maturity;
        bool enabled;
    };
    const Expected expected[] = {
        {"apps", "stable", true},
        {"plugins", "under development", false},
        {"legacy_notify", "removed", false},
        {"odd", "beta", false},
        {"apps", "stable", false},
    };
    ASSERT_EQ(features.size(), std::size(expected));
    for (std::size_t index = 0; index < features.size(); ++index) {
        EXPECT_EQ(features[index].name, expected[index].name) << index;
        EXPECT_EQ(features[index].maturity, expected[index].maturity) << index;
        EXPECT_EQ(features[index].enabled, expected[index].enabled) << index;
        EXPECT_EQ(features[index].source, source) << index;
    }
    EXPECT_TRUE(DelegatedCodexAdapter::parseFeatures("", source).empty());
}

TEST(DelegatedCodexAdapterTests, ProbesReadOnlyAnsweredOutput) {
    auto runner = std::make_shared<StubProcessRunner>();
    const auto codex = adapter(runner);
    EXPECT_EQ(codex.codexVersion(), std::nullopt);  // no answer at all: status 127

    runner->responses["/missing/codex --version"] = answered("note: update available\ncodex-cli 1.2.3\ncodex-cli 9\n");
    EXPECT_EQ(codex.codexVersion(), "codex-cli 1.2.3");
    runner->responses["/missing/codex --version"] = answered("", 0, "\n\ncodex-cli 1.2.4 (stderr)\n");
    EXPECT_EQ(codex.codexVersion(), "codex-cli 1.2.4 (stderr)");
    runner->responses["/missing/codex --version"] = answered("Codex CLI 1.0\n");
    EXPECT_EQ(codex.codexVersion(), std::nullopt);
    runner->responses["/missing/codex --version"] = answered("codex-cli 1.0\n", 1);
    EXPECT_EQ(codex.codexVersion(), std::nullopt);

    runner->responses["/missing/codex app-server --help"] = answered("  generate-json-schema  Generate\n");
    EXPECT_TRUE(codex.appServerHelp());
    runner->responses["/missing/codex app-server --help"] = answered("  generate-json-schema  Generate\n", 2);
    EXPECT_FALSE(codex.appServerHelp());

    // A listing cut at the output cap ends inside a line whose last word is no longer the flag.
    runner->responses["/missing/codex features list"] =
        answered("apps stable true\nplugins under development tr\n[output truncated]");
    const auto features = codex.codexFeatures();
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].name, "apps");
    CapabilitySource source;
    source.label = "codex features list";
    source.command = "/missing/codex features list";
    source.collectedAt = fixedClock.now();
    source.trustTier = TrustTier::gitDiffOrRuntime;
    EXPECT_EQ(features[0].source, source);
    runner->responses["/missing/codex features list"] = answered("apps stable true\n", 0);
    runner->responses["/missing/codex features list"].timedOut = true;
    EXPECT_TRUE(codex.codexFeatures().empty());
}

}  // namespace
}  // namespace tolvarine
