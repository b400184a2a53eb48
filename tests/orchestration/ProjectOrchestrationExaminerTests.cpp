// The roster entry and its inspection against real git repositories: usability, the baseline commit,
// documentation issues and the declared version, what a missing folder keeps, and the stored form.
#include "orchestration/ProjectOrchestrationExaminer.hpp"

#include "FixedClock.hpp"
#include "OrchestrationFixtures.hpp"
#include "RecordingProcessRunner.hpp"
#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"
#include "WorktreeTestSupport.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Inspects real folders and git repositories and compares the updated roster entry with what git
// and the documents say. An entry starts uninspected; inspect takes it and returns a changed copy,
// which some tests feed back in to see what is replaced and what is kept. The runner records the
// git calls, so tests can check the commands or that none ran, and the fixed clock supplies the
// update time. That time lies five minutes after the entry's creation, so the two timestamps
// cannot be confused.
const Date inspectedTime = orchestrationTime + std::chrono::minutes{5};

// GoogleTest builds a new fixture object for every test, so the recorded calls start empty and an
// advanced clock does not carry over.
class ExaminerTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(inspectedTime);
    // Must stay below runner and clock: members are initialised in declaration order, and this one
    // copies both pointers. Sharing them lets a test read the calls or move the time after the
    // inspector was built.
    ProjectOrchestrationExaminer inspector{runner, DocsGovernanceChecker(), clock};

    static OrchestrationProject entryFor(const std::filesystem::path& folder) {
        return ProjectOrchestrationExaminer::added(folder.string(), orchestrationTime);
    }

    /// Every governed document but `leaveOut`, and metadata declaring `version`.
    static void governedDocuments(const ScratchGitRepository& repository, std::size_t leaveOut = 0) {
        // The first leaveOut names of the required list are skipped, so the expected issue count
        // equals leaveOut as long as the metadata file is not among them; it is written below in
        // any case.
        const auto required = DocsGovernanceChecker().requiredFiles();
        for (std::size_t index = leaveOut; index < required.size(); ++index) {
            // The metadata file is passed over here because the placeholder heading is not JSON
            // and would give no version.
            if (required[index] != "docs/project-metadata.json") repository.write(required[index], "# governed\n");
        }
        repository.write("docs/project-metadata.json", R"({"currentVersion":"2.4.0"})");
    }
};

TEST_F(ExaminerTest, ANewEntryIsNotYetInspectedAndHoldsTheResolvedPath) {
    TemporaryDirectory folder;
    std::filesystem::create_directories(folder.path() / "real" / "widgets");
    // The entry is added through this link and a dot component, so the stored path has to name the
    // real folder, not the way it was reached.
    std::filesystem::create_directory_symlink(folder.path() / "real", folder.path() / "link");
    const auto entry =
        ProjectOrchestrationExaminer::added((folder.path() / "link" / "." / "widgets").string(), orchestrationTime);
    EXPECT_FALSE(entry.id.isNil());
    // The expected path is resolved too, because the temporary directory may itself lie behind a
    // link on some systems.
    EXPECT_EQ(entry.path, resolvedPath((folder.path() / "real" / "widgets").string()));
    EXPECT_EQ(entry.displayName, "widgets");
    EXPECT_EQ(entry.version, std::nullopt);
    EXPECT_EQ(entry.gitStatus, "not inspected");
    EXPECT_EQ(entry.baselineRevision, std::nullopt);
    EXPECT_EQ(entry.docsIssueCount, 0);
    EXPECT_FALSE(entry.available);
    EXPECT_EQ(entry.message, "Project target added.");
    // Both lists are present and empty instead of unset, a difference that the stored form
    // preserves.
    EXPECT_EQ(entry.dependencyProjectIDs, std::vector<Uuid>{});
    EXPECT_EQ(entry.completionGates, std::vector<CrossProjectCompletionGate>{});
    EXPECT_EQ(entry.createdAt, orchestrationTime);
    EXPECT_EQ(entry.updatedAt, orchestrationTime);
}

TEST_F(ExaminerTest, AGitProjectIsReadyWithItsHeadItsIssueCountAndItsVersion) {
    ScratchGitRepository repository("widgets");
    governedDocuments(repository);
    repository.write("src/main.c", "int main(void) { return 0; }\n");
    repository.commitAll("First");
    // Written after the commit so that it stays untracked: the status gains a second line while
    // the project still counts as ready. Uncommitted work does not make a project unusable.
    repository.write("src/new.c", "\n");

    auto entry = entryFor(repository.path());
    // Dependencies and gates are filled in so the checks below can show that an inspection carries
    // them over instead of resetting them.
    entry.dependencyProjectIDs = std::vector<Uuid>{Uuid::random()};
    entry.completionGates = std::vector<CrossProjectCompletionGate>{gateOf(CrossProjectCompletionGateKind::npmTest)};
    const auto inspected = inspector.inspect(entry);

    EXPECT_TRUE(inspected.available);
    EXPECT_EQ(inspected.message, "Git project ready; 0 documentation issue(s).");
    EXPECT_EQ(inspected.gitStatus, "## main\n?? src/new.c");
    // The scratch repository runs its own git outside the recording runner, so this call does not
    // add to the two counted below.
    EXPECT_EQ(inspected.baselineRevision, trimmed(repository.git({"rev-parse", "HEAD"})));
    EXPECT_EQ(inspected.docsIssueCount, 0);
    EXPECT_EQ(inspected.version, "2.4.0");
    EXPECT_EQ(inspected.updatedAt, inspectedTime);
    EXPECT_EQ(inspected.id, entry.id);
    EXPECT_EQ(inspected.path, entry.path);
    EXPECT_EQ(inspected.displayName, "widgets");
    EXPECT_EQ(inspected.dependencyProjectIDs, entry.dependencyProjectIDs);
    EXPECT_EQ(inspected.completionGates, entry.completionGates);
    EXPECT_EQ(inspected.createdAt, orchestrationTime);

    // git runs pinned, one command after the other, pointed at the folder with -C.
    const auto calls = runner->calls();
    // Fatal on a mismatch, because the order checks further down index both calls.
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.executable, "/usr/bin/env");
        // The folder is passed to git as an argument and not as the working directory of the
        // process.
        EXPECT_EQ(call.workingDirectory, std::nullopt);
        EXPECT_EQ(call.options.timeoutSeconds, 20.0);
        EXPECT_EQ(call.options.outputLimit, 8'000);
        EXPECT_FALSE(call.options.standardInput.has_value());
        ASSERT_GE(call.arguments.size(), 3u);
        EXPECT_EQ(call.arguments.front(), "git");
        // Without this option a status may take the index lock to refresh it, which could get in
        // the way of another git command in the same repository.
        EXPECT_TRUE(contains(join(call.arguments, " "), "--no-optional-locks"));
        // Keeps git from starting a file system monitor that the inspected repository's own
        // configuration may name.
        EXPECT_TRUE(contains(join(call.arguments, " "), "core.fsmonitor=false"));
    }
    // Takes the last count arguments, so the options placed before the subcommand need not be
    // spelled out. The count must not exceed the number of arguments; the size check above ensures
    // at least three, the most asked for here.
    const auto tail = [](const std::vector<std::string>& arguments, std::size_t count) {
        return std::vector<std::string>(arguments.end() - static_cast<std::ptrdiff_t>(count), arguments.end());
    };
    for (const auto& call : calls) {
        EXPECT_EQ(std::vector<std::string>(call.arguments.begin(), call.arguments.begin() + 3),
                  (std::vector<std::string>{"git", "-C", repository.string()}));
    }
    // The status comes first and the commit second.
    EXPECT_EQ(tail(calls[0].arguments, 3), (std::vector<std::string>{"status", "--short", "--branch"}));
    EXPECT_EQ(tail(calls[1].arguments, 2), (std::vector<std::string>{"rev-parse", "HEAD"}));
}

TEST_F(ExaminerTest, TheIssueCountIsAPlainNumberWhateverItIs) {
    // One missing document matters as much as two: the wording keeps its "issue(s)" and has no
    // singular form.
    for (const std::size_t missing : {1u, 2u}) {
        SCOPED_TRACE(missing);
        // A new repository per round, because documents written in the first round would otherwise
        // fill the gaps of the second.
        ScratchGitRepository repository;
        governedDocuments(repository, missing);
        repository.commitAll("Docs");
        const auto inspected = inspector.inspect(entryFor(repository.path()));
        EXPECT_EQ(inspected.docsIssueCount, static_cast<std::int64_t>(missing));
        EXPECT_EQ(inspected.message, "Git project ready; " + std::to_string(missing) + " documentation issue(s).");
    }
}

TEST_F(ExaminerTest, ReInspectingAfterACommitMovesTheBaseline) {
    ScratchGitRepository repository;
    repository.write("a.txt", "a\n");
    repository.commitAll("First");
    const auto first = inspector.inspect(entryFor(repository.path()));
    repository.write("a.txt", "b\n");
    repository.commitAll("Second");
    // Fed with the first result and not a new entry, so a baseline is already there and has to be
    // replaced.
    const auto second = inspector.inspect(first);
    EXPECT_NE(second.baselineRevision, first.baselineRevision);
    EXPECT_EQ(second.baselineRevision, trimmed(repository.git({"rev-parse", "HEAD"})));
}

TEST_F(ExaminerTest, ARepositoryWithoutCommitsIsNotUsableButItsStatusAndDocumentsAreRead) {
    ScratchGitRepository repository;
    repository.write("docs/project-metadata.json", R"({"currentVersion":" 0.1.0-beta "})");
    auto entry = entryFor(repository.path());
    // A plausible old commit id. As HEAD names no commit yet, it has to be cleared; keeping it
    // would tie the entry to a commit this repository does not have.
    entry.baselineRevision = "0123456789abcdef0123456789abcdef01234567";
    const auto inspected = inspector.inspect(entry);
    EXPECT_FALSE(inspected.available);
    EXPECT_EQ(inspected.message, "Project is not a usable git repository.");
    EXPECT_EQ(inspected.baselineRevision, std::nullopt);
    EXPECT_EQ(inspected.gitStatus, "## No commits yet on main\n?? docs/");
    // Six documents are required and just the metadata file exists, which leaves five.
    EXPECT_EQ(inspected.docsIssueCount, 5);
    // The version is stored as written, with the spaces around it.
    EXPECT_EQ(inspected.version, " 0.1.0-beta ");
}

TEST_F(ExaminerTest, AFolderOutsideGitKeepsGitsErrorAsItsStatus) {
    TemporaryDirectory folder;
    const auto inspected = inspector.inspect(entryFor(folder.path()));
    EXPECT_FALSE(inspected.available);
    EXPECT_EQ(inspected.message, "Project is not a usable git repository.");
    // Git's own message takes the place of the status, so the entry itself tells why the project
    // is not usable. The folder is otherwise examined as usual, hence the full count of six below.
    EXPECT_TRUE(contains(inspected.gitStatus, "not a git repository")) << inspected.gitStatus;
    EXPECT_EQ(inspected.docsIssueCount, 6);
    EXPECT_EQ(inspected.version, std::nullopt);
}

TEST_F(ExaminerTest, AMissingFolderOrAFileOnlyBecomesUnavailableAndKeepsThePreviousResults) {
    ScratchGitRepository repository;
    // Two documents are left out so that the kept count, 2, differs both from a clean project's 0
    // and from the 6 of an empty folder.
    governedDocuments(repository, 2);
    repository.commitAll("Docs");
    const auto ready = inspector.inspect(entryFor(repository.path()));
    ASSERT_TRUE(ready.available);
    const auto file = repository.write("notes.txt", "not a folder\n");

    struct Case {
        std::string name;
        std::string path;
    };
    // Each path must be turned down before git or the documents are touched. For the NUL case the
    // explicit length 3 keeps the zero byte in the string; code that treated the path as a C
    // string would stop there and find the existing repository.
    const std::vector<Case> cases{
        {"deleted", (repository.path() / "gone").string()},
        {"a file", file.string()},
        {"relative", "widgets"},
        {"empty", ""},
        {"holding a NUL", repository.string() + std::string("\0/x", 3)},
    };
    // Moves the time on so that a refreshed updatedAt can be told from the one kept in the ready
    // entry.
    clock->advance(std::chrono::minutes{1});
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Starting from the ready entry gives each field a known earlier value, so a reset would
        // show.
        auto entry = ready;
        entry.path = testCase.path;
        const auto inspected = inspector.inspect(entry);
        EXPECT_FALSE(inspected.available);
        EXPECT_EQ(inspected.message, "Project directory is not available.");
        EXPECT_EQ(inspected.updatedAt, inspectedTime + std::chrono::minutes{1});
        EXPECT_EQ(inspected.gitStatus, ready.gitStatus);
        EXPECT_EQ(inspected.baselineRevision, ready.baselineRevision);
        EXPECT_EQ(inspected.docsIssueCount, 2);
        EXPECT_EQ(inspected.version, "2.4.0");
    }
    // Both calls belong to the ready inspection at the top: none of the five paths led to a git
    // run.
    EXPECT_EQ(runner->calls().size(), 2u);
}

TEST_F(ExaminerTest, APathWithDotsIsStandardisedBeforeEverythingUsesIt) {
    ScratchGitRepository repository("projects/widgets");
    repository.write("docs/project-metadata.json", R"({"currentVersion":"3.0.0"})");
    repository.commitAll("Metadata");
    auto entry = entryFor(repository.path());
    // The path leaves the folder, comes back, and ends in a dot and a separator. It names the same
    // place, so the inspection must find the repository and its metadata.
    entry.path = (repository.path() / ".." / "widgets" / "." / "").string();
    const auto inspected = inspector.inspect(entry);
    EXPECT_TRUE(inspected.available);
    EXPECT_EQ(inspected.version, "3.0.0");
    EXPECT_EQ(inspected.docsIssueCount, 5);
    // The tidied path serves the inspection alone; the entry keeps the spelling it came with.
    EXPECT_EQ(inspected.path, entry.path);
    for (const auto& call : runner->calls()) {
        const auto at = std::find(call.arguments.begin(), call.arguments.end(), "-C");
        // Fatal, because the next line reads the argument after the one found.
        ASSERT_NE(at, call.arguments.end());
        EXPECT_EQ(*(at + 1), repository.string());
    }
}

TEST_F(ExaminerTest, OnlyATextCurrentVersionOfAMetadataObjectIsTaken) {
    struct Case {
        std::string_view name;
        std::optional<std::string> contents;
        std::optional<std::string> version;
    };
    // Just a string under the right key of an object counts. It is not trimmed, so the escaped
    // newline in the first case survives, but a secret inside it is redacted. The list holds the
    // key and a version as plain items and still gives nothing.
    const std::vector<Case> cases{
        {"text", R"({"currentVersion":"1.0.0\n"})", "1.0.0\n"},
        {"a text holding a secret", R"({"currentVersion":"1.0.0 token=abc"})", "1.0.0 [REDACTED]"},
        {"a number", R"({"currentVersion":1.5})", std::nullopt},
        {"null", R"({"currentVersion":null})", std::nullopt},
        {"an object", R"({"currentVersion":{"major":1}})", std::nullopt},
        {"missing", R"({"version":"1.0.0"})", std::nullopt},
        {"a list", R"(["currentVersion","1.0.0"])", std::nullopt},
        {"not JSON", "currentVersion: 1.0.0", std::nullopt},
        {"no file", std::nullopt, std::nullopt},
    };
    ScratchGitRepository repository;
    repository.write("README.md", "x\n");
    repository.commitAll("First");
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto metadata = repository.path() / "docs/project-metadata.json";
        // Clears the previous case's file, which the case without contents relies on. In the first
        // round there is none, and remove then just returns false.
        std::filesystem::remove(metadata);
        if (testCase.contents) repository.write("docs/project-metadata.json", *testCase.contents);
        auto entry = entryFor(repository.path());
        // An old value is set so that an empty result proves the version was cleared and not
        // merely never filled.
        entry.version = "stale";
        EXPECT_EQ(inspector.inspect(entry).version, testCase.version);
    }
}

TEST_F(ExaminerTest, TheVersionIsNeverReadThroughALink) {
    TemporaryDirectory outside;
    // The target is valid metadata with a usable version, so the link is the sole reason for
    // getting none.
    outside.write("metadata.json", R"({"currentVersion":"9.9.9"})");
    ScratchGitRepository repository;
    repository.write("README.md", "x\n");
    repository.commitAll("First");
    std::filesystem::create_directories(repository.path() / "docs");
    std::filesystem::create_symlink(outside.path() / "metadata.json", repository.path() / "docs/project-metadata.json");
    auto entry = entryFor(repository.path());
    entry.version = "stale";
    const auto inspected = inspector.inspect(entry);
    EXPECT_EQ(inspected.version, std::nullopt);
    // Refusing the linked file costs the version alone; the project is still ready.
    EXPECT_TRUE(inspected.available);
}

TEST_F(ExaminerTest, AGitThatCannotStartOrThatRanOutOfTimeMakesTheProjectUnusable) {
    ScratchGitRepository repository;
    repository.write("a.txt", "a\n");
    repository.commitAll("First");
    const auto entry = entryFor(repository.path());

    const ProjectOrchestrationExaminer unlaunchable(std::make_shared<UnlaunchableRunner>(), DocsGovernanceChecker(),
                                                    clock);
    const auto notStarted = unlaunchable.inspect(entry);
    EXPECT_FALSE(notStarted.available);
    EXPECT_EQ(notStarted.message, "Project is not a usable git repository.");
    // With no git output to show, the launch error becomes the status.
    EXPECT_EQ(notStarted.gitStatus, "No such file or directory");
    EXPECT_EQ(notStarted.baselineRevision, std::nullopt);
    // The documents are counted without git, so this still works: the repository has none of the
    // six.
    EXPECT_EQ(notStarted.docsIssueCount, 6);

    // A status stopped at its time-out that still left exit status 0 did not finish.
    auto late = std::make_shared<AlteringRunner>();
    // Changes the result after the real command has run, so its output and exit status stay as
    // they were and just the time-out flag differs. The commit lookup is left untouched.
    late->alterResult = [](ProcessResult& result) {
        if (hasWords(result.command, {"status"})) result.timedOut = true;
    };
    const auto timedOut = ProjectOrchestrationExaminer(late, DocsGovernanceChecker(), clock).inspect(entry);
    EXPECT_FALSE(timedOut.available);
    EXPECT_EQ(timedOut.message, "Project is not a usable git repository.");
    // What was read is still reported: the status text and the commit are kept even though the
    // project is marked unusable.
    EXPECT_EQ(timedOut.gitStatus, "## main");
    EXPECT_EQ(timedOut.baselineRevision, trimmed(repository.git({"rev-parse", "HEAD"})));
}

TEST_F(ExaminerTest, AStoppedInspectionLeavesTheEntryAsItWas) {
    ScratchGitRepository repository;
    repository.write("a.txt", "a\n");
    repository.commitAll("First");
    const auto entry = entryFor(repository.path());
    std::stop_source stop;
    // Requested before the call, so the inspection has to notice it ahead of its first git
    // command. The entry comes back equal as a whole, so the update time has not moved either.
    stop.request_stop();
    EXPECT_EQ(inspector.inspect(entry, stop.get_token()), entry);
    EXPECT_TRUE(runner->calls().empty());
}

TEST_F(ExaminerTest, StoredFormOmitsAbsentOptionalsAndTellsAbsentListsFromEmptyOnes) {
    auto entry = entryFor("/work/projects/widgets");
    entry.version = "1.2.0";
    entry.baselineRevision = "abc123";
    entry.completionGates = std::vector<CrossProjectCompletionGate>{
        gateOf(CrossProjectCompletionGateKind::requiredArtifact, "dist/app.zip")};
    const auto encoded = json::encode(entry);
    // The keys are compared in order, not as a set, so the JSON type has to keep insertion order;
    // a sorted object would begin with "available".
    std::vector<std::string> keys;
    for (auto it = encoded.begin(); it != encoded.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "displayName", "version", "gitStatus", "baselineRevision",
                                              "docsIssueCount", "available", "message", "dependencyProjectIDs",
                                              "completionGates", "createdAt", "updatedAt"}));
    EXPECT_EQ(json::decode<OrchestrationProject>(encoded), entry);

    auto legacy = encoded;
    // These four are the optional fields of the thirteen; the other nine are shown to be required
    // further down.
    for (const auto* key : {"version", "baselineRevision", "dependencyProjectIDs", "completionGates"})
        legacy.erase(key);
    const auto decoded = json::decode<OrchestrationProject>(legacy);
    EXPECT_EQ(decoded.dependencyProjectIDs, std::nullopt);
    EXPECT_EQ(decoded.completionGates, std::nullopt);
    // The accessors hide the difference between an unset and an empty list, so callers can loop
    // without checking.
    EXPECT_TRUE(decoded.dependencies().empty());
    EXPECT_TRUE(decoded.gates().empty());
    // Encoding again gives the same object, so reading and saving an entry does not add empty
    // lists to it.
    EXPECT_EQ(json::encode(decoded), legacy);
    auto emptied = decoded;
    emptied.dependencyProjectIDs = std::vector<Uuid>{};
    // Equality does tell the two apart, although both list accessors would return the same empty
    // result.
    EXPECT_NE(emptied, decoded);

    for (const auto* key : {"id", "path", "displayName", "gitStatus", "docsIssueCount", "available", "message",
                            "createdAt", "updatedAt"}) {
        SCOPED_TRACE(key);
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<OrchestrationProject>(missing), JsonDecodeError);
    }
    auto badGate = encoded;
    // One unknown gate kind deep inside the list rejects the whole entry; the gate is not quietly
    // dropped.
    badGate["completionGates"][0]["kind"] = "makeCheck";
    EXPECT_THROW(json::decode<OrchestrationProject>(badGate), JsonDecodeError);
}

}  // namespace
