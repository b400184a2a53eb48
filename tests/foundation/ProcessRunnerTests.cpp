#include "foundation/ProcessRunner.hpp"

#include "ProcessWatch.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/ChildReaper.hpp"
#include "foundation/Crypto.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace tolvarine;

namespace {

const std::string shell = "/bin/sh";

// The pause between SIGTERM, SIGKILL and giving up: long enough for a machine busy with other builds to
// schedule the child between the steps, so that each test sees the step it means to end the child.
constexpr std::chrono::milliseconds patientGrace{1500};

ProcessResult runScript(const std::string& script, ProcessRunOptions options = {}) {
    ProcessRunner runner{patientGrace};
    return runner.run(shell, {"-c", script}, std::nullopt, options);
}

ProcessRunOptions withLimit(std::int64_t limit) {
    ProcessRunOptions options;
    options.outputLimit = limit;
    return options;
}

ProcessRunOptions withTimeout(double seconds) {
    ProcessRunOptions options;
    options.timeoutSeconds = seconds;
    return options;
}

ProcessRunOptions withInput(std::string input) {
    ProcessRunOptions options;
    options.standardInput = std::move(input);
    return options;
}

// Once the reaper holds nothing: a child's guard that stays on for what an earlier test's child left
// behind holds a descriptor until it ends.
std::size_t openDescriptorCount() {
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
    std::size_t count = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return 0;
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
    return count;
}

// True when the test process has no child left, neither running nor a zombie.
bool hasNoChildren() {
    int status = 0;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

std::string bytesPattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

}  // namespace

TEST(ProcessRunner, RunsTheExecutableWithItsArgumentsVerbatim) {
    ProcessRunner runner{patientGrace};
    const auto result =
        runner.run("/bin/printf", {"[%s]", "two words", "", "$HOME", "*", "'quoted'"}, std::nullopt, {});
    EXPECT_EQ(result.stdout, "[two words][][$HOME][*]['quoted']");
    EXPECT_EQ(result.stderr, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.command,
              (std::vector<std::string>{"/bin/printf", "[%s]", "two words", "", "$HOME", "*", "'quoted'"}));
}

TEST(ProcessRunner, ReportsExitStatusAndBothStreamsSeparately) {
    const auto result = runScript("printf out; printf err >&2; exit 3");
    EXPECT_EQ(result.stdout, "out");
    EXPECT_EQ(result.stderr, "err");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_FALSE(result.succeeded());
}

TEST(ProcessRunner, RunsInTheWorkingDirectoryAndResolvesARelativeExecutableAgainstTheApplication) {
    test::TemporaryDirectory folder;
    ProcessRunner runner{patientGrace};
    const auto inFolder = runner.run("/bin/pwd", {}, folder.string());
    EXPECT_EQ(inFolder.stdout, folder.string() + "\n");

    // "bin/sh" from "/" names /bin/sh, not <working directory>/bin/sh.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path("/");
    ProcessResult relative;
    EXPECT_NO_THROW(relative = runner.run("bin/sh", {"-c", "pwd"}, folder.string()));
    std::filesystem::current_path(previous);
    EXPECT_EQ(relative.stdout, folder.string() + "\n");
    EXPECT_EQ(relative.command.front(), "bin/sh");
}

TEST(ProcessRunner, AnEndBySignalIsReportedAsTheSignalNumber) {
    struct Case {
        const char* script;
        int expected;
    };
    for (const auto& [script, expected] :
         {Case{"kill -KILL $$", SIGKILL}, Case{"kill -USR1 $$", SIGUSR1}, Case{"kill -TERM $$", SIGTERM},
          Case{"ulimit -c 0; kill -SEGV $$", SIGSEGV}, Case{"exit 255", 255}}) {
        SCOPED_TRACE(script);
        const auto result = runScript(script);
        EXPECT_EQ(result.exitCode, expected);
        EXPECT_FALSE(result.timedOut);
    }
}

TEST(ProcessRunner, KeepsTheFirstBytesUpToTheCapPerStream) {
    struct Case {
        std::string script;
        std::int64_t limit;
        std::string stdout;
        std::string stderr;
    };
    const std::vector<Case> cases = {
        {"printf 0123456789; printf abc >&2", 10, "0123456789", "abc"},
        {"printf 01234567890; printf abcdefghijkl >&2", 10, "0123456789\n[output truncated]",
         "abcdefghij\n[output truncated]"},
        {"printf x", 0, "\n[output truncated]", ""},
        {"printf x; printf y >&2", -5, "\n[output truncated]", "\n[output truncated]"},
        {"true", 0, "", ""},
        // A two-byte character cut by the cap becomes a replacement character.
        {"printf '\\303\\251t\\303\\251'", 1, "\xEF\xBF\xBD\n[output truncated]", ""},
        {"printf '\\303\\251t\\303\\251'", 5, "\xC3\xA9t\xC3\xA9", ""},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.script + " limit " + std::to_string(item.limit));
        const auto result = runScript(item.script, withLimit(item.limit));
        EXPECT_EQ(result.stdout, item.stdout);
        EXPECT_EQ(result.stderr, item.stderr);
        EXPECT_EQ(result.exitCode, 0);
    }
}

TEST(ProcessRunner, ReadsOnPastTheCapSoATalkativeChildNeverStalls) {
    // 8 MB on each stream, far more than a pipe holds: the child only finishes if both are read on.
    const auto result =
        runScript("head -c 8000000 /dev/zero | tr '\\0' a & head -c 8000000 /dev/zero >&2; wait", withLimit(5));
    EXPECT_EQ(result.stdout, "aaaaa\n[output truncated]");
    EXPECT_EQ(result.stderr, std::string(5, '\0') + "\n[output truncated]");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(ProcessRunner, DecodesInvalidUtf8WithReplacementCharacters) {
    const auto result = runScript("printf 'a\\377b\\300\\200c'; printf '\\355\\240\\200' >&2");
    EXPECT_EQ(result.stdout,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD"
              "c");
    EXPECT_EQ(result.stderr, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(ProcessRunner, DeliversStandardInputUpToTheBoundExactly) {
    const auto input = bytesPattern(ProcessRunner::standardInputLimit);
    const auto count = runScript("wc -c", withInput(input));
    EXPECT_EQ(count.stdout, "256000\n");

    const auto digest = runScript("sha256sum", withInput(input));
    EXPECT_EQ(digest.stdout, sha256Hex(input) + "  -\n");
    EXPECT_TRUE(digest.succeeded());
}

TEST(ProcessRunner, RefusesStandardInputOverTheBoundBeforeStartingAnything) {
    test::TemporaryDirectory folder;
    const auto marker = folder.path() / "started";
    const auto descriptors = openDescriptorCount();
    ProcessRunner runner{patientGrace};
    try {
        runner.run(shell, {"-c", "touch '" + marker.string() + "'"}, std::nullopt,
                   withInput(std::string(ProcessRunner::standardInputLimit + 1, 'x')));
        FAIL() << "expected the input to be refused";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.kind(), TolvarineError::Kind::commandFailed);
        EXPECT_STREQ(error.what(), "Process standard input exceeds the 256 KiB limit.");
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(openDescriptorCount(), descriptors);

    // Checked before the launch: a missing program is not even looked at.
    EXPECT_THROW(runner.run("/nonexistent/program", {}, std::nullopt,
                            withInput(std::string(ProcessRunner::standardInputLimit + 1, 'x'))),
                 TolvarineError);
}

TEST(ProcessRunner, EmptyInputAndNoInputBothReadEndOfFile) {
    // `cat` would wait forever on an open input; the time-out is only a guard against that fault.
    const auto empty = runScript("cat; echo done", [] {
        auto options = withInput("");
        options.timeoutSeconds = 30;
        return options;
    }());
    EXPECT_EQ(empty.stdout, "done\n");
    EXPECT_FALSE(empty.timedOut);

    const auto none = runScript("cat; echo done", withTimeout(30));
    EXPECT_EQ(none.stdout, "done\n");
    EXPECT_FALSE(none.timedOut);
}

TEST(ProcessRunner, AChildThatNeverReadsItsInputNeitherKillsNorBlocksTheCaller) {
    const auto input = std::string(ProcessRunner::standardInputLimit, 'x');
    // Exits before reading anything: the write meets a broken pipe, which must not raise SIGPIPE.
    const auto early = runScript("exit 4", withInput(input));
    EXPECT_EQ(early.exitCode, 4);
    EXPECT_FALSE(early.timedOut);

    // Reads a little, then stops reading but keeps running: far more input than the pipe holds.
    const auto stalled = runScript("head -c 10 >/dev/null; sleep 0.3; echo finished", withInput(input));
    EXPECT_EQ(stalled.stdout, "finished\n");
    EXPECT_EQ(stalled.exitCode, 0);

    // Never reads and never ends: the time-out still fires although the input was not delivered.
    auto options = withInput(input);
    options.timeoutSeconds = 0.2;
    ProcessRunner runner{patientGrace};
    const auto stuck = runner.run("/bin/sleep", {"30"}, std::nullopt, options);
    EXPECT_TRUE(stuck.timedOut);
    EXPECT_EQ(stuck.exitCode, SIGTERM);

    // The calling thread's signal state is as it was: SIGPIPE neither blocked nor left pending.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ProcessRunner, PoliteStopAtTheDeadline) {
    ProcessRunner runner{patientGrace};
    const auto result = runner.run("/bin/sleep", {"30"}, std::nullopt, withTimeout(0.2));
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, SIGTERM);
    EXPECT_EQ(result.stdout, "");
    EXPECT_EQ(result.stderr, "");
    EXPECT_FALSE(result.succeeded());
}

TEST(ProcessRunner, AChildIgnoringSigtermIsKilledAndItsOpenStreamsForcedClosed) {
    // `exec` keeps the ignored SIGTERM: the child is sleep itself, which only SIGKILL ends.
    const auto result = runScript("trap '' TERM; echo started; printf 'half' >&2; exec sleep 30", withTimeout(0.3));
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, SIGKILL);
    EXPECT_EQ(result.stdout, "started\n\n[output drain forced closed]");
    EXPECT_EQ(result.stderr, "half\n[output drain forced closed]");
}

TEST(ProcessRunner, ForcedCloseFollowsTheTruncationMarker) {
    const auto result = runScript("trap '' TERM; printf 0123456789; exec sleep 30", [] {
        auto options = withTimeout(0.3);
        options.outputLimit = 4;
        return options;
    }());
    EXPECT_EQ(result.stdout, "0123\n[output truncated]\n[output drain forced closed]");
}

TEST(ProcessRunner, ZeroNegativeAndNaNTimeOutsStopTheChildAtOnce) {
    ProcessRunner runner{patientGrace};
    for (const double seconds : {0.0, -1.0, std::nan("")}) {
        SCOPED_TRACE(seconds);
        const auto result = runner.run("/bin/sleep", {"30"}, std::nullopt, withTimeout(seconds));
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.exitCode, SIGTERM);
    }
}

TEST(ProcessRunner, InfiniteOrUnrepresentableTimeOutsMeanNoTimeOut) {
    for (const double seconds :
         {std::numeric_limits<double>::infinity(), 1e300, 1e10, std::numeric_limits<double>::max()}) {
        SCOPED_TRACE(seconds);
        const auto result = runScript("sleep 0.05; echo done", withTimeout(seconds));
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.stdout, "done\n");
        EXPECT_TRUE(result.succeeded());
    }
}

TEST(ProcessRunner, AChildEndingWellAfterItsTimeOutFiredDoesNotSucceed) {
    // Exits 0 on SIGTERM, after stopping its own background helper.
    const auto result =
        runScript("trap 'kill $! 2>/dev/null; exit 0' TERM; sleep 30 >/dev/null 2>&1 & wait", withTimeout(0.2));
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.succeeded());
}

TEST(ProcessRunner, AGrandchildThatLeftTheGroupAndHoldsThePipesEndsTheRunAtTheForcedClose) {
    // setsid takes the grandchild out of the child's group, where ending the group cannot reach it. The
    // time-out comes well after the child was reaped, which leaves the grandchild out of what the stop ends.
    const auto result = runScript("setsid sleep 30 & echo $!; exit 7", withTimeout(3));
    const auto grandchild = std::stoi(result.stdout);
    kill(grandchild, SIGKILL);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, 7);  // The child itself exited long before; its status is kept.
    EXPECT_EQ(result.stdout, std::to_string(grandchild) + "\n\n[output drain forced closed]");
    EXPECT_EQ(result.stderr, "\n[output drain forced closed]");
}

// Ending a run ends its whole process group: what the command left running in the background, even
// a process that ignores SIGTERM, does not outlive the run.
TEST(ProcessRunner, ARunThatIsEndedLeavesNothingOfItsGroupRunning) {
    const auto sleeper = "(trap '' TERM; sleep 300) & echo $!; sleep 300 </dev/null >/dev/null 2>&1 & echo $!; ";
    struct Case {
        std::string tail;
        bool stop;
    };
    for (const auto& [tail, stop] : {Case{"exit 0", false}, Case{"trap '' TERM; sleep 300", false},
                                     Case{"trap 'exit 0' TERM; sleep 300 & wait", true}}) {
        SCOPED_TRACE(tail);
        std::stop_source source;
        std::thread stopper;
        if (stop) {
            stopper = std::thread([&source] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                source.request_stop();
            });
        }
        ProcessRunner runner{patientGrace};
        const auto result = runner.run(shell, {"-c", std::string(sleeper) + tail}, std::nullopt,
                                       withTimeout(stop ? 120 : 0.3), source.get_token());
        if (stopper.joinable()) stopper.join();
        std::vector<pid_t> pids;
        std::istringstream out(result.stdout);
        for (long pid = 0; out >> pid;) pids.push_back(static_cast<pid_t>(pid));
        ASSERT_EQ(pids.size(), 2u) << result.stdout;
        EXPECT_EQ(result.timedOut, !stop);
        EXPECT_EQ(result.cancelled, stop);
        EXPECT_FALSE(result.succeeded());
        EXPECT_TRUE(test::waitUntilNoneRuns(pids));
    }
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
    EXPECT_TRUE(hasNoChildren());
}

// A stop ends the run at once, not at its time-out: politely first, then by force.
TEST(ProcessRunner, AStoppedRunEndsItsChildAtOnceAndNeverSucceeds) {
    struct Case {
        const char* script;
        int exitCode;
        const char* stdout;
    };
    for (const auto& [script, exitCode, stdout] :
         {Case{"trap 'echo bye; exit 0' TERM; echo hi; sleep 300 & wait", 0, "hi\nbye\n"},
          Case{"trap '' TERM; echo hi; exec sleep 300", SIGKILL, "hi\n\n[output drain forced closed]"}}) {
        SCOPED_TRACE(script);
        std::stop_source source;
        std::thread stopper([&source] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            source.request_stop();
        });
        ProcessRunner runner{patientGrace};
        const auto result = runner.run(shell, {"-c", script}, std::nullopt, withTimeout(300), source.get_token());
        stopper.join();
        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, exitCode);
        EXPECT_EQ(result.stdout, stdout);
        EXPECT_FALSE(result.succeeded());
    }

    // Stopped before it started: nothing is started (a quick command could otherwise finish, or change
    // something, before the stop is seen), and the run still reads as stopped.
    std::stop_source early;
    early.request_stop();
    const test::TemporaryDirectory folder;
    const auto marker = folder.path() / "ran";
    const auto result = ProcessRunner().run("/usr/bin/touch", {marker.string()}, std::nullopt, {}, early.get_token());
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_FALSE(result.succeeded());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The child exited, but a background process it started (in its group, or in a session of its own) still
// writes to the inherited output: the run waits for the pipe to close and keeps what was written, also
// when the run has a time-out that has not come.
TEST(ProcessRunner, OutputWrittenAfterTheChildExitedIsCollectedUntilThePipeCloses) {
    struct Case {
        const char* script;
        std::optional<double> timeout;
        const char* stdout;
        const char* stderr;
    };
    for (const auto& [script, timeout, stdout, stderr] : {
             Case{"(sleep 0.3; echo late >&2) & echo early; exit 4", std::nullopt, "early\n", "late\n"},
             Case{"(sleep 0.3; echo late >&2) & echo early; exit 4", 30.0, "early\n", "late\n"},
             Case{"setsid sh -c 'sleep 0.3; echo late >&2' & echo early; exit 4", 30.0, "early\n", "late\n"},
             Case{"(sleep 0.3; echo late) & printf early >&2; exit 4", std::nullopt, "late\n", "early"},
         }) {
        SCOPED_TRACE(script);
        ProcessRunOptions options;
        options.timeoutSeconds = timeout;
        const auto result = runScript(script, options);
        EXPECT_EQ(result.stdout, stdout);
        EXPECT_EQ(result.stderr, stderr);
        EXPECT_EQ(result.exitCode, 4);
        EXPECT_FALSE(result.timedOut);
    }
}

// An application that ignores SIGCHLD has its children reaped by the system, so it cannot wait for
// them: the run still ends when the child does, not at its time-out, with the child's status, which the
// child's guard waits for. The test bounds the run itself, so a fault fails it instead of hanging it.
TEST(ProcessRunner, AChildThatCannotBeWaitedForEndsTheRunWhenItEnds) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGCHLD, &ignore, &previous);
    std::stop_source bound;
    auto run = std::async(std::launch::async, [&bound] {
        return ProcessRunner().run(shell, {"-c", "echo hi; exit 3"}, std::nullopt, withTimeout(120), bound.get_token());
    });
    if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not end when its child did";
        bound.request_stop();
    }
    const auto result = run.get();
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_FALSE(result.timedOut);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.stdout, "hi\n");
}

TEST(ProcessRunner, LaunchFailuresThrowWithTheSystemsErrorText) {
    test::TemporaryDirectory folder;
    const auto notExecutable = folder.write("script.sh", "#!/bin/sh\necho hi\n");
    const auto noInterpreter = folder.write("bare", "echo hi\n");
    chmod(noInterpreter.c_str(), 0755);
    const auto descriptors = openDescriptorCount();

    struct Case {
        std::string executable;
        std::optional<std::string> workingDirectory;
        std::errc error;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"/nonexistent/program", std::nullopt, std::errc::no_such_file_or_directory,
         "Could not launch /nonexistent/program: No such file or directory"},
        {notExecutable.string(), std::nullopt, std::errc::permission_denied,
         "Could not launch " + notExecutable.string() + ": Permission denied"},
        {noInterpreter.string(), std::nullopt, std::errc::executable_format_error,
         "Could not launch " + noInterpreter.string() + ": Exec format error"},
        {"/bin/true", folder.string() + "/missing", std::errc::no_such_file_or_directory,
         "Could not launch /bin/true in " + folder.string() + "/missing: No such file or directory"},
        {"", std::nullopt, std::errc::no_such_file_or_directory, "Could not launch : No such file or directory"},
    };
    ProcessRunner runner{patientGrace};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.executable);
        try {
            runner.run(item.executable, {}, item.workingDirectory, withTimeout(5));
            ADD_FAILURE() << "expected a launch failure";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(item.error));
            EXPECT_EQ(std::string(error.what()), item.text);
        }
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_TRUE(hasNoChildren());
}

TEST(ProcessRunner, LeavesNoZombieAndNoDescriptorBehind) {
    ChildReaper::shared();  // Holds a descriptor of its own for the application's lifetime.
    const auto descriptors = openDescriptorCount();
    ProcessRunner runner{patientGrace};
    runner.run("/bin/true", {});
    runScript("echo out; echo err >&2; exit 1");
    runScript("cat >/dev/null", withInput("some input"));
    runScript("exit 0", withInput(std::string(100'000, 'x')));
    runner.run("/bin/sleep", {"30"}, std::nullopt, withTimeout(0));
    runScript("trap '' TERM; exec sleep 30", withTimeout(0));
    EXPECT_THROW(runner.run("/nonexistent/program", {}), std::system_error);
    EXPECT_TRUE(ChildReaper::shared().waitUntilIdle(std::chrono::seconds(20)));
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_TRUE(hasNoChildren());
}

TEST(ProcessRunner, TheChildGetsOnlyItsThreeStreams) {
    // Opened without close-on-exec, as careless code elsewhere in the application might.
    const int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    const auto fd = std::to_string(stray);
    const auto result = runScript("if [ -e /proc/$$/fd/" + fd + " ]; then echo leaked; else echo clean; fi");
    close(stray);
    EXPECT_EQ(result.stdout, "clean\n");
}

TEST(ProcessRunner, TheChildStartsWithAFreshSignalState) {
    // The caller's thread blocks SIGTERM and the application ignores SIGPIPE; neither reaches the child.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGPIPE, &ignore, &previous);
    sigset_t term, oldMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &oldMask);

    ProcessRunner runner{patientGrace};
    const auto stopped = runner.run("/bin/sleep", {"30"}, std::nullopt, withTimeout(0.1));
    const auto piped = runScript("kill -PIPE $$");

    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(stopped.exitCode, SIGTERM);
    EXPECT_EQ(piped.exitCode, SIGPIPE);
}

// A NUL would cut the argument short at the system boundary: refused, and nothing is started.
TEST(ProcessRunner, RefusesAnArgumentHoldingANulByte) {
    test::TemporaryDirectory directory;
    const auto marker = directory.path() / "ran";
    ProcessRunner runner{patientGrace};
    const std::string script = "touch '" + marker.string() + "'";
    try {
        runner.run(shell, {"-c", script, std::string("a\0b", 3)});
        ADD_FAILURE() << "expected the launch to be refused";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("argument 3 holds a NUL byte"), std::string::npos) << error.what();
    }
    EXPECT_THROW(runner.run(std::string("/bin/sh\0x", 9), {"-c", script}), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The cloud sync secret stays with the workbench; the keys agents need still reach them.
TEST(ProcessRunner, TheChildNeverSeesTheWorkbenchSecret) {
    ::setenv("TOLVARINE_PROJECT_SECRET", "sync-secret-canary", 1);
    ::setenv("TOLVARINE_PROJECT_SECRETS_NOTE", "kept", 1);
    ::setenv("OPENAI_API_KEY", "provider-key", 1);
    const auto result = runScript("env");
    ::unsetenv("TOLVARINE_PROJECT_SECRET");
    ::unsetenv("TOLVARINE_PROJECT_SECRETS_NOTE");
    ::unsetenv("OPENAI_API_KEY");
    EXPECT_EQ(result.stdout.find("sync-secret-canary"), std::string::npos);
    EXPECT_NE(result.stdout.find("TOLVARINE_PROJECT_SECRETS_NOTE=kept"), std::string::npos);
    EXPECT_NE(result.stdout.find("OPENAI_API_KEY=provider-key"), std::string::npos);
}

TEST(ProcessRunner, ConcurrentRunsShareNothing) {
    std::vector<std::future<ProcessResult>> runs;
    for (int i = 0; i < 8; ++i) {
        runs.push_back(std::async(std::launch::async, [i] {
            auto options = withInput(std::string(50'000 + i, 'x'));
            options.timeoutSeconds = i % 2 == 0 ? std::optional<double>(30) : std::nullopt;
            return runScript("wc -c; printf " + std::to_string(i) + " >&2; exit " + std::to_string(i), options);
        }));
    }
    for (int i = 0; i < 8; ++i) {
        const auto result = runs[static_cast<std::size_t>(i)].get();
        EXPECT_EQ(result.stdout, std::to_string(50'000 + i) + "\n");
        EXPECT_EQ(result.stderr, std::to_string(i));
        EXPECT_EQ(result.exitCode, i);
    }
}

TEST(ProcessRunner, DefaultOptionsKeep24000BytesWithoutTimeOutOrInput) {
    EXPECT_EQ(ProcessRunOptions{}.outputLimit, 24'000);
    ProcessRunner runner{patientGrace};
    ProcessRunning& running = runner;
    const auto result = running.run(shell, {"-c", "head -c 24001 /dev/zero | tr '\\0' z; cat"});
    EXPECT_EQ(result.stdout, std::string(24'000, 'z') + "\n[output truncated]");
    EXPECT_TRUE(result.succeeded());
}
