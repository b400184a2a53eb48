#include "ForeignOwnerGitRunner.hpp"
#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"
#include "context/PromptPrivacy.hpp"
#include "evidence/CommandEvidenceSource.hpp"
#include "evidence/GitStateCommand.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/Text.hpp"
#include "retrieval/RAGTokenEstimator.hpp"

#include <gtest/gtest.h>
#include "EvidenceTitles.hpp"

#include <algorithm>
#include <stop_token>
#include <string>
#include <vector>

using namespace tolvarine;
using tolvarine::test::ScratchGitRepository;
using tolvarine::test::TemporaryDirectory;

namespace {

using test::titles;

CommandEvidenceSource commandSource() {
    return CommandEvidenceSource(std::make_shared<ProcessRunner>(), SecretRedactor());
}

ContextEvidence gitState(const GitStateCommand& command, const std::filesystem::path& root) {
    return commandSource().commandEvidence(command.title, command.command, root, command.emptySummary);
}

std::string numbered(int count, int changedLine = 0, std::string_view change = "") {
    std::string text;
    for (int line = 1; line <= count; ++line) {
        text += line == changedLine ? std::string(change) : "line " + std::to_string(line);
        text += "\n";
    }
    return text;
}

// Staged, unstaged, untracked, deleted, renamed and binary changes over one commit.
struct MixedRepository {
    ScratchGitRepository repository;

    MixedRepository() {
        repository.write("tracked.txt", numbered(30));
        repository.write("gone.txt", "bye\nnow\n");
        repository.write("old.txt", numbered(10));
        repository.write("logo.bin", std::string("\x89PNG\0\0\x01\x02", 8) + std::string(64, '\0'));
        repository.commitAll("first");
        repository.write("tracked.txt", numbered(30, 5, "line 5 changed"));
        std::filesystem::remove(repository.path() / "gone.txt");
        repository.git({"mv", "old.txt", "renamed.txt"});
        repository.write("staged.txt", "staged\n");
        repository.git({"add", "staged.txt"});
        repository.write("untracked.txt", "untracked\n");
        repository.write("logo.bin", std::string("\x89PNG\0\0\x03\x04", 8) + std::string(64, '\x7F'));
    }
};

}  // namespace

TEST(CommandEvidenceSource, DescribesTheGitStateOfAWorkingTree) {
    const MixedRepository mixed;
    const auto root = mixed.repository.path();

    const auto status = gitState(GitStateCommand::status(), root);
    EXPECT_EQ(status.title, "Git status");
    EXPECT_EQ(status.source.label, "Git status");
    EXPECT_EQ(status.source.command, "/usr/bin/env " + join(GitStateCommand::status().command, " "));
    EXPECT_EQ(status.source.path, std::nullopt);
    EXPECT_EQ(status.source.trustTier, TrustTier::gitDiffOrRuntime);
    EXPECT_EQ(status.redactionStatus, RedactionStatus::clean);
    EXPECT_EQ(status.tokenEstimate, static_cast<std::int64_t>(graphemeCount(status.excerpt) / 4));
    EXPECT_FALSE(status.stale);
    EXPECT_TRUE(status.retrievalChannels.empty());
    EXPECT_EQ(status.scoreBreakdown, std::nullopt);
    for (const auto* line : {"## main", "R  old.txt -> renamed.txt", " D gone.txt", " M logo.bin", "A  staged.txt",
                             " M tracked.txt", "?? untracked.txt"}) {
        EXPECT_TRUE(contains(status.excerpt, line)) << line << " in\n" << status.excerpt;
    }

    const auto stat = gitState(GitStateCommand::diffStat(), root);
    EXPECT_EQ(stat.title, "Git diff stat");
    for (const auto* part : {"gone.txt", "logo.bin", "Bin", "tracked.txt", "3 files changed"}) {
        EXPECT_TRUE(contains(stat.excerpt, part)) << part << " in\n" << stat.excerpt;
    }
    // Only unstaged changes of tracked files are in the working tree's diff.
    EXPECT_EQ(gitState(GitStateCommand::changedFiles(), root).excerpt, "gone.txt\nlogo.bin\ntracked.txt");
}

TEST(CommandEvidenceSource, MakesOneItemPerHunkOfTheWorkingTreeDiff) {
    const MixedRepository mixed;
    const auto root = mixed.repository.path();
    const auto hunks = commandSource().gitDiffHunkEvidence(root);

    // The deletion takes its path from its old side; the binary file has no hunk; staged and untracked
    // files are not in the working tree's diff.
    ASSERT_EQ(titles(hunks), (std::vector<std::string>{"Git diff: gone.txt:0-0", "Git diff: tracked.txt:1-17"}));
    const auto& deleted = hunks[0];
    EXPECT_EQ(deleted.excerpt, "@@ -1,2 +0,0 @@\n-bye\n-now");
    EXPECT_EQ(deleted.source.path, (root / "gone.txt").string());
    EXPECT_EQ(deleted.sourceLocation->startLine, 1);
    EXPECT_EQ(deleted.sourceLocation->endLine, 1);

    const auto& changed = hunks[1];
    EXPECT_TRUE(changed.excerpt.starts_with("@@ -1,17 +1,17 @@\n line 1\n")) << changed.excerpt;
    EXPECT_TRUE(contains(changed.excerpt, "\n-line 5\n+line 5 changed\n"));
    EXPECT_TRUE(changed.excerpt.ends_with(" line 17"));
    EXPECT_EQ(changed.source.label, "Git diff hunk");
    EXPECT_EQ(changed.source.path, (root / "tracked.txt").string());
    EXPECT_EQ(changed.source.command, join(GitStateCommand::diffHunks(), " "));
    EXPECT_EQ(changed.source.trustTier, TrustTier::gitDiffOrRuntime);
    const auto fingerprint = PromptPrivacy::fingerprint(changed.excerpt);
    EXPECT_EQ(changed.contentFingerprint, fingerprint);
    EXPECT_EQ(changed.sourceLocation, RAGSourceLocation::make("tracked.txt", 1, 17, fingerprint));
    EXPECT_EQ(changed.tokenEstimate, RAGTokenEstimator::estimate(changed.excerpt));
    EXPECT_EQ(changed.retrievalChannels, std::vector<RAGRetrievalChannel>{RAGRetrievalChannel::gitDiffHunk});
    EXPECT_EQ(changed.scoreBreakdown, (RAGScoreBreakdown{0.7, 0.98, 1.0, 1.0, 1.0, 0.83}));
    EXPECT_EQ(changed.structuralDistance, 0);
    EXPECT_EQ(changed.matchReasons, std::vector<std::string>{"current working-tree diff hunk"});
    EXPECT_FALSE(changed.stale);
    EXPECT_EQ(changed.redactionStatus, RedactionStatus::clean);
    EXPECT_NE(hunks[0].id, hunks[1].id);
}

TEST(CommandEvidenceSource, ReportsABranchlessCheckout) {
    ScratchGitRepository repository;
    repository.write("a.txt", "a\n");
    repository.commitAll("first");
    repository.git({"checkout", "-q", "--detach"});
    EXPECT_EQ(gitState(GitStateCommand::status(), repository.path()).excerpt, "## HEAD (no branch)");
    EXPECT_TRUE(commandSource().gitDiffHunkEvidence(repository.path()).empty());
    EXPECT_EQ(gitState(GitStateCommand::changedFiles(), repository.path()).excerpt, "No changed files.");
}

TEST(CommandEvidenceSource, AFolderOutsideAnyRepositoryHasNoGitStateRatherThanACleanOne) {
    const TemporaryDirectory folder;
    for (const auto& command :
         {GitStateCommand::status(), GitStateCommand::diffStat(), GitStateCommand::changedFiles()}) {
        const auto item = gitState(command, folder.path());
        EXPECT_TRUE(item.excerpt.starts_with("Unavailable: the command exited with code ")) << item.excerpt;
        EXPECT_TRUE(contains(lowercased(item.excerpt), "not a git repository")) << item.excerpt;
        EXPECT_NE(item.excerpt, command.emptySummary);
    }
    EXPECT_TRUE(commandSource().gitDiffHunkEvidence(folder.path()).empty());
}

// What git printed when it could not give the state (an error, its usage text) never becomes evidence: the
// state is missing, and what stands in the way is said instead.
TEST(CommandEvidenceSource, AGitStateGitCannotGiveIsTheRepositorysProblemNeverAnItem) {
    using Kind = GitRepositoryProblem::Kind;
    const TemporaryDirectory plain;
    const TemporaryDirectory bareParent;
    const auto bare = bareParent.path() / "shared.git";
    test::gitOutput(bareParent.path(), {"init", "-q", "--bare", bare.string()});
    ScratchGitRepository foreign;
    foreign.write("a.txt", "a\n");
    foreign.commitAll("first");
    const CommandEvidenceSource ownedByAnother(std::make_shared<test::ForeignOwnerGitRunner>(), SecretRedactor());
    const std::string safeFolder = std::filesystem::canonical(foreign.path()).string();

    struct Case {
        std::string name;
        const CommandEvidenceSource& source;
        std::filesystem::path folder;
        GitRepositoryProblem status;
        // The diff commands', whose message (git's usage text, outside a repository it may read) names no setting.
        GitRepositoryProblem::Kind diff;
    };
    const auto source = commandSource();
    const std::vector<Case> cases = {
        {"a folder outside any repository",
         source,
         plain.path(),
         {Kind::notRepository, std::string(GitRepositoryProblem::notRepositoryMessage)},
         Kind::notRepository},
        {"a bare repository",
         source,
         bare,
         {Kind::bareRepository, std::string(GitRepositoryProblem::bareRepositoryMessage)},
         Kind::bareRepository},
        {"a folder inside a bare repository",
         source,
         bare / "refs",
         {Kind::bareRepository, std::string(GitRepositoryProblem::bareRepositoryMessage)},
         Kind::bareRepository},
        {"a repository another user owns",
         ownedByAnother,
         foreign.path(),
         {Kind::notTrusted, std::string(GitRepositoryProblem::notTrustedPrefix) + safeFolder},
         Kind::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = c.source.gitState(GitStateCommand::status(), c.folder);
        EXPECT_FALSE(status.item.has_value());
        EXPECT_EQ(status.problem, c.status);
        for (const auto& command : {GitStateCommand::diffStat(), GitStateCommand::changedFiles()}) {
            const auto state = c.source.gitState(command, c.folder);
            EXPECT_FALSE(state.item.has_value()) << command.title;
            ASSERT_TRUE(state.problem.has_value()) << command.title;
            EXPECT_EQ(state.problem->kind, c.diff) << command.title;
        }
    }

    // Owned by the user, the same repository gives its state.
    const auto owned = source.gitState(GitStateCommand::status(), foreign.path());
    EXPECT_FALSE(owned.problem.has_value());
    ASSERT_TRUE(owned.item.has_value());
    EXPECT_EQ(owned.item->excerpt, "## main");
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(source.gitState(GitStateCommand::status(), plain.path(), stopped.get_token()).problem, std::nullopt);
}

TEST(CommandEvidenceSource, GitConfigurationCannotChangeWhatIsParsedOrRunAProgram) {
    ScratchGitRepository repository;
    const TemporaryDirectory outside;
    const auto marker = outside.path() / "ran";
    const auto hook = outside.writeExecutable("hook", "#!/bin/sh\necho hooked >> '" + marker.string() + "'\ncat\n");
    const std::vector<std::string> names{"sp ace.txt", "t\tab.txt", "\xE6\x97\xA5\xE6\x9C\xAC.md"};
    for (const auto& name : names) repository.write(name, numbered(40));
    repository.write(".gitattributes", "* diff=evil\n");
    repository.commitAll("first");
    for (const auto& name : names) repository.write(name, numbered(40, 20, "changed"));

    const std::vector<std::pair<std::string, std::string>> hostile{
        {"color.ui", "always"},          {"color.status", "always"},
        {"color.diff", "always"},        {"diff.noprefix", "true"},
        {"diff.mnemonicPrefix", "true"}, {"core.quotePath", "true"},
        {"diff.external", hook},         {"diff.evil.textconv", hook},
        {"core.fsmonitor", hook},        {"core.pager", hook},
        {"pager.diff", "true"},          {"pager.status", "true"},
        {"diff.context", "0"},           {"diff.relative", "false"},
        {"status.short", "false"},       {"diff.suppressBlankEmpty", "true"},
    };
    for (const auto& [key, value] : hostile) repository.git({"config", key, value});

    const auto hunks = commandSource().gitDiffHunkEvidence(repository.path());
    ASSERT_EQ(hunks.size(), 3u);
    for (std::size_t index = 0; index < names.size(); ++index) {
        EXPECT_EQ(hunks[index].sourceLocation->relativePath, names[index]);
        EXPECT_EQ(hunks[index].source.path, (repository.path() / names[index]).string());
        // Twelve lines of context on each side of line 20, whatever diff.context says.
        EXPECT_EQ(hunks[index].title, "Git diff: " + names[index] + ":8-32");
    }
    std::vector<ContextEvidence> items = hunks;
    for (const auto& command :
         {GitStateCommand::status(), GitStateCommand::diffStat(), GitStateCommand::changedFiles()}) {
        items.push_back(gitState(command, repository.path()));
    }
    for (const auto& item : items) {
        EXPECT_FALSE(contains(item.excerpt, "\x1B")) << item.title;
        EXPECT_FALSE(contains(item.excerpt, "hooked")) << item.title;
    }
    // Paths are shown as UTF-8, not as octal escapes.
    EXPECT_TRUE(contains(items.back().excerpt, names[2])) << items.back().excerpt;
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CommandEvidenceSource, HunksOfAProjectBelowTheRepositoryTopAreNamedFromTheProject) {
    ScratchGitRepository repository;
    repository.write("app/src/x.txt", "x\n");
    repository.write("other/y.txt", "y\n");
    repository.commitAll("first");
    repository.write("app/src/x.txt", "x2\n");
    repository.write("other/y.txt", "y2\n");

    const auto project = repository.path() / "app";
    const auto hunks = commandSource().gitDiffHunkEvidence(project);
    ASSERT_EQ(titles(hunks), std::vector<std::string>{"Git diff: src/x.txt:1-1"});
    EXPECT_EQ(hunks[0].source.path, (project / "src/x.txt").string());
}

TEST(CommandEvidenceSource, LeavesOutTheHunksOfSecretBearingFilesBeforeCountingTwelve) {
    ScratchGitRepository repository("secret-santa/demo");
    repository.write(".env", "DATABASE_URL=postgres://app:hunter2@db/app\n");
    repository.write("config/id_rsa", "old key\n");
    repository.write("many.txt", numbered(12 * 30));
    repository.commitAll("first");
    repository.write(".env", "DATABASE_URL=postgres://app:correct-horse@db/app\n");
    repository.write("config/id_rsa", "new key\n");
    std::string many;
    for (int line = 1; line <= 12 * 30; ++line) {
        many += (line % 30 == 15 ? "changed " : "line ") + std::to_string(line) + "\n";
    }
    repository.write("many.txt", many);

    // The project's own folder names are not judged: only the paths inside it.
    const auto hunks = commandSource().gitDiffHunkEvidence(repository.path());
    ASSERT_EQ(hunks.size(), 12u);
    for (const auto& hunk : hunks) {
        EXPECT_EQ(hunk.sourceLocation->relativePath, "many.txt");
        EXPECT_FALSE(contains(hunk.excerpt, "correct-horse"));
    }
}

TEST(CommandEvidenceSource, KeepsTheFirstTwelveHunksCutAndRedacted) {
    ScratchGitRepository repository;
    repository.write("many.txt", numbered(13 * 30));
    repository.write("big.txt", numbered(10));
    repository.commitAll("first");
    std::string many;
    for (int line = 1; line <= 13 * 30; ++line) {
        many += (line % 30 == 15 ? "changed " : "line ") + std::to_string(line) + "\n";
    }
    repository.write("many.txt", many);
    // "big.txt" sorts first: one long hunk holding a credential.
    repository.write("big.txt", "api_key=sk-abcdefghijklmnopqrstuvwxyz123456\n" + std::string(5000, 'y') + "\n");

    const auto hunks = commandSource().gitDiffHunkEvidence(repository.path());
    ASSERT_EQ(hunks.size(), 12u);
    EXPECT_EQ(hunks[0].sourceLocation->relativePath, "big.txt");
    EXPECT_EQ(hunks[0].redactionStatus, RedactionStatus::redacted);
    EXPECT_FALSE(contains(hunks[0].excerpt, "abcdefghijklmnopqrstuvwxyz123456"));
    EXPECT_TRUE(hunks[0].excerpt.ends_with("\n[excerpt truncated]"));
    // The fingerprint is of the hunk as git printed it, before cutting and redaction.
    EXPECT_NE(hunks[0].contentFingerprint, PromptPrivacy::fingerprint(hunks[0].excerpt));
    EXPECT_EQ(hunks[1].title, "Git diff: many.txt:3-27");
    EXPECT_EQ(hunks[11].title, "Git diff: many.txt:303-327");
}

TEST(CommandEvidenceSource, TurnsACommandsOutputIntoOneExcerpt) {
    const TemporaryDirectory folder;
    const auto run = [&](const std::vector<std::string>& command) {
        return commandSource().commandEvidence("Probe", command, folder.path(), "Nothing printed.");
    };
    EXPECT_EQ(run({"true"}).excerpt, "Nothing printed.");
    EXPECT_EQ(run({"printf", " \n\t \n"}).excerpt, "Nothing printed.");
    // Each stream is kept as printed; only the joined text is trimmed.
    EXPECT_EQ(run({"sh", "-c", "printf ' out\\n'; printf 'err  ' >&2"}).excerpt, "out\n\nerr");
    EXPECT_EQ(run({"sh", "-c", "printf '   '; printf err >&2"}).excerpt, "err");

    const std::string exact(1400, 'x');
    EXPECT_EQ(run({"printf", "%s", "\n" + exact + "\n"}).excerpt, exact);
    EXPECT_EQ(run({"printf", "%s", exact + "z"}).excerpt, exact + "\n[excerpt truncated]");

    const auto secret = run({"printf", "%s", "token: ghp_abcdefghijklmnopqrstuvwxyz0123456789"});
    EXPECT_EQ(secret.redactionStatus, RedactionStatus::redacted);
    EXPECT_FALSE(contains(secret.excerpt, "ghp_abcdefghijklmnopqrstuvwxyz0123456789"));
}

TEST(CommandEvidenceSource, ACommandThatFailsSaysSoInsteadOfReportingAnEmptyResult) {
    const TemporaryDirectory folder;
    const auto run = [&](const std::vector<std::string>& command, std::stop_token stop = {}) {
        return commandSource().commandEvidence("Probe", command, folder.path(), "Nothing printed.", stop);
    };
    EXPECT_EQ(run({"sh", "-c", "exit 3"}).excerpt, "Unavailable: the command exited with code 3.");
    EXPECT_EQ(run({"sh", "-c", "echo partial; exit 4"}).excerpt,
              "Unavailable: the command exited with code 4.\npartial");

    // A missing program: /usr/bin/env starts and says why it cannot go on.
    const auto missing = run({"tolvarine-no-such-program"});
    EXPECT_TRUE(missing.excerpt.starts_with("Unavailable: the command exited with code 127.\n")) << missing.excerpt;
    EXPECT_TRUE(contains(missing.excerpt, "tolvarine-no-such-program")) << missing.excerpt;
    EXPECT_EQ(missing.source.command, "/usr/bin/env tolvarine-no-such-program");

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(run({"sleep", "30"}, stopped.get_token()).excerpt, "Unavailable: the command was stopped.");
}

TEST(CommandEvidenceSource, ACommandThatCannotStartGivesARedactedUnavailableItem) {
    const TemporaryDirectory folder;
    const auto missingFolder = folder.path() / "token=abcdef0123456789";
    const auto item =
        commandSource().commandEvidence("Git status", {"git", "status"}, missingFolder, "Nothing printed.");
    EXPECT_TRUE(item.excerpt.starts_with("Command unavailable: ")) << item.excerpt;
    EXPECT_FALSE(contains(item.excerpt, "abcdef0123456789")) << item.excerpt;
    EXPECT_EQ(item.redactionStatus, RedactionStatus::redacted);
    EXPECT_EQ(item.source.command, "git status");
    EXPECT_EQ(item.tokenEstimate, 24);
    EXPECT_EQ(item.source.trustTier, TrustTier::gitDiffOrRuntime);
    EXPECT_TRUE(commandSource().gitDiffHunkEvidence(missingFolder).empty());
}
