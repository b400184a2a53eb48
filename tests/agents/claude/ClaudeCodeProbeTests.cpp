// The installation probe against small shell scripts acting as "claude", run as real child processes,
// and the reader of a print-mode reply.
#include "claude/ClaudeCodeAdapter.hpp"

#include "FixedClock.hpp"
#include "ProcessWatch.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/StubProcessRunner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

namespace tolvarine {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Auth = ClaudeCodeAuthenticationStatus;

// Fixed so that whole manifests can be compared by equality; it encodes as 2027-01-15T08:00:00Z.
const Date probeTime = Date(std::chrono::seconds(1'800'000'000));

/// Records every run and passes it to a real process runner, or throws as a program that cannot start.
struct RecordingRunner final : ProcessRunning {
    struct Call {
        Strings arguments;
        std::optional<std::string> workingDirectory;
        ProcessRunOptions options;
    };
    ProcessRunner inner;
    bool failToStart = false;
    // Guards calls, since run() may be entered from more than one thread.
    std::mutex mutex;
    std::vector<Call> calls;

    using ProcessRunning::run;
    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        {
            // The call is recorded before anything can fail, so attempts that never start are
            // counted too. The lock ends with this block and is not held while the child runs,
            // which may take long.
            std::lock_guard lock(mutex);
            calls.push_back({arguments, workingDirectory, options});
        }
        if (failToStart) throw std::system_error(std::make_error_code(std::errc::executable_format_error));
        return inner.run(executable, arguments, workingDirectory, options, std::move(stop));
    }
};

/// A "claude" whose answers to the three probes are shell commands.
struct FakeClaudeInstall {
    // The defaults describe a working, signed-in installation, so a test replaces just the answers
    // it is about.
    std::string version = "echo 2.1.0";
    // The text names the three options behind the manifest's print, resume and permission-mode
    // flags.
    std::string help = "echo 'Usage: claude --print --resume --permission-mode'";
    std::string status = "echo '{\"loggedIn\":true}'";
};

struct ClaudeCodeProbes : ::testing::Test {
    test::TemporaryDirectory folder;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();

    // Each answer is pasted unquoted into a branch chosen by the first argument, so it must be
    // valid shell without a closing ";;". A branch's exit status becomes the script's, which lets
    // "; exit 1" fail one probe alone. A second call replaces the script at the same path.
    fs::path install(const FakeClaudeInstall& fake) const {
        return folder.writeExecutable("bin/claude", "#!/bin/sh\ncase \"$1\" in\n--version) " + fake.version +
                                                        ";;\n--help) " + fake.help + ";;\nauth) " + fake.status +
                                                        ";;\nesac\n");
    }

    // Passing no runner selects the recording one. The fixed clock supplies generatedAt, which
    // makes the manifest predictable.
    ClaudeCodeManifest probe(const fs::path& program, std::shared_ptr<ProcessRunning> with = nullptr,
                             std::stop_token stop = {}) const {
        const ClaudeCodeAdapter adapter(program.string(), with ? with : runner,
                                        ClaudeCodeExecutableResolver({}, Strings{}),
                                        std::make_shared<test::FixedClock>(probeTime));
        return adapter.buildManifest(std::move(stop));
    }
};

TEST_F(ClaudeCodeProbes, ReadsVersionHelpAndSignInOneAfterTheOther) {
    // Blank lines ahead of the version are skipped, and the first line with text is kept with its
    // surrounding spaces. The help answer is split over standard output and standard error, so
    // both must be searched for all three flags to be true.
    const auto program = install({"printf '\\r\\n\\342\\200\\250  \\n  2.1.0 (Claude Code)  \\n'",
                                  "echo '  -p, --print'; echo '--resume --permission-mode <mode>' >&2",
                                  "echo '{\"loggedIn\":true,\"authMethod\":\"claude.ai\"}'"});
    const auto manifest = probe(program);
    EXPECT_EQ(manifest, (ClaudeCodeManifest{probeTime, program.string(), "  2.1.0 (Claude Code)  ", Auth::authenticated,
                                            true, true, true}));
    EXPECT_TRUE(manifest.isAvailable());

    // Stops the test on a wrong count, because the loop below indexes calls by position.
    ASSERT_EQ(runner->calls.size(), 3u);
    // Each row pairs a probe's arguments with its output limit. The order matters: version, help,
    // then sign-in.
    const std::vector<std::pair<Strings, std::int64_t>> expected = {
        {{"--version"}, 2'000}, {{"--help"}, 24'000}, {{"auth", "status", "--json"}, 4'000}};
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto& call = runner->calls[index];
        EXPECT_EQ(call.arguments, expected[index].first);
        EXPECT_EQ(call.options.outputLimit, expected[index].second);
        EXPECT_EQ(call.options.timeoutSeconds, 10.0);
        EXPECT_FALSE(call.options.standardInput);
        EXPECT_FALSE(call.workingDirectory);
    }
}

TEST_F(ClaudeCodeProbes, FoldsEachProbesFailureIntoTheManifest) {
    struct Case {
        std::string name;
        FakeClaudeInstall fake;
        std::optional<std::string> version;
        bool print, resume, permissionModes;
        Auth status;
    };
    // A failed probe loses its answer whatever it printed: no version, no help flags, or
    // unauthenticated. Status output that cannot be read gives unknown instead, as does a loggedIn
    // that is missing, null or the string "true". "--PRINT" does not count as "--print", since
    // case matters. The padded status holds 5000 digits, over the 4,000 limit, so the JSON is cut
    // off and unreadable. 1e400 does not fit a double, yet the flag beside it is still read.
    const std::vector<Case> cases = {
        {"version on standard error, joined without a break",
         {"printf 2.1; printf .0 >&2", FakeClaudeInstall{}.help, "echo '{\"loggedIn\":false}'"},
         "2.1.0",
         true,
         true,
         true,
         Auth::unauthenticated},
        {"a failed version probe and print mode on standard error only",
         {"echo 2.1.0; exit 1", "echo --print >&2", "echo '{}'"},
         std::nullopt,
         true,
         false,
         false,
         Auth::unknown},
        {"a failed help probe",
         {"echo 2.1.0", FakeClaudeInstall{}.help + "; exit 2", "echo '{\"loggedIn\":null}'"},
         "2.1.0",
         false,
         false,
         false,
         Auth::unknown},
        {"blank version output",
         {"printf '  \\n\\n'", "echo '--PRINT'", "echo '{\"loggedIn\":\"true\"}'"},
         std::nullopt,
         false,
         false,
         false,
         Auth::unknown},
        {"status output that is not JSON",
         {"echo 2.1.0", FakeClaudeInstall{}.help, "echo 'Logged in as dev'"},
         "2.1.0",
         true,
         true,
         true,
         Auth::unknown},
        {"a status probe that fails",
         {"echo 2.1.0", FakeClaudeInstall{}.help, "echo '{\"loggedIn\":true}'; exit 1"},
         "2.1.0",
         true,
         true,
         true,
         Auth::unauthenticated},
        {"status output cut at its limit",
         {"echo 2.1.0", FakeClaudeInstall{}.help, "printf '{\"loggedIn\":true,\"pad\":\"%05000d\"}' 0"},
         "2.1.0",
         true,
         true,
         true,
         Auth::unknown},
        {"a secret-shaped version line",
         {"echo '2.1.0 token=abcd1234efgh'", FakeClaudeInstall{}.help, FakeClaudeInstall{}.status},
         "2.1.0 [REDACTED]",
         true,
         true,
         true,
         Auth::authenticated},
        {"a number beyond the double range beside the flag",
         {"echo 2.1.0", FakeClaudeInstall{}.help, "echo '{\"loggedIn\":true,\"quota\":1e400}'"},
         "2.1.0",
         true,
         true,
         true,
         Auth::authenticated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is replaced for every row and probed at once, so no row sees the answers of
        // another.
        const auto manifest = probe(install(c.fake));
        EXPECT_EQ(manifest.version, c.version);
        EXPECT_EQ(manifest.printModeAvailable, c.print);
        EXPECT_EQ(manifest.resumeAvailable, c.resume);
        EXPECT_EQ(manifest.permissionModesAvailable, c.permissionModes);
        EXPECT_EQ(manifest.authenticationStatus, c.status);
        // Availability needs a version and print mode. Sign-in plays no role: an unauthenticated
        // installation still counts as available.
        EXPECT_EQ(manifest.isAvailable(), c.version && c.print);
    }
}

TEST_F(ClaudeCodeProbes, AProgramThatCannotRunIsUnavailableWithoutAnyProbe) {
    const auto notExecutable = folder.write("plain/claude", "#!/bin/sh\necho 2.1.0\n");
    // A missing file, a file without execute permission and a folder are told apart from a program
    // that starts and fails: the status is unavailable, not unknown, and the path is still
    // reported.
    for (const auto& path : {folder.path() / "missing/claude", notExecutable, folder.path()}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(probe(path),
                  (ClaudeCodeManifest{probeTime, path.string(), std::nullopt, Auth::unavailable, false, false, false}));
    }
    EXPECT_TRUE(runner->calls.empty());
}

TEST_F(ClaudeCodeProbes, ProbesThatFailToStartOrTimeOutTellNothing) {
    const auto program = install({});
    // The recording runner now throws on each run. The probe must absorb the exception and return
    // a manifest with an unknown sign-in.
    runner->failToStart = true;
    EXPECT_EQ(probe(program),
              (ClaudeCodeManifest{probeTime, program.string(), std::nullopt, Auth::unknown, false, false, false}));
    // One probe failing to start does not stop the next two from being tried.
    EXPECT_EQ(runner->calls.size(), 3u);

    // Canned results: a probe that hangs is ended by its time-out, whatever it printed.
    const auto line = [&](const std::string& arguments) { return program.string() + " " + arguments; };
    ProcessResult timedOut;
    // The output holds all that a good reply would, so the time-out flag alone must make the probe
    // discard it.
    timedOut.stdout = "2.1.0 --print --resume --permission-mode {\"loggedIn\":true}";
    timedOut.timedOut = true;
    const auto stub = std::make_shared<StubProcessRunner>(std::map<std::string, ProcessResult>{
        {line("--version"), timedOut}, {line("--help"), timedOut}, {line("auth status --json"), timedOut}});
    // A sign-in probe that timed out reads as unauthenticated, like one that exits with an error,
    // while one that never started reads as unknown.
    EXPECT_EQ(probe(program, stub), (ClaudeCodeManifest{probeTime, program.string(), std::nullopt,
                                                        Auth::unauthenticated, false, false, false}));
}

TEST_F(ClaudeCodeProbes, AStopEndsTheRunningProbeStartsNoOtherAndIsCancelled) {
    const auto pidFile = folder.path() / "pids";
    FakeClaudeInstall fake;
    // The shell writes its process id before it sleeps, which tells the stopping thread that the
    // help probe is running.
    fake.help = "echo $$ >>'" + pidFile.string() + "'; sleep 600";
    const auto program = install(fake);
    // The stop source and pids are declared before the thread that uses them, so they outlive it
    // if the test leaves early: a jthread joins when it is destroyed.
    std::stop_source stop;
    std::vector<pid_t> pids;
    std::jthread stopper([&] {
        pids = test::readPids(pidFile, 1);
        stop.request_stop();
    });
    try {
        probe(program, nullptr, stop.get_token());
        ADD_FAILURE() << "a stopped probe gave a manifest";
    } catch (const AgentProbeCancelled& cancelled) {
        EXPECT_STREQ(cancelled.what(), "The Claude Code capability probe was cancelled.");
    }
    // The thread fills pids, so it must have ended before the list is read here.
    stopper.join();
    ASSERT_EQ(pids.size(), 1u);
    // The exception alone would not show that the child was ended; this waits until its process is
    // gone.
    EXPECT_TRUE(test::waitUntilNoneRuns(pids));
    ASSERT_EQ(runner->calls.size(), 2u) << "the sign-in probe never started";
    EXPECT_EQ(runner->calls[1].arguments, Strings{"--help"});

    // Stopped before it began: nothing runs, whatever the program path is.
    EXPECT_THROW(probe(folder.path() / "missing/claude", nullptr, stop.get_token()), AgentProbeCancelled);
    EXPECT_EQ(runner->calls.size(), 2u);
}

TEST(ClaudeCodeManifestTests, EncodesEveryFieldAndLeavesAnAbsentVersionOut) {
    ClaudeCodeManifest manifest{probeTime, "/usr/bin/claude", std::nullopt, Auth::unknown, true, false, true};
    const auto encoded = json::encode(manifest);
    // The comparison is made on text, so it pins the order of the keys, and the absent version has
    // no key at all, not even a null.
    EXPECT_EQ(json::dump(encoded),
              "{\"generatedAt\":\"2027-01-15T08:00:00Z\",\"claudePath\":\"/usr/bin/claude\",\"authenticationStatus\":"
              "\"unknown\",\"printModeAvailable\":true,\"resumeAvailable\":false,\"permissionModesAvailable\":true}");
    EXPECT_EQ(json::decode<ClaudeCodeManifest>(encoded), manifest);
    // The second round trip covers the version once it is present.
    manifest.version = "2.1.0";
    EXPECT_EQ(json::decode<ClaudeCodeManifest>(json::encode(manifest)), manifest);
}

TEST(ClaudeCodePrintResponseTests, ReadsTheReplyOrNothing) {
    // Unknown keys such as usage and num_turns are ignored, the trailing line break is accepted,
    // and the session id is taken as given even though it is no UUID.
    const auto full = ClaudeCodeAdapter::parsePrintResponse(
        R"({"type":"result","is_error":false,"result":"Done.","session_id":"not-a-uuid","total_cost_usd":0.25,)"
        R"("usage":{"input_tokens":3},"num_turns":2})"
        "\n");
    EXPECT_EQ(full, (ClaudeCodePrintResponse{"result", std::nullopt, false, "Done.", "not-a-uuid", 0.25}));
    // A null field and a cost too large for a double read as absent without spoiling the other
    // fields.
    EXPECT_EQ(
        ClaudeCodeAdapter::parsePrintResponse(R"({"type":null,"subtype":"success","total_cost_usd":1e400})"),
        (ClaudeCodePrintResponse{std::nullopt, "success", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    // An empty object is a valid reply with every field absent, which differs from the nullopt
    // given for unreadable text.
    EXPECT_EQ(ClaudeCodeAdapter::parsePrintResponse("{}"), ClaudeCodePrintResponse{});
    // Secrets are masked while the reply is parsed, so callers receive the redacted text.
    EXPECT_EQ(ClaudeCodeAdapter::parsePrintResponse(
                  R"({"result":"export OPENAI_API_KEY=sk-abcdefghijklmnopqrstuvwxyz012345"})")
                  ->result,
              "export OPENAI_[REDACTED]");
    // A known field of the wrong type rejects the whole reply, as do empty text, JSON that is not
    // an object and JSON that is cut short.
    for (const std::string text : {R"({"type":"result","is_error":"false"})", R"({"total_cost_usd":"0.25"})",
                                   R"({"result":["a"]})", "", "[]", "null", "Done.", R"({"type":"result")"}) {
        EXPECT_EQ(ClaudeCodeAdapter::parsePrintResponse(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tolvarine
