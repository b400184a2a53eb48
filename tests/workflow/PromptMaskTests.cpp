// A prompt given to a command as an argument stays out of its evidence: the argument is shown as a
// placeholder and the program's echoes are masked, also an echo that the output cap cut short.
#include "workflow/PromptMask.hpp"

#include "foundation/ProcessResult.hpp"
#include "foundation/ProcessRunner.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvarine;

// The comparison is per argument and needs the whole text: the title "Fix the upload" is only the
// start of the prompt and stays visible. Arguments are joined with single spaces and no quoting.
TEST(PromptMask, HidesTheArgumentThatIsThePromptAsGivenOrTrimmed) {
    const PromptMask mask("  Fix the upload retry  ");
    EXPECT_EQ(mask.commandText(
                  {"node", "contract.mjs", "--title", "Fix the upload", "--summary", "  Fix the upload retry  "}),
              "node contract.mjs --title Fix the upload --summary [prompt redacted]");
    EXPECT_EQ(mask.commandText({"codex", "exec", "--", "Fix the upload retry"}), "codex exec -- [prompt redacted]");
    // A word that merely contains the prompt's text is another argument (a path, an option).
    EXPECT_EQ(mask.commandText({"node", "/home/dev/Fix the upload retry/contract.mjs"}),
              "node /home/dev/Fix the upload retry/contract.mjs");
}

TEST(PromptMask, MasksEveryEchoOfThePrompt) {
    const std::string prompt = "\n  Rename \"Uploader\" to Transfer\n\tand fix its tests\n";
    // The line breaks, tab and quotes give the prompt three different forms: as given, trimmed,
    // and escaped as inside a JSON string.
    const PromptMask mask(prompt);
    // In the first case the form as given must win over the trimmed one it contains. Masking the
    // trimmed form first would leave the outer white space, giving "got:", a line feed and two
    // spaces before the placeholder.
    const struct {
        const char* name;
        std::string output;
        std::string masked;
    } cases[] = {
        {"as given", "got:" + prompt + "end", "got:[prompt redacted]end"},
        {"trimmed", "Summary: Rename \"Uploader\" to Transfer\n\tand fix its tests.", "Summary: [prompt redacted]."},
        {"inside JSON", R"({"summary":"Rename \"Uploader\" to Transfer\n\tand fix its tests"})",
         R"({"summary":"[prompt redacted]"})"},
        {"twice",
         "Rename \"Uploader\" to Transfer\n\tand fix its tests / Rename \"Uploader\" to Transfer\n\tand fix "
         "its tests",
         "[prompt redacted] / [prompt redacted]"},
        {"a part of it is left alone", "Rename \"Uploader\" to Transfer", "Rename \"Uploader\" to Transfer"},
        {"not echoed", "contract written", "contract written"},
    };
    for (const auto& item : cases) EXPECT_EQ(mask.masked(item.output), item.masked) << item.name;
}

TEST(PromptMask, MasksInOnePassSoThePlaceholderIsNeverMaskedAgain) {
    // The trimmed prompt is part of the placeholder.
    const PromptMask mask(" redacted ");
    // The first echo matches with both its spaces, so they vanish with it. The second has no space
    // after it and matches only as the trimmed form, which leaves the space after "b".
    EXPECT_EQ(mask.masked("a redacted b redacted"), "a[prompt redacted]b [prompt redacted]");
    EXPECT_EQ(PromptMask("prompt").masked("prompt"), "[prompt redacted]");
}

TEST(PromptMask, ABlankPromptMasksNothing) {
    // Trimming leaves nothing, so no form is kept. An empty form would match at every position of
    // an output.
    const PromptMask mask(" \n\t");
    EXPECT_TRUE(mask.forms().empty());
    EXPECT_EQ(mask.masked(" \n\t output \n\t"), " \n\t output \n\t");
    // The blank argument is printed as it is, and the empty one still gets its separating space,
    // hence the space at the end.
    EXPECT_EQ(mask.commandText({"node", " \n\t", ""}), "node  \n\t ");
}

// With a cut, the end of the output may hold just the beginning of the prompt, which no full form
// matches. The truncation marker is what allows such a beginning to be masked; the same text
// without the marker stays.
TEST(PromptMask, MasksAnEchoThatTheOutputCapCutShort) {
    const std::string prompt = "Migrate the billing tables to the new schema without downtime";
    const PromptMask mask(prompt);
    const auto truncated = [](std::string kept) { return kept + std::string(ProcessResult::truncatedMarker); };
    // The tail has to be long enough: the nine characters "Migrate t" are masked, the seven of
    // "Migrate" are not. In the second case the replacement character that stands for a split
    // character goes with the echo. The markers themselves must survive the masking.
    const struct {
        const char* name;
        std::string output;
        std::string masked;
    } cases[] = {
        {"cut inside the echo", truncated("Task: " + prompt.substr(0, 30)), truncated("Task: [prompt redacted]")},
        {"cut inside a character after the echo's start", truncated("Task: " + prompt.substr(0, 20) + "\xEF\xBF\xBD"),
         truncated("Task: [prompt redacted]")},
        {"also after the drain was forced closed",
         truncated("Task: " + prompt.substr(0, 12)) + std::string(ProcessResult::forcedClosedMarker),
         truncated("Task: [prompt redacted]") + std::string(ProcessResult::forcedClosedMarker)},
        {"a whole echo before the cut", truncated(prompt + " and " + prompt.substr(0, 9)),
         truncated("[prompt redacted] and [prompt redacted]")},
        {"a short tail is a coincidence", truncated("building Migrate"), truncated("building Migrate")},
        {"an output that was not cut", "Task: " + prompt.substr(0, 30), "Task: " + prompt.substr(0, 30)},
    };
    for (const auto& item : cases) EXPECT_EQ(mask.masked(item.output), item.masked) << item.name;
}

TEST(PromptMask, MasksTheEchoOfAProgramWhoseOutputWasReallyCapped) {
    // A prompt longer than the cap, echoed whole: only its first bytes reach the result.
    std::string prompt;
    for (int i = 0; prompt.size() < 40'000; ++i) prompt += "step " + std::to_string(i) + " of the migration plan; ";
    ProcessRunOptions options;
    options.outputLimit = 24'000;
    // The word "sh" after the script fills $0, so the prompt arrives as $1. "Task: " takes 6 bytes
    // of the cap, which leaves room for at most 23,994 of the prompt's 40,000 or more.
    const auto result =
        ProcessRunner().run("/bin/sh", {"-c", "printf 'Task: %s\\n' \"$1\"", "sh", prompt}, std::nullopt, options);
    // Without a real cut the next check would test an ordinary whole echo, so the test stops here.
    ASSERT_TRUE(result.stdout.ends_with(ProcessResult::truncatedMarker));
    EXPECT_EQ(PromptMask(prompt).masked(result.stdout),
              "Task: [prompt redacted]" + std::string(ProcessResult::truncatedMarker));
}
