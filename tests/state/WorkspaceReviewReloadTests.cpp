// The diff review read again when the window is activated, on a real repository whose origin is GitHub (served
// by the fake ssh from a local bare repository): a fetch that moved the base, the git commands a reload after a
// commit runs, a return while the patch loads, and a check or a load whose work fails.
#include "GitHubOriginProject.hpp"
#include "HubWorld.hpp"

#include "foundation/Text.hpp"
#include "state/WorkspaceController.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvarine {
namespace {

using test::HubWorld;

/// Not a std::exception: a failure nothing below the hub's task registry foresees.
struct UnforeseenFailure {};

/// The world's runner, whose next command naming an armed argument fails by throwing.
class BreakingProcessRunner final : public ProcessRunning {
public:
    explicit BreakingProcessRunner(std::shared_ptr<ProcessRunning> real) : m_real(std::move(real)) {}

    using ProcessRunning::run;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_armed.empty() && std::find(arguments.begin(), arguments.end(), m_armed) != arguments.end()) {
                m_armed.clear();
                throw UnforeseenFailure{};
            }
        }
        return m_real->run(executable, arguments, workingDirectory, options, std::move(stop));
    }

    void breakNext(const std::string& argument) {
        const std::lock_guard lock(m_mutex);
        m_armed = argument;
    }

private:
    std::shared_ptr<ProcessRunning> m_real;
    std::mutex m_mutex;
    std::string m_armed;
};

class WorkspaceReviewReloadTests : public ::testing::Test, protected test::GitHubOriginProject {
protected:
    void SetUp() override {
        // "main" pushed to the origin, and the branch "feature" one commit past it, which adds src/app.txt.
        const auto made =
            test::copyOfTemplate("reviewed widgets and its origin", world.directory.path(), [](const auto& into) {
                GitHubOriginProject origin;
                HubWorld::makeRepositoryAt(into / "projects" / "widgets", "widgets");
                origin.attach((into / "projects" / "widgets").string(), into / "hosts");
                origin.write("src/app.txt", "one\ntwo\nthree\n");
                origin.commitAll("Retry the upload");
            });
        adoptCopy((world.directory.path() / "projects" / "widgets").string(), world.directory.path() / "hosts",
                  made / "hosts");
        world.environment.currentDirectory = project;
        auto platform = world.platform();
        platform.makeProcessRunner = [runner = runner] { return runner; };
        hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform);
        ASSERT_TRUE(HubWorld::settle(*hub));
    }
    void TearDown() override { world.runner->letGoAll(); }

    WorkspaceController& controller() { return hub->workspace(); }

    /// `contents` written to src/app.txt and reviewed: the report lists the file, which is selected.
    void selectChanged(const std::string& contents) {
        write("src/app.txt", contents);
        DiffReviewReport report;
        report.taskID = hub->state().taskRun.id;
        report.changedFiles = {"src/app.txt"};
        hub->set<WorkbenchField::diffReviewReport>(report);
        controller().selectDiffReviewFile("src/app.txt");
    }
    /// The same, once its patch has loaded.
    void reviewChange(const std::string& contents) {
        selectChanged(contents);
        ASSERT_TRUE(HubWorld::settle(*hub));
        ASSERT_FALSE(hub->state().isDiffPatchLoading);
    }
    /// The window is activated again, and what that starts has ended.
    void windowActivated() {
        controller().refreshDiffReviewIfChanged();
        ASSERT_TRUE(HubWorld::settle(*hub));
    }
    /// Whether a command with that argument has started since the `from`th, the hub's queued calls running
    /// meanwhile.
    bool startedWith(const std::string& argument, std::size_t from = 0) {
        return test::processEventsUntil([&] {
            const auto commands = world.runner->commands();
            return std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(std::min(from, commands.size())),
                               commands.end(), [&](const std::vector<std::string>& command) {
                                   return std::find(command.begin(), command.end(), argument) != command.end();
                               });
        });
    }
    /// The git subcommands of the commands run since the `from`th.
    std::vector<std::string> gitSubcommandsSince(std::size_t from) const {
        std::vector<std::string> names;
        const auto commands = world.runner->commands();
        for (auto command = commands.begin() + static_cast<std::ptrdiff_t>(from); command != commands.end();
             ++command) {
            for (const auto& word : {"status", "rev-parse", "merge-base", "diff", "symbolic-ref", "ls-files"}) {
                if (std::find(command->begin(), command->end(), word) != command->end()) {
                    names.emplace_back(word);
                    break;
                }
            }
        }
        return names;
    }
    /// Whether the patch shown has that line of that kind.
    bool patchShows(DiffPatchLineKind kind, const std::string& text) const {
        const auto& patch = hub->state().diffFilePatch;
        return patch && std::any_of(patch->lines.begin(), patch->lines.end(),
                                    [&](const DiffPatchLine& line) { return line.kind == kind && line.text == text; });
    }

    HubWorld world;
    std::shared_ptr<BreakingProcessRunner> runner = std::make_shared<BreakingProcessRunner>(world.runner);
    std::unique_ptr<WorkbenchViewModel> hub;
};

// A commit is read again with four git commands: the check's status and the base's commit, then the merge base and
// the patch; the branch and HEAD come from the status. A fetch that moved the base since is read again as well,
// though the working tree did not change.
TEST_F(WorkspaceReviewReloadTests, AFetchThatMovedTheBaseIsReadAgainAndACommitWithFourGitCommands) {
    reviewChange("one\ntwo changed\nthree\n");
    const auto retry = head();
    commitAll("Say it changed");
    auto before = world.runner->commands().size();
    windowActivated();
    EXPECT_EQ(gitSubcommandsSince(before), (std::vector<std::string>{"status", "rev-parse", "merge-base", "diff"}));
    const auto mainCommit = trimmed(git({"rev-parse", "origin/main"}));
    EXPECT_EQ(hub->state().diffPatchSource, (DiffReviewSource{"origin/main", mainCommit, head()}));
    EXPECT_TRUE(patchShows(DiffPatchLineKind::addition, "+one")) << "the whole file is new since the base";

    before = world.runner->commands().size();
    const auto shown = hub->state().diffFilePatch;
    windowActivated();
    EXPECT_EQ(gitSubcommandsSince(before), (std::vector<std::string>{"status", "rev-parse"}));
    EXPECT_EQ(hub->state().diffFilePatch, shown) << "nothing changed: the patch was not read again";

    // The first commit of the branch reached main upstream, and was fetched: the review now shows the second alone.
    git({"push", "-q", "origin", retry + ":refs/heads/main"});
    git({"fetch", "-q", "origin"});
    ASSERT_EQ(trimmed(git({"rev-parse", "origin/main"})), retry);
    windowActivated();
    EXPECT_EQ(hub->state().diffPatchSource, (DiffReviewSource{"origin/main", retry, head()}));
    EXPECT_TRUE(patchShows(DiffPatchLineKind::removal, "-two"));
    EXPECT_TRUE(patchShows(DiffPatchLineKind::addition, "+two changed"));
    EXPECT_FALSE(patchShows(DiffPatchLineKind::addition, "+one"));
}

// The user commits while the patch of the file just selected is still being read, and comes back to the window:
// that return is not lost behind the load, and the review ends on the committed change.
TEST_F(WorkspaceReviewReloadTests, AReturnWhileThePatchLoadsIsCheckedOnceTheLoadLanded) {
    world.runner->hold("--unified=3");
    selectChanged("one\ntwo changed\nthree\n");
    ASSERT_TRUE(startedWith("--unified=3")) << "the load did not reach the patch";
    commitAll("Say it changed");
    controller().refreshDiffReviewIfChanged();
    world.runner->letGo("--unified=3");
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_FALSE(hub->state().isDiffPatchLoading);
    EXPECT_TRUE(hub->state().diffPatchSource.isCommitted());
    EXPECT_EQ(hub->state().diffPatchSource.head, head());
    EXPECT_TRUE(patchShows(DiffPatchLineKind::addition, "+two changed"));
}

// A check, then a load, whose work fails in a way nothing foresaw: neither leaves the review marked as under way,
// and the next return to the window still reads a commit.
TEST_F(WorkspaceReviewReloadTests, ACheckOrALoadThatFailsLeavesTheNextReturnChecking) {
    reviewChange("one\ntwo changed\nthree\n");
    const auto shown = hub->state().diffFilePatch;

    runner->breakNext("--porcelain=v2");
    windowActivated();
    EXPECT_EQ(hub->state().diffFilePatch, shown) << "a failed check changes nothing";
    commitAll("Say it changed");
    windowActivated();
    EXPECT_TRUE(hub->state().diffPatchSource.isCommitted()) << "the return after the failed check was not checked";
    EXPECT_EQ(hub->state().diffPatchSource.head, head());

    write("src/app.txt", "one\ntwo changed\nthree\nfour\n");
    runner->breakNext("--porcelain=v2");
    controller().reloadDiffFilePatch();
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_FALSE(hub->state().isDiffPatchLoading) << "a failed load still loading";
    windowActivated();
    EXPECT_FALSE(hub->state().diffPatchSource.isCommitted()) << "the working tree's own change again";
    EXPECT_TRUE(patchShows(DiffPatchLineKind::addition, "+four"));
}

}  // namespace
}  // namespace tolvarine
