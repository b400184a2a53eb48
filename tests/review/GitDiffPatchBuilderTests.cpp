// The patch preview against real git in scratch repositories: tracked and untracked files, every refusal
// before git runs, git's failures, the caps, a configuration that tries to change the output, and the
// choice between the working tree's change and the branch's committed change.
#include "review/GitDiffPatchBuilder.hpp"

#include "RecordingProcessRunner.hpp"
#include "ScratchGitRepository.hpp"
#include "StoppingProcessRunner.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::RecordingProcessRunner;
using tolvarine::test::ScratchGitRepository;
using tolvarine::test::StoppingProcessRunner;
using tolvarine::test::TemporaryDirectory;

namespace {

// Lines count from 1, so the default `changed` of 0 matches none of them. With (20, 10, "line
// ten") the tenth line reads "line ten" and the other 19 keep their numbers. Each line ends in a
// line feed, which keeps git's note about a missing final newline out of the patches.
std::string numberedLines(int count, int changed = 0, std::string_view change = "") {
    std::string text;
    for (int line = 1; line <= count; ++line) {
        text += line == changed ? std::string(change) : "line " + std::to_string(line);
        text += "\n";
    }
    return text;
}

// GoogleTest makes a new fixture for each test, so every test starts with its own repository and
// an empty command record. The record holds only what the builder runs: set-up calls through
// `repository.git` do not pass through `runner`, which is why exact command counts can be checked.
// `runner` has to stay declared before `builder`, whose initializer reads it.
struct PatchBuilderTest : ::testing::Test {
    ScratchGitRepository repository;
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    GitDiffPatchBuilder builder{runner};

    DiffFilePatch build(std::string_view file, std::int64_t cap = 500) {
        return builder.build(repository.path(), file, cap);
    }

    std::vector<std::string> texts(const DiffFilePatch& patch, DiffPatchLineKind kind) {
        std::vector<std::string> lines;
        for (const auto& line : patch.lines) {
            if (line.kind == kind) lines.push_back(line.text);
        }
        return lines;
    }
};

TEST_F(PatchBuilderTest, ShowsATrackedFilesChangesNumberedOnBothSides) {
    repository.write("src/a.txt", numberedLines(20));
    repository.commitAll("first");
    repository.write("src/a.txt", numberedLines(20, 10, "line ten"));

    // The path is given with blanks and a line feed around it; the patch must carry the trimmed
    // name.
    const auto patch = build("  src/a.txt\n");
    EXPECT_EQ(patch.file, "src/a.txt");
    EXPECT_EQ(patch.message, "");
    EXPECT_FALSE(patch.truncated);
    ASSERT_FALSE(patch.lines.empty());
    EXPECT_EQ(patch.lines.front().text, "diff --git a/src/a.txt b/src/a.txt");
    EXPECT_EQ(texts(patch, DiffPatchLineKind::removal), std::vector<std::string>{"-line 10"});
    EXPECT_EQ(texts(patch, DiffPatchLineKind::addition), std::vector<std::string>{"+line ten"});
    for (const auto& line : patch.lines) {
        if (line.kind == DiffPatchLineKind::removal) {
            // A line replaced in place has the same number on both sides: 10 in the old file for
            // the removal, 10 in the new one for the addition.
            EXPECT_EQ(line.oldLine, 10);
        }
        if (line.kind == DiffPatchLineKind::addition) {
            EXPECT_EQ(line.newLine, 10);
        }
    }
    // Three lines of context on each side, and nothing after the last one.
    EXPECT_EQ(texts(patch, DiffPatchLineKind::context).size(), 6u);
    // The six context lines are 7 to 9 and 11 to 13. An empty entry made from the output's final
    // line feed would show up here as the last line.
    EXPECT_EQ(patch.lines.back().text, " line 13");
    EXPECT_EQ(patch.lines.back().newLine, 13);
    // The first diff already had output, so git is not asked whether the file is tracked.
    EXPECT_EQ(runner->commands().size(), 1u);
}

TEST_F(PatchBuilderTest, ShowsAnUntrackedFileAsAdditionsFromLineOne) {
    repository.write("kept.txt", "kept\n");
    repository.commitAll("first");
    repository.write("notes/new.md", "alpha\nbeta\ngamma\n");

    const auto patch = build("notes/new.md");
    EXPECT_EQ(patch.message, "");
    EXPECT_EQ(texts(patch, DiffPatchLineKind::addition), (std::vector<std::string>{"+alpha", "+beta", "+gamma"}));
    std::vector<std::int64_t> numbers;
    for (const auto& line : patch.lines) {
        if (line.kind == DiffPatchLineKind::addition) {
            // A missing number becomes -1, so it fails the comparison below instead of being
            // passed over.
            numbers.push_back(line.newLine.value_or(-1));
            EXPECT_EQ(line.oldLine, std::nullopt);
        }
    }
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2, 3}));
    // The ordinary diff says nothing about an untracked file, so two more commands follow:
    // `ls-files --error-unmatch`, which fails for a path the index does not hold, and then a
    // `--no-index` diff. That last one exits with 1 when it finds differences, so here 1 must not
    // be read as a failure.
    ASSERT_EQ(runner->commands().size(), 3u);
    EXPECT_TRUE(contains(join(runner->commands()[1], " "), "ls-files --error-unmatch -- notes/new.md"));
    EXPECT_TRUE(contains(join(runner->commands()[2], " "), "--no-index"));
}

TEST_F(PatchBuilderTest, HasNoPatchForAnUnchangedTrackedFileOrAMissingOne) {
    repository.write("same.txt", "same\n");
    repository.commitAll("first");

    const auto unchanged = build("same.txt");
    EXPECT_EQ(unchanged.message, GitDiffPatchBuilder::noPatchMessage);
    EXPECT_TRUE(unchanged.lines.empty());
    // The empty diff is followed by the `ls-files` check, which succeeds, and the builder stops
    // there.
    EXPECT_EQ(runner->commands().size(), 2u);

    const auto missing = build("nowhere.txt");
    EXPECT_EQ(missing.message, GitDiffPatchBuilder::noPatchMessage);
    // The count runs on from the first build, so the missing file took two commands as well: with
    // no file on disk, the `--no-index` diff is not started.
    EXPECT_EQ(runner->commands().size(), 4u);
}

TEST_F(PatchBuilderTest, RefusesPathsOutsideTheProjectBeforeGitRuns) {
    repository.write("a.txt", "a\n");
    repository.commitAll("first");
    const TemporaryDirectory outside;
    outside.write("passwd", "root:x:0:0\n");
    // Both links lie inside the repository and lead out of it, so a check of the path's text alone
    // would let "elsewhere/passwd" and "passwd-link" through.
    std::filesystem::create_directory_symlink(outside.path(), repository.path() / "elsewhere");
    std::filesystem::create_symlink(outside.path() / "passwd", repository.path() / "passwd-link");

    // "src/../a.txt" is refused although it would end up inside the project: a ".." component is
    // enough. The project folder itself, as "." or "./", is no file to show and is refused too.
    for (const auto* path : {"", "   \n", "/etc/passwd", "..", "a/../../x", "src/../a.txt", ".", "./",
                             "elsewhere/passwd", "passwd-link"}) {
        const auto patch = build(path);
        EXPECT_EQ(patch.message, GitDiffPatchBuilder::outsideProjectMessage) << path;
        EXPECT_TRUE(patch.lines.empty()) << path;
        EXPECT_FALSE(patch.truncated) << path;
    }
    EXPECT_TRUE(runner->commands().empty());

    // A leading "." component stays inside and is handed to git as it was written.
    repository.write("a.txt", "b\n");
    const auto dotted = build("./a.txt");
    EXPECT_EQ(dotted.file, "./a.txt");
    EXPECT_EQ(texts(dotted, DiffPatchLineKind::addition), std::vector<std::string>{"+b"});
}

TEST_F(PatchBuilderTest, RefusesSecretBearingPathsAndRedactsSecretsInTheLines) {
    repository.write("app.py", "x = 1\n");
    repository.commitAll("first");
    // None of these three files is created, so the refusal rests on the path alone.
    for (const auto* path : {".env", "config/My_Secret_Notes.txt", "keys/id_rsa.pub"}) {
        EXPECT_EQ(build(path).message, GitDiffPatchBuilder::blockedPathMessage) << path;
    }
    EXPECT_TRUE(runner->commands().empty());

    repository.write("app.py", "x = 1\nkey = 'sk-abcdefghijklmnopqrstuvwxyz123456'\n");
    const auto patch = build("app.py");
    const auto added = texts(patch, DiffPatchLineKind::addition);
    ASSERT_EQ(added.size(), 1u);
    // Only the key is replaced. The sign in front and the quotes around it stay, so the line still
    // reads as an addition.
    EXPECT_EQ(added[0], "+key = '[REDACTED]'");
}

TEST_F(PatchBuilderTest, TakesAFileNameAsALiteralPathNeverAPattern) {
    // As a git pattern "*" would match a.txt as well. Both files are changed below, so a name
    // taken as a pattern would bring a.txt into the patch.
    repository.write("*", "star\n");
    repository.write("a.txt", "a\n");
    repository.commitAll("first");
    repository.write("*", "star changed\n");
    repository.write("a.txt", "a changed\n");

    const auto patch = build("*");
    EXPECT_EQ(texts(patch, DiffPatchLineKind::addition), std::vector<std::string>{"+star changed"});
    for (const auto& line : patch.lines) EXPECT_FALSE(contains(line.text, "a.txt")) << line.text;
}

TEST_F(PatchBuilderTest, ReportsGitsErrorRedactedAndCut) {
    repository.write("a.txt", "a\n");  // no commit: HEAD does not exist
    const auto noCommit = build("a.txt");
    EXPECT_TRUE(noCommit.lines.empty());
    EXPECT_TRUE(contains(noCommit.message, "HEAD")) << noCommit.message;
    // The limit is in characters as a reader sees them, not in bytes.
    EXPECT_LE(graphemeCount(noCommit.message), GitDiffPatchBuilder::failureMessageLimit);

    // git names the folder it cannot enter; the folder's name is secret-shaped.
    const TemporaryDirectory parent;
    // The folder is not created, so entering it fails and its name ends up in the error text. The
    // checks below want that text kept, with the key replaced.
    const auto missingRoot = parent.path() / "sk-abcdefghijklmnopqrstuvwxyz0123";
    const auto failed = builder.build(missingRoot, "a.txt", 500);
    EXPECT_FALSE(failed.message.empty());
    EXPECT_FALSE(contains(failed.message, "sk-abcdefghij")) << failed.message;
    EXPECT_TRUE(contains(failed.message, "[REDACTED]")) << failed.message;
}

TEST_F(PatchBuilderTest, AGitThatCannotStartIsAFailureMessage) {
    // Stands in for a system where the program cannot be launched at all, which reaches the
    // builder as an exception and not as an exit code.
    struct Unstartable final : ProcessRunning {
        using ProcessRunning::run;
        // Overriding one `run` hides the base class's other overloads of that name; the
        // using-declaration above keeps them callable.
        ProcessResult run(const std::string&, const std::vector<std::string>&, const std::optional<std::string>&,
                          const ProcessRunOptions&, std::stop_token) override {
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "posix_spawn");
        }
    };
    repository.write("a.txt", "a\n");
    // The exception must not leave `build`: it has to come back as a patch with a message and no
    // lines.
    const auto patch = GitDiffPatchBuilder(std::make_shared<Unstartable>()).build(repository.path(), "a.txt", 500);
    EXPECT_TRUE(contains(patch.message, "No such file or directory")) << patch.message;
    EXPECT_TRUE(patch.lines.empty());
}

TEST_F(PatchBuilderTest, CapsTheLinesAndTheOutput) {
    repository.write("long.txt", numberedLines(40));
    repository.commitAll("first");
    // Every line differs, so the full diff has 40 removals and 40 additions besides its headers,
    // well past the cap of 5.
    std::string changed;
    for (int line = 1; line <= 40; ++line) changed += "changed " + std::to_string(line) + "\n";
    repository.write("long.txt", changed);

    // The cap counts every line of the diff, the headers included.
    const auto capped = build("long.txt", 5);
    EXPECT_EQ(capped.lines.size(), 5u);
    EXPECT_TRUE(capped.truncated);
    EXPECT_EQ(capped.message, "Preview is limited to 5 lines.");

    // Output past 120,000 bytes: the whole lines before the cut and the line it fell in, cut, marked, and no
    // marker line.
    std::string wide;
    // Each line is 60 letters, a number of 1 to 4 digits and a line feed, 193,893 bytes in all, so
    // the output limit is passed before git adds its signs. The line cap of 100,000 given below is
    // out of reach, which leaves the output limit as the only cause of the cut.
    for (int line = 1; line <= 3000; ++line) wide += std::string(60, 'w') + std::to_string(line) + "\n";
    repository.write("wide.txt", wide);
    const auto cut = build("wide.txt", 100'000);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.message, GitDiffPatchBuilder::outputCutMessage());
    ASSERT_FALSE(cut.lines.empty());
    for (const auto& line : cut.lines) EXPECT_FALSE(contains(line.text, "[output truncated]"));
    // The line before the last is the final one that came through whole; the last is the one the
    // cut fell in, so only its sign can be relied on.
    const auto& whole = cut.lines[cut.lines.size() - 2].text;
    EXPECT_TRUE(whole.starts_with("+" + std::string(60, 'w'))) << whole;
    const auto& last = cut.lines.back().text;
    EXPECT_TRUE(last.starts_with("+")) << last;
    EXPECT_LT(cut.lines.size(), 3000u);
}

TEST_F(PatchBuilderTest, AChangeWhoseFirstLineIsLongerThanTheOutputCapShowsThatLineCut) {
    repository.write("kept.txt", "kept\n");
    repository.commitAll("first");
    // One line of 200,000 bytes: the cut falls inside the very first added line, so there is no
    // whole line before it to show.
    repository.write("minified.js", std::string(200'000, 'm') + "\n");

    const auto cut = build("minified.js");
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.message, GitDiffPatchBuilder::outputCutMessage());
    const auto added = texts(cut, DiffPatchLineKind::addition);
    ASSERT_EQ(added.size(), 1u) << "the header alone, without the line";
    EXPECT_TRUE(added[0].starts_with("+" + std::string(1'000, 'm')));
    // The header lines use up part of the limit, so the piece of this line that is left must be
    // shorter than the limit itself.
    EXPECT_LT(added[0].size(), static_cast<std::size_t>(GitDiffPatchBuilder::outputLimit));
    // A cut line keeps its number in the new file.
    EXPECT_EQ(cut.lines.back().newLine, 1);
}

TEST_F(PatchBuilderTest, ALineCutInsideASecretShowsNothingOfTheSecret) {
    repository.write("kept.txt", "kept\n");
    repository.commitAll("first");
    // Keys one after another on one line; each padding moves the cut to another place in a key.
    std::string keys;
    while (keys.size() < 200'000) keys += "sk-abcdefghij1234567890ABCDEFGHIJ ";
    // A key and its blank are 34 characters, and the eight paddings 0, 5, up to 35 carry the cut
    // in steps of five across that whole stretch.
    for (std::size_t padding = 0; padding < 36; padding += 5) {
        repository.write("keys.txt", std::string(padding, ' ') + keys + "\n");
        const auto cut = build("keys.txt");
        SCOPED_TRACE(padding);
        ASSERT_TRUE(cut.truncated);
        const auto added = texts(cut, DiffPatchLineKind::addition);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_TRUE(contains(added[0], "[REDACTED]"));
        // A key cut short may no longer look like a key, so its remainder has to go too, down to
        // the prefix. On failure only the last 40 characters are printed, since the cut is at the
        // end.
        EXPECT_FALSE(contains(added[0], "sk-")) << added[0].substr(added[0].size() - 40);
        EXPECT_FALSE(contains(added[0], "abcdefghij")) << added[0].substr(added[0].size() - 40);
    }
}

TEST_F(PatchBuilderTest, TheUsersGitConfigurationCannotChangeWhatIsParsed) {
    repository.write("a.txt", "one\ntwo\n");
    repository.commitAll("first");
    repository.write("a.txt", "one\n2\n");
    // Each setting would upset the parser in its own way: colour puts escape bytes before the
    // sign, the two prefix settings change the "a/" and "b/" of the header, and an external diff
    // program takes the place of git's own output. They are all in force together when the one
    // patch is built.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"color.ui", "always"},
                                                                                     {"color.diff", "always"},
                                                                                     {"diff.noprefix", "true"},
                                                                                     {"diff.mnemonicPrefix", "true"},
                                                                                     {"diff.external", "false"},
                                                                                     {"core.pager", "false"}}) {
        repository.git({"config", key, value});
    }
    const auto patch = build("a.txt");
    EXPECT_EQ(patch.message, "");
    // With `diff.noprefix` obeyed, this would read "diff --git a.txt a.txt".
    EXPECT_EQ(patch.lines.front().text, "diff --git a/a.txt b/a.txt");
    EXPECT_EQ(texts(patch, DiffPatchLineKind::addition), std::vector<std::string>{"+2"});
    for (const auto& line : patch.lines) EXPECT_FALSE(contains(line.text, "\x1b")) << line.text;
}

TEST_F(PatchBuilderTest, AStopEndsTheDiffAndSaysItWasCancelled) {
    repository.write("tracked.txt", "one\n");
    repository.commitAll("first");
    repository.write("tracked.txt", "two\n");
    repository.write("untracked.txt", "new\n");
    // The stop comes before any command, or as the n-th begins: nothing runs after it, and neither its
    // exit code nor its output is taken for git's answer.
    struct Case {
        std::string file;
        std::size_t stopAt;
    };
    // A tracked file with changes takes one command and an untracked one three, so the stops at 2
    // and 3 hit the `ls-files` check and the `--no-index` diff. At 2 the danger is reading the
    // stopped check's exit code as "not tracked" and going on to the next command.
    const Case cases[] = {{"tracked.txt", 0}, {"tracked.txt", 1}, {"untracked.txt", 2}, {"untracked.txt", 3}};
    for (const auto& c : cases) {
        const auto stopping = std::make_shared<StoppingProcessRunner>(c.stopAt);
        const auto patch = GitDiffPatchBuilder(stopping).build(repository.path(), c.file, 500, stopping->token());
        EXPECT_EQ(patch.message, GitDiffPatchBuilder::cancelledMessage) << c.file << " " << c.stopAt;
        EXPECT_TRUE(patch.lines.empty()) << c.file << " " << c.stopAt;
        EXPECT_EQ(patch.file, c.file);
        // As many commands as the stop's number have begun, so none started after it.
        EXPECT_EQ(stopping->commands().size(), c.stopAt) << c.file;
    }
    // A stop that never comes changes nothing.
    const auto unstopped = std::make_shared<StoppingProcessRunner>(4);
    EXPECT_EQ(GitDiffPatchBuilder(unstopped).build(repository.path(), "untracked.txt", 500, unstopped->token()).message,
              "");
}

/// A repository whose "main" has `numberedLines(20)` in a.txt and b.txt, and whose branch "feature" changes
/// line 10 of a.txt in one commit.
struct CommittedChangeTest : PatchBuilderTest {
    // `mainCommit` is read before the branch is made, so it is the commit both branches share.
    // Every test starts on "feature" with a clean tree, one commit ahead of "main".
    void SetUp() override {
        repository.write("a.txt", numberedLines(20));
        repository.write("b.txt", numberedLines(20));
        repository.commitAll("first");
        mainCommit = head();
        repository.git({"checkout", "-q", "-b", "feature"});
        repository.write("a.txt", numberedLines(20, 10, "line ten"));
        repository.commitAll("ten");
    }
    // Asks git through the repository and not through `runner`, so it does not disturb the command
    // counts. The output of `rev-parse` ends in a line feed, which has to go before commits are
    // compared.
    std::string head() const { return trimmed(repository.git({"rev-parse", "HEAD"})); }
    DiffReviewSource source(std::string_view base = "main") const { return builder.source(repository.path(), base); }

    std::string mainCommit;
};

TEST_F(CommittedChangeTest, AChangeOfTheWorkingTreesOwnIsShownAsBeforeElseTheBranchsCommittedChange) {
    // A default source stands for the working tree's own change.
    const DiffReviewSource workingTree;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string base;
        bool committed;
    };
    // The committed change is chosen only when the tree is clean, the base is a usable branch, and
    // the current branch has commits past it. Each case after the first two breaks one of these
    // conditions, and the answer then falls back to the working tree.
    const Case cases[] = {
        {"a clean tree ahead of the base", [] {}, "main", true},
        {"an empty base is main", [] {}, " \n", true},
        {"a changed file", [&] { repository.write("b.txt", "changed\n"); }, "main", false},
        {"an untracked file", [&] { repository.write("new.txt", "new\n"); }, "main", false},
        {"a base that does not exist", [] {}, "release", false},
        {"a base that is no branch name", [] {}, "main..HEAD", false},
        {"a base that reads as an option", [] {}, "--output=x", false},
        {"on the base itself",
         [&] {
             repository.git({"checkout", "-q", "main"});
         },
         "main", false},
        {"a branch with nothing past the base",
         [&] {
             // "idle" starts at main's commit, so its merge base and its head are the same and
             // there is nothing to compare.
             repository.git({"checkout", "-q", "-b", "idle", "main"});
         },
         "main", false},
        {"no branch at all",
         [&] {
             repository.git({"checkout", "-q", "--detach"});
         },
         "main", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the case before: the forced checkout drops edits to tracked files and returns to
        // "feature", and `clean` removes the untracked file that a checkout would leave behind.
        repository.git({"checkout", "-q", "-f", "feature"});
        repository.git({"clean", "-q", "-f"});
        c.arrange();
        const auto chosen = source(c.base);
        if (c.committed) {
            // The blank base must come back as "main", the name that was used, and not as it was
            // passed in.
            EXPECT_EQ(chosen, (DiffReviewSource{"main", mainCommit, head()}));
        } else {
            EXPECT_EQ(chosen, workingTree);
        }
    }
}

TEST_F(CommittedChangeTest, TheOriginsBranchIsTheBaseWhenItWasFetched) {
    // The origin holds an older main than the local one, and the branch was made from the local one: the
    // pull request would carry the local main's unpushed commit as well.
    repository.git({"update-ref", "refs/remotes/origin/main", mainCommit});
    // Local "main" gains the commit "three" while origin/main stays at `mainCommit`, so the two
    // bases now give different answers.
    repository.git({"checkout", "-q", "main"});
    repository.write("b.txt", numberedLines(20, 3, "line three"));
    repository.commitAll("three");
    // `-B` moves the existing "feature" to the current commit, so the branch contains "three"
    // before it gets its own "ten".
    repository.git({"checkout", "-q", "-B", "feature"});
    repository.write("a.txt", numberedLines(20, 10, "line ten"));
    repository.commitAll("ten");

    const auto chosen = source();
    EXPECT_EQ(chosen, (DiffReviewSource{"origin/main", mainCommit, head()}));
    const auto patch = builder.build(repository.path(), "b.txt", 500, {}, chosen);
    // The change to b.txt was made on local "main". Measured from there it would be missing; from
    // origin/main it belongs to the branch.
    EXPECT_EQ(texts(patch, DiffPatchLineKind::addition), std::vector<std::string>{"+line three"});
}

TEST_F(CommittedChangeTest, TheCommittedPatchRunsFromTheMergeBaseToHead) {
    // A second commit of the branch, and a commit of main's own after the branch left it, which the pull
    // request does not show.
    repository.write("a.txt", numberedLines(20, 10, "line ten") + "line 21\n");
    repository.commitAll("twenty-one");
    repository.git({"checkout", "-q", "main"});
    repository.write("a.txt", numberedLines(20, 2, "line two"));
    repository.commitAll("main moves on");
    repository.git({"checkout", "-q", "feature"});

    const auto chosen = source();
    ASSERT_TRUE(chosen.isCommitted());
    EXPECT_EQ(chosen.mergeBase, mainCommit);
    // Finding the source ran commands of its own, so the count for the patch starts here.
    const auto before = runner->commands().size();
    const auto patch = builder.build(repository.path(), "a.txt", 500, {}, chosen);
    EXPECT_EQ(patch.message, "");
    EXPECT_EQ(texts(patch, DiffPatchLineKind::removal), std::vector<std::string>{"-line 10"});
    EXPECT_EQ(texts(patch, DiffPatchLineKind::addition), (std::vector<std::string>{"+line ten", "+line 21"}));
    for (const auto& line : patch.lines) {
        if (line.text == "+line 21") {
            EXPECT_EQ(line.newLine, 21);
        }
    }
    EXPECT_EQ(runner->commands().size(), before + 1);

    // A file the branch did not change has no patch, and nothing else is asked of git.
    const auto untouched = builder.build(repository.path(), "b.txt", 500, {}, chosen);
    EXPECT_EQ(untouched.message, GitDiffPatchBuilder::noPatchMessage);
    // For a committed source an empty diff is the final answer. The `ls-files` check and the
    // `--no-index` diff belong to the working tree's patch, where a file may be untracked.
    EXPECT_EQ(runner->commands().size(), before + 2);
    // The working tree's own patch is still what it was: nothing.
    EXPECT_EQ(build("a.txt").message, GitDiffPatchBuilder::noPatchMessage);
}

// What the review is read from changes with every change that changes the review of a file, and with nothing
// else: the check a returning window makes before it reads the patch again.
TEST_F(CommittedChangeTest, TheWorkingStateChangesWithWhatTheReviewOfAFileIsMadeOf) {
    // Reads the state anew on every call, for a.txt as the reviewed file.
    const auto state = [&] { return builder.workingState(repository.path(), "a.txt", "main"); };
    const auto before = state();
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(state(), before) << "nothing changed";
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The cases run in this order with no reset in between, each on top of the last. The second
    // edit leaves a.txt just as modified as the first did, so the state has to depend on its
    // content; the commit then takes in all the edits before it; and the last case changes nothing
    // but the branch's name.
    const Case cases[] = {
        {"the file edited", [&] { repository.write("a.txt", numberedLines(20, 10, "line ten again")); }},
        {"the file edited further, its status the same", [&] { repository.write("a.txt", numberedLines(21)); }},
        {"another file edited", [&] { repository.write("b.txt", "changed\n"); }},
        {"an untracked file", [&] { repository.write("new.txt", "new\n"); }},
        {"a commit", [&] { repository.commitAll("more"); }},
        {"another branch at the same commit",
         [&] {
             repository.git({"checkout", "-q", "-b", "other"});
         }},
    };
    auto last = before;
    for (const auto& c : cases) {
        c.change();
        const auto now = state();
        ASSERT_TRUE(now.has_value()) << c.what;
        // Compared with the state just before and not with the first one, so each step has to show
        // by itself.
        EXPECT_NE(now, last) << c.what;
        last = now;
    }
    // A folder git cannot enter gives no state at all, which a caller can tell apart from a state
    // that is merely unchanged.
    EXPECT_FALSE(builder.workingState(repository.path() / "no-repository", "a.txt", "main").has_value());
}

// Where the review shows the branch's committed change, the base's commit is part of what it is read from, so a
// fetch that moved the base shows; the source then comes from that state with one command. Where the review shows
// the working tree's own change, the base is not read.
TEST_F(CommittedChangeTest, TheWorkingStateHoldsTheBasesCommitWhereTheReviewComparesWithIt) {
    // Returns what `read` gave along with the number of commands it took, leaving out everything
    // recorded earlier in the test.
    const auto counted = [&](auto read) {
        const auto before = runner->commands().size();
        auto result = read();
        return std::pair{std::move(result), runner->commands().size() - before};
    };
    const auto state = [&](std::string_view base = "main") {
        return counted([&] { return builder.workingState(repository.path(), "a.txt", base); });
    };

    const auto [local, localCommands] = state();
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(local->clean);
    EXPECT_EQ(local->branch, "feature");
    EXPECT_EQ(local->head, head());
    EXPECT_EQ(local->base, "main");
    EXPECT_EQ(local->baseCommit, mainCommit);
    EXPECT_EQ(localCommands, 3u) << "the status, the origin's branch (none), the local branch";
    const auto [chosen, sourceCommands] = counted([&] { return builder.source(repository.path(), *local); });
    EXPECT_EQ(chosen, (DiffReviewSource{"main", mainCommit, head()}));
    EXPECT_EQ(sourceCommands, 1u) << "only the merge base";
    // Building the source from a state must agree with building it from the base's name.
    EXPECT_EQ(chosen, source());

    // The origin's branch, once fetched, is the base, read in one command.
    repository.git({"update-ref", "refs/remotes/origin/main", mainCommit});
    const auto [fetched, fetchedCommands] = state();
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->base, "origin/main");
    EXPECT_EQ(fetched->baseCommit, mainCommit);
    // The commit is the same in both; the base's name alone makes the states differ.
    EXPECT_NE(fetched, local);
    // The status and the origin's branch. Once that is found, the local branch is not looked up.
    EXPECT_EQ(fetchedCommands, 2u);
    EXPECT_EQ(builder.source(repository.path(), *fetched), (DiffReviewSource{"origin/main", mainCommit, head()}));
    // The local branch moving changes nothing while the origin's stands for the base.
    repository.git({"update-ref", "refs/heads/main", head()});
    EXPECT_EQ(state().first, fetched);
    // A fetch that brought the branch's commit into the base: nothing is left past it.
    repository.git({"update-ref", "refs/remotes/origin/main", head()});
    const auto [merged, mergedCommands] = state();
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->baseCommit, head());
    EXPECT_NE(merged, fetched);
    EXPECT_EQ(builder.source(repository.path(), *merged), DiffReviewSource{});
    // Puts the base back behind "feature", so that the cases below would have a committed change
    // to compare if nothing else ruled it out.
    repository.git({"update-ref", "refs/remotes/origin/main", mainCommit});

    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string base;
        bool clean;
    };
    // `clean` describes the tree alone, so the last three cases are clean and still have no base:
    // what rules out a comparison there is the branch or the base's name.
    const Case cases[] = {
        {"a changed file", [&] { repository.write("b.txt", "changed\n"); }, "main", false},
        {"an untracked file", [&] { repository.write("new.txt", "new\n"); }, "main", false},
        {"on the base itself",
         [&] {
             repository.git({"checkout", "-q", "main"});
         },
         "main", true},
        {"no branch at all",
         [&] {
             repository.git({"checkout", "-q", "--detach"});
         },
         "main", true},
        {"a base that is no branch name", [] {}, "main..HEAD", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same reset as in the test of the source's choice, needed because each case leaves
        // edits or another checkout behind.
        repository.git({"checkout", "-q", "-f", "feature"});
        repository.git({"clean", "-q", "-f"});
        c.arrange();
        const auto [read, commands] = state(c.base);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->clean, c.clean);
        // An empty base tells `source` that there is nothing to compare with, even on a clean
        // tree, and the result below is the default source.
        EXPECT_EQ(read->base, "");
        EXPECT_EQ(read->baseCommit, "");
        EXPECT_EQ(commands, 1u) << "the status alone";
        EXPECT_EQ(builder.source(repository.path(), *read), DiffReviewSource{});
    }
}

}  // namespace
