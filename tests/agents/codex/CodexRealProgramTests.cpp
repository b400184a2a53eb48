// The resolver and the capability probe against the real Codex program that scripts/setup installs
// (TOLVARINE_TEST_CODEX, exported by scripts/test). Each run gets its own CODEX_HOME, so nothing touches
// the user's ~/.codex.
#include "FixedClock.hpp"
#include "codex/DelegatedCodexAdapter.hpp"

#include "TemporaryDirectory.hpp"
#include "foundation/Paths.hpp"
#include "foundation/ProcessRunner.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tolvarine {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::optional<std::string> realCodex() {
    const char* path = std::getenv("TOLVARINE_TEST_CODEX");
    if (path == nullptr || path[0] == '\0') return std::nullopt;
    return std::string(path);
}

#define REQUIRE_REAL_CODEX(path)                                                                              \
    const auto path = realCodex();                                                                            \
    if (!path) {                                                                                              \
        GTEST_SKIP() << "TOLVARINE_TEST_CODEX is not set: run scripts/setup (needs node, npm and a network) " \
                        "and the tests through scripts/test";                                                 \
    }

/// Runs every command with CODEX_HOME set to a folder of the test's own, and in that folder when the
/// caller names none, so nothing the program writes into its working folder lands in the source tree.
struct CodexHomeRunner final : ProcessRunning {
    ProcessRunner inner;
    std::string codexHome;

    explicit CodexHomeRunner(std::string home) : codexHome(std::move(home)) {}

    using ProcessRunning::run;
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        std::vector<std::string> withHome{"CODEX_HOME=" + codexHome, executable};
        withHome.insert(withHome.end(), arguments.begin(), arguments.end());
        return inner.run("/usr/bin/env", withHome, workingDirectory.value_or(codexHome), options, std::move(stop));
    }
};

TEST(CodexRealProgramTests, TheResolverFindsTheOverride) {
    REQUIRE_REAL_CODEX(codex);
    ASSERT_TRUE(isExecutableFile(*codex)) << *codex;
    const CodexExecutableResolver resolver({{"TOLVARINE_CODEX_PATH", *codex + "\n"}, {"PATH", "/nonexistent"}},
                                           Strings{});
    EXPECT_EQ(resolver.resolve(), standardizedPath(*codex));
}

TEST(CodexRealProgramTests, BuildsTheManifestAndGeneratesTheSchemas) {
    REQUIRE_REAL_CODEX(codex);
    test::TemporaryDirectory home;
    test::TemporaryDirectory project;
    const test::FixedClock clock(Date(std::chrono::seconds(1'800'000'000)));
    const DelegatedCodexAdapter adapter(*codex, home.path(), std::make_shared<CodexHomeRunner>(home.string()),
                                        CodexExecutableResolver({}, Strings{}), clock);
    const auto schemas = project.path() / ".build/tolvarine-codex-schemas";

    const auto manifest = adapter.buildManifest(project.path(), schemas, {});

    EXPECT_EQ(manifest.codexVersion, "codex-cli 0.171.0");
    EXPECT_TRUE(manifest.appServerAvailable);
    ASSERT_FALSE(manifest.features.empty());
    for (const auto& feature : manifest.features) {
        EXPECT_FALSE(feature.maturity.empty()) << feature.name;
    }
    EXPECT_TRUE(manifest.appServerSchemaGenerated);
    std::size_t typeScript = 0;
    std::size_t jsonSchemas = 0;
    for (const auto& entry : fs::recursive_directory_iterator(schemas)) {
        typeScript += entry.path().extension() == ".ts";
        jsonSchemas += entry.path().extension() == ".json";
    }
    EXPECT_GT(typeScript, 0u);
    EXPECT_GT(jsonSchemas, 0u);
}

// The one-shot vectors must parse: the program stops later, at its trust check or sign-in, never at its
// argument parser (which answers "unexpected argument" or prints help for a prompt named like a subcommand).
TEST(CodexRealProgramTests, TheOneShotCommandLinesParse) {
    REQUIRE_REAL_CODEX(codex);
    test::TemporaryDirectory home;
    test::TemporaryDirectory folder;
    const test::FixedClock clock(Date(std::chrono::seconds(1'800'000'000)));
    auto runner = std::make_shared<CodexHomeRunner>(home.string());
    const DelegatedCodexAdapter adapter(*codex, home.path(), runner, CodexExecutableResolver({}, Strings{}), clock);
    const std::vector<Strings> vectors = {
        adapter.execCommand("help", folder.path()),
        adapter.execCommand("-v", folder.path(), std::string("gpt-test")),
        adapter.execCommand("help", folder.path(), std::nullopt, SandboxMode::workspaceWrite),
        adapter.execCommand("review", folder.path(), std::string("gpt-test"), SandboxMode::readOnly),
        adapter.resumeCommand(std::nullopt, "review", folder.path()),
        adapter.resumeCommand(std::string("019a-session"), "go on", folder.path()),
        adapter.cloudCommand("env-1", "-x", 2),
    };
    ProcessRunOptions options;
    options.timeoutSeconds = 60;
    for (const auto& vector : vectors) {
        const auto result =
            runner->run(vector.front(), Strings(vector.begin() + 1, vector.end()), std::nullopt, options);
        const auto output = result.stdout + result.stderr;
        EXPECT_EQ(output.find("unexpected argument"), std::string::npos) << output;
        EXPECT_EQ(output.find("Usage:"), std::string::npos) << output;
        EXPECT_FALSE(result.timedOut);
    }
}

}  // namespace
}  // namespace tolvarine
