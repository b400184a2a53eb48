// The one rule that turns a process result into command evidence: which output it keeps, how it marks a
// time-out or a stop, where it cuts, what it redacts, and that an interrupted command never reads as a pass.
#include "KillMarkers.hpp"
#include "workflow/CommandEvidence.hpp"

#include "foundation/ProcessRunner.hpp"
#include "foundation/Text.hpp"
#include "workflow/PromptMask.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace tolvarine;

namespace {

const Date ranAt = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9};

ProcessResult result(std::string out, std::string err, std::int32_t exitCode = 0, bool timedOut = false,
                     bool cancelled = false) {
    return ProcessResult{
        {"/usr/bin/env", "node", "scripts/check.mjs"}, std::move(out), std::move(err), exitCode, timedOut, cancelled};
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

}  // namespace

TEST(CommandEvidence, SummaryKeepsTheOutputStreamsThatAreNotBlank) {
    const struct {
        const char* name;
        ProcessResult from;
        std::string summary;
    } cases[] = {
        {"inner line feeds survive, outer whitespace goes", result("ok\n", "warn\n"), "ok\n\nwarn"},
        {"a blank standard error is dropped", result("  result  \n", " \n \t\n"), "result"},
        {"a standard output of Unicode separators is blank", result("\xC2\xA0\xE2\x80\xA8\xC2\x85", "failed"),
         "failed"},
        {"nothing printed", result("", ""), ""},
        {"nothing printed before the time-out", result("", " \n", 15, true), "[timed out]"},
        {"output before the time-out", result("done", "", 15, true), "done\n[timed out]"},
        {"output before a stop", result("half way", "", 15, false, true), "half way\n[stopped]"},
        {"the kept stream is untrimmed", result("done\n", "", 15, true), "done\n\n[timed out]"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(commandEvidence(item.from, ranAt).summary, item.summary) << item.name;
    }
}

TEST(CommandEvidence, SummaryIsCutAfter1200UserPerceivedCharacters) {
    const std::string marker = "\n[excerpt truncated]";
    const struct {
        const char* name;
        std::string output;
        std::string summary;
    } cases[] = {
        {"exactly 1,200 characters", std::string(1200, 'a'), std::string(1200, 'a')},
        {"1,201 characters", std::string(1201, 'a'), std::string(1200, 'a') + marker},
        {"1,200 two-byte characters", repeated("\xC3\xA9", 1200), repeated("\xC3\xA9", 1200)},
        {"1,200 letters with a combining mark", repeated("e\xCC\x81", 1200), repeated("e\xCC\x81", 1200)},
        {"1,201 letters with a combining mark", repeated("e\xCC\x81", 1201), repeated("e\xCC\x81", 1200) + marker},
        {"whitespace is trimmed before counting", "\n\n" + std::string(1200, 'a') + "  \n", std::string(1200, 'a')},
    };
    for (const auto& item : cases) {
        const auto summary = commandEvidence(result(item.output, ""), ranAt).summary;
        EXPECT_EQ(summary, item.summary) << item.name;
    }
    EXPECT_EQ(graphemeCount(commandEvidence(result(std::string(5000, 'a'), ""), ranAt).summary), 1220u);
    // Past the cut, the time-out marker goes with the rest.
    EXPECT_EQ(commandEvidence(result(std::string(1300, 'a'), "", 15, true), ranAt).summary,
              std::string(1200, 'a') + marker);
}

TEST(CommandEvidence, SecretsAreRedactedBeforeTheCut) {
    // The key straddles the 1,200th character: cut first, its first 14 characters would be too short for
    // the redactor to recognise and would be kept.
    const std::string secret = "sk-LIVEKEY4d9c2b7e1f0a3c5d8e9f";
    const auto padding = std::string(1185, 'x');
    EXPECT_EQ(commandEvidence(result(padding + " " + secret, ""), ranAt).summary, padding + " [REDACTED]");

    // The command line is redacted too: a task title or a folder name may carry one.
    auto withSecretArgument = result("", "");
    withSecretArgument.command = {"/usr/bin/env", "node", "contract.mjs", "--title", "use " + secret};
    EXPECT_EQ(commandEvidence(withSecretArgument, ranAt).command,
              "/usr/bin/env node contract.mjs --title use [REDACTED]");
}

TEST(CommandEvidence, CommandIsTheWordsJoinedWithSpacesUnquoted) {
    auto from = result("", "");
    from.command = {"/usr/bin/env", "git", "status", "--short", "--branch"};
    EXPECT_EQ(commandEvidence(from, ranAt).command, "/usr/bin/env git status --short --branch");
    from.command = {"/usr/bin/env", "node", "/home/dev/my project/scripts/agent-verify.mjs", "--run"};
    EXPECT_EQ(commandEvidence(from, ranAt).command,
              "/usr/bin/env node /home/dev/my project/scripts/agent-verify.mjs --run");
}

TEST(CommandEvidence, AnInterruptedCommandNeverKeepsAPassingExitCode) {
    const struct {
        const char* name;
        ProcessResult from;
        std::optional<std::int32_t> exitCode;
    } cases[] = {
        {"a clean exit", result("", "", 0), 0},
        {"a failure", result("", "", 1), 1},
        {"ended by the time-out's signal", result("", "", 15, true), 15},
        {"exited 0 when the time-out fired", result("", "", 0, true), std::nullopt},
        {"exited 0 when stopped", result("", "", 0, false, true), std::nullopt},
        {"exited 2 when stopped", result("", "", 2, false, true), 2},
    };
    for (const auto& item : cases) {
        const auto evidence = commandEvidence(item.from, ranAt);
        EXPECT_EQ(evidence.exitCode, item.exitCode) << item.name;
        EXPECT_EQ(evidence.ranAt, ranAt);
    }
}

TEST(CommandEvidence, AChildThatTrapsTheTimeOutAndExitsZeroIsNotAPass) {
    // Long enough for the shell to set its trap, and a grace long enough for it to run the trap, on a loaded
    // machine: otherwise the signal ends the shell before it can exit 0.
    ProcessRunOptions options;
    options.timeoutSeconds = 1.0;
    const auto from =
        ProcessRunner(std::chrono::milliseconds{5000})
            .run("/bin/sh",
                 {"-c",
                  "exec 2>/dev/null; trap 'echo interrupted; exit 0' TERM; echo started; while :; do sleep 0.05; done"},
                 std::nullopt, options);
    ASSERT_TRUE(from.timedOut);
    ASSERT_EQ(from.exitCode, 0);

    const auto evidence = commandEvidence(from);
    EXPECT_EQ(evidence.exitCode, std::nullopt);
    // The trap's line is there when the shell ran it within the grace; on a loaded machine it may be killed
    // first, and then only the runner's markers tell of it.
    const auto said = test::withoutKillMarkers(evidence.summary);
    EXPECT_TRUE(said == "started\ninterrupted\n\n[timed out]" || said == "started\n\n[timed out]") << evidence.summary;
}

TEST(CommandEvidence, EachRecordIsNew) {
    const auto from = result("same", "");
    const auto first = commandEvidence(from, ranAt);
    const auto second = commandEvidence(from, ranAt);
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.summary, second.summary);
}

TEST(CommandEvidence, WithAPromptTheArgumentIsHiddenAndItsEchoesMasked) {
    const std::string prompt = "  Ship the retry fix to staging\n";
    ProcessResult from{
        {"/usr/bin/env", "node", "contract.mjs", "--title", "Ship the retry fix to staging", "--summary", prompt},
        "Contract for: Ship the retry fix to staging\n",
        "summary was '" + prompt + "'",
        0,
        false,
        false};
    const auto evidence = commandEvidence(from, PromptMask(prompt), ranAt);
    // The title is the prompt's whole first line here, so it is the prompt too.
    EXPECT_EQ(evidence.command, "/usr/bin/env node contract.mjs --title [prompt redacted] --summary [prompt redacted]");
    EXPECT_EQ(evidence.summary, "Contract for: [prompt redacted]\n\nsummary was '[prompt redacted]'");
}

TEST(CommandEvidence, JsonFormLeavesOutAnAbsentExitCode) {
    CommandEvidence evidence{Uuid::random(), "/usr/bin/env git status", std::nullopt, "[timed out]", ranAt};
    const auto document = json::encode(evidence);
    EXPECT_FALSE(document.contains("exitCode"));
    EXPECT_EQ(document["ranAt"], "2026-03-01T09:00:00Z");
    EXPECT_EQ(json::decode<CommandEvidence>(document), evidence);

    auto withNull = document;
    withNull["exitCode"] = nullptr;
    EXPECT_EQ(json::decode<CommandEvidence>(withNull).exitCode, std::nullopt);

    evidence.exitCode = -1;
    EXPECT_EQ(json::decode<CommandEvidence>(json::encode(evidence)), evidence);

    for (const char* key : {"id", "command", "summary", "ranAt"}) {
        auto missing = json::encode(evidence);
        missing.erase(key);
        EXPECT_THROW(json::decode<CommandEvidence>(missing), JsonDecodeError) << key;
    }
    auto outOfRange = json::encode(evidence);
    outOfRange["exitCode"] = 4294967296LL;
    EXPECT_THROW(json::decode<CommandEvidence>(outOfRange), JsonDecodeError);
}
