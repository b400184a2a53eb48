// The capability manifest built against tests/support/fake-codex-cli, run as a real child process.
#include "FixedClock.hpp"
#include "codex/DelegatedCodexAdapter.hpp"

#include "FakeCodexCli.hpp"
#include "ProcessWatch.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stop_token>
#include <system_error>
#include <thread>

namespace tolvarine {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using test::FakeCodexCli;

// Both notes are compared for exact equality with the manifest's unavailable list, so a wording
// change in the adapter has to be repeated here.
const std::string hooksMissing = "User-level hooks file not present; inline config or plugin hooks may still exist.";
const std::string automationsMissing = "Codex automations directory not detected.";

/// Counts the runs it passes on to a real process runner.
struct CountingRunner final : ProcessRunning {
    ProcessRunner inner;
    // Atomic because the probes of one build overlap, so run() can be entered from several threads
    // at once.
    std::atomic<int> runs = 0;

    using ProcessRunning::run;
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        // Counted before the launch, so a run whose launch throws is still included. The
        // unlaunchable program test relies on this when it expects 4.
        ++runs;
        return inner.run(executable, arguments, workingDirectory, options, std::move(stop));
    }
};

// Each test gets its own empty home and project folder, a clock that does not move, and a runner
// it shares with the adapters so that it can read the count after they are gone.
struct ProbeFixture : ::testing::Test {
    test::TemporaryDirectory home;
    test::TemporaryDirectory project;
    test::FixedClock clock{Date(std::chrono::seconds(1'800'000'000))};
    std::shared_ptr<CountingRunner> runner = std::make_shared<CountingRunner>();

    // The resolver is given no variables and no known locations, so a Codex installed on the
    // machine cannot stand in for the program under test.
    DelegatedCodexAdapter adapter(const fs::path& program) const {
        return DelegatedCodexAdapter(program.string(), home.path(), runner, CodexExecutableResolver({}, Strings{}),
                                     clock);
    }
};

TEST_F(ProbeFixture, BuildsTheManifestFromConcurrentProbesSchemasHomeAndProject) {
    const FakeCodexCli codex("rendezvous");
    home.write("config.toml", "model = \"x\"\n");
    fs::create_directory(home.path() / "sessions");
    // Present in the home but expected to stay out of localStateSurfaces, which must list just
    // config.toml and sessions.
    home.write("auth.json", "{}");
    project.write("package.json", "{}");
    // Neither .build nor the folder below it exists yet, so both levels have to be created during
    // the build.
    const auto schemas = project.path() / ".build/tolvarine-codex-schemas";

    const auto manifest = adapter(codex.program).buildManifest(project.path(), schemas, {});

    EXPECT_EQ(manifest.generatedAt, clock.now());
    EXPECT_EQ(manifest.codexPath, codex.program.string());
    // The fake answers only when the three probes overlap.
    EXPECT_EQ(manifest.codexVersion, "codex-cli 0.171.0-fake");
    EXPECT_TRUE(manifest.appServerAvailable);
    EXPECT_TRUE(manifest.appServerSchemaGenerated);
    EXPECT_TRUE(fs::exists(schemas / "RequestId.ts"));
    EXPECT_TRUE(fs::exists(schemas / "RequestId.json"));

    // The same source is expected on each feature. Its time comes from the fixed clock, which is
    // what makes an exact comparison possible.
    CapabilitySource source;
    source.label = "codex features list";
    source.command = codex.program.string() + " features list";
    source.collectedAt = clock.now();
    source.trustTier = TrustTier::gitDiffOrRuntime;
    // Order and duplicates matter: "apps" is listed twice, once enabled and once not, and both
    // entries must survive in place. A maturity of two words, "under development", stays one
    // value.
    const std::vector<CapabilityFeature> features{
        {"apps", "stable", true, source},
        {"plugins", "under development", false, source},
        {"legacy_notify", "removed", false, source},
        {"apps", "stable", false, source},
        {"shell_tool", "experimental", true, source},
    };
    EXPECT_EQ(manifest.features, features);

    EXPECT_EQ(manifest.localStateSurfaces, (Strings{"config.toml", "sessions"}));
    // Skills, plugins and other surfaces are absent from this home too, yet only hooks and
    // automations earn a note.
    EXPECT_EQ(manifest.unavailable, (Strings{hooksMissing, automationsMissing}));
    EXPECT_EQ(manifest.harness.projectVerificationCommands, (Strings{"npm test", "npm run check"}));
    EXPECT_FALSE(manifest.harness.skillPath);

    const auto calls = codex.calls();
    // Version, feature list and app-server help make three calls, and the two schema commands make
    // five.
    EXPECT_EQ(calls.size(), 5u);
    // The two schema commands run one after the other, TypeScript first.
    const auto typeScript = std::find(calls.begin(), calls.end(), "app-server generate-ts --out " + schemas.string());
    EXPECT_NE(typeScript, calls.end());
    EXPECT_LT(typeScript,
              std::find(calls.begin(), calls.end(), "app-server generate-json-schema --out " + schemas.string()));
}

// Each mode given to the fake spoils one probe: the features come back empty, the app server
// counts as unavailable, and the schemas count as not generated. A version printed on standard
// error is still accepted.
TEST_F(ProbeFixture, FailedProbesDegradeOnlyTheirOwnFields) {
    const FakeCodexCli codex("version-on-stderr features-fail no-schema-help generate-ts-fails");
    for (const char* name : {"config.toml", "skills", "plugins", "automations", "memories", "sessions", "browser",
                             "computer-use", "hooks.json"}) {
        // A name without a dot becomes a folder holding an empty file, so "skills" is written as
        // "skills/x", while "hooks.json" is written as a plain file.
        home.write(std::string(name) + (std::string_view(name).find('.') == std::string_view::npos ? "/x" : ""), "");
    }
    const auto schemas = project.path() / "schemas";

    const auto manifest = adapter(codex.program).buildManifest(project.path(), schemas, {});

    EXPECT_EQ(manifest.codexVersion, "codex-cli 0.171.0-fake");
    EXPECT_TRUE(manifest.features.empty());
    EXPECT_FALSE(manifest.appServerAvailable);
    EXPECT_FALSE(manifest.appServerSchemaGenerated);
    // The JSON schema command still ran after the TypeScript one failed.
    EXPECT_TRUE(fs::exists(schemas / "RequestId.json"));
    EXPECT_EQ(manifest.localStateSurfaces, (Strings{"config.toml", "skills", "plugins", "automations", "memories",
                                                    "sessions", "browser", "computer-use", "hooks.json"}));
    // With hooks.json and automations present neither note appears. The failed probes add no notes
    // of their own.
    EXPECT_TRUE(manifest.unavailable.empty());
}

TEST_F(ProbeFixture, SchemasAreGeneratedOnlyIntoAFolderThatCanBeMade) {
    const FakeCodexCli codex("version-after-unterminated-output");
    // Without a schema folder the schema commands are skipped and the flag stays false, while the
    // three probes run as usual.
    const auto withoutFolder = adapter(codex.program).buildManifest(project.path(), std::nullopt, {});
    EXPECT_FALSE(withoutFolder.appServerSchemaGenerated);
    // Unterminated standard output does not run into the version line on standard error.
    EXPECT_EQ(withoutFolder.codexVersion, "codex-cli 0.171.0-fake");

    // A regular file cannot have children, so creating blocker/schemas fails whatever the
    // permissions of the user running the tests.
    const auto blocker = project.write("file", "");
    const auto blocked = adapter(codex.program).buildManifest(project.path(), blocker / "schemas", {});
    EXPECT_FALSE(blocked.appServerSchemaGenerated);
    EXPECT_TRUE(blocked.appServerAvailable);

    auto calls = codex.calls();
    // Overlapping probes reach the log in no fixed order, so it is sorted before comparing. Two
    // builds with three probes each give every probe line twice.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (Strings{"--version", "--version", "app-server --help", "app-server --help", "features list",
                              "features list"}))
        << "no generate-ts or generate-json-schema run";
    // Called directly, schema generation lets the folder error out, whereas buildManifest above
    // turned the same error into a false flag.
    EXPECT_THROW(adapter(codex.program).generateProtocolSchemas(blocker / "schemas"), fs::filesystem_error);
}

TEST_F(ProbeFixture, AMissingProgramIsRefusedBeforeAnythingRunsAndALaunchFailureEndsTheBuild) {
    const auto notExecutable = project.write("codex", "#!/bin/sh\n");
    // Three ways to fail the check: a file without the execute bit, a directory, and a path that
    // does not exist.
    for (const auto& path : {notExecutable, project.path(), project.path() / "missing"}) {
        try {
            adapter(path).buildManifest(project.path(), project.path() / "schemas", {});
            ADD_FAILURE() << "no error for " << path;
        } catch (const TolvarineError& error) {
            EXPECT_EQ(error, TolvarineError::missingCodexBinary(path.string()));
            EXPECT_EQ(error.description(), "Codex binary was not found at " + path.string() + ".");
        }
    }
    EXPECT_EQ(runner->runs, 0);
    // The program check comes before the schema folder is created, so a refused build leaves
    // nothing behind in the project.
    EXPECT_FALSE(fs::exists(project.path() / "schemas"));

    // Executable, but its interpreter is missing: every launch fails.
    const auto unlaunchable = project.write("bin/codex", "#!/nonexistent/interpreter\n");
    // With the execute bit set the file passes the program check, which moves the failure to the
    // launch itself.
    fs::permissions(unlaunchable, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_THROW(adapter(unlaunchable).buildManifest(project.path(), project.path() / "schemas", {}),
                 std::system_error);
    // Schema generation tried too (and failed quietly at its first command) alongside the three probes.
    EXPECT_EQ(runner->runs, 4);
}

TEST_F(ProbeFixture, AStopEndsEveryRunningProbeAndTheBuildIsCancelled) {
    const FakeCodexCli codex("probes-hang");
    const auto schemas = project.path() / "schemas";
    std::stop_source stop;
    // The version, feature and help probes and the first schema command all hang until they are ended.
    std::vector<pid_t> pids;
    // Requests the stop only after readPids has returned, so that the build is interrupted with
    // its processes already started. The main thread is blocked in buildManifest meanwhile.
    std::jthread stopper([&] {
        pids = test::readPids(codex.pids, 4);
        stop.request_stop();
    });
    try {
        adapter(codex.program).buildManifest(project.path(), schemas, stop.get_token());
        ADD_FAILURE() << "a stopped build gave a manifest";
    } catch (const AgentProbeCancelled& cancelled) {
        EXPECT_STREQ(cancelled.what(), "The Codex capability probe was cancelled.");
    }
    // The thread writes pids, so it must be joined before they are read. Leaving the join to the
    // destructor would come too late, at the end of the test.
    stopper.join();
    ASSERT_EQ(pids.size(), 4u);
    // Cancelling has to end the child processes as well, not merely abandon the wait for them.
    EXPECT_TRUE(test::waitUntilNoneRuns(pids));
    auto calls = codex.calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (Strings{"--version", "app-server --help", "app-server generate-ts --out " + schemas.string(),
                              "features list"}))
        << "no schema command after the stop";

    // Stopped before it began: nothing runs, not even the check of the program.
    EXPECT_THROW(adapter(project.path() / "missing").buildManifest(project.path(), schemas, stop.get_token()),
                 AgentProbeCancelled);
    // Still the 4 runs of the first build: the second was cancelled before it could launch a
    // program or report the missing one.
    EXPECT_EQ(runner->runs, 4);
}

}  // namespace
}  // namespace tolvarine
