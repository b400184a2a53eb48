// The workspace controller's pull request on a real repository whose origin is GitHub: pushes land in a
// local bare repository served by the fake ssh, and the fake gh answers in gh's formats. The preview and its
// intent, the default body, the three approval-gated actions with their audits (no push of a branch that
// moved since its preview nor under a policy edited since the approval was checked, the created record the
// newest stored one), and what becomes of a result that arrives after a project switch.
#include "GitHubOriginProject.hpp"
#include "HeldStoreCalls.hpp"
#include "HubWorld.hpp"

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Text.hpp"
#include "review/GitHubPullRequestAdapter.hpp"
#include "review/PullRequestCheckSnapshot.hpp"
#include "review/RemoteActionAudit.hpp"
#include "state/WorkbenchStoreWriter.hpp"
#include "state/WorkspaceController.hpp"
#include "store/LocalSQLiteStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

namespace tolvarine {
namespace {

using test::HubWorld;
using Controller = WorkspaceController;

/// The hub's clock, which makes a chosen edit the next time it is read: an edit at a moment of a step that
/// nothing else lets a test reach.
class EditingClock final : public Clock {
public:
    explicit EditingClock(std::shared_ptr<const Clock> clock) : m_clock(std::move(clock)) {}

    Date now() const override {
        std::function<void()> edit;
        {
            const std::lock_guard lock(m_mutex);
            edit = std::exchange(m_edit, {});
        }
        if (edit) edit();
        return m_clock->now();
    }
    void editAtNextRead(std::function<void()> edit) {
        const std::lock_guard lock(m_mutex);
        m_edit = std::move(edit);
    }

private:
    std::shared_ptr<const Clock> m_clock;
    mutable std::mutex m_mutex;
    mutable std::function<void()> m_edit;
};

class WorkspacePullRequestTests : public ::testing::Test, protected test::GitHubOriginProject {
protected:
    void SetUp() override {
        // The project and its origin, made once by the git steps below and copied into each test's world.
        const auto made = test::copyOfTemplate("widgets and its origin", world.directory.path(), [](const auto& into) {
            GitHubOriginProject origin;
            HubWorld::makeRepositoryAt(into / "projects" / "widgets", "widgets");
            origin.attach((into / "projects" / "widgets").string(), into / "hosts");
            origin.write("src/app.txt", "one\ntwo\nthree\n");
            origin.commitAll("Retry the upload");
            // The policy file written by the tests is not a change of the branch.
            std::ofstream(std::filesystem::path(origin.project) / ".git/info/exclude", std::ios::app)
                << ".tolvarine/\n";
        });
        adoptCopy((world.directory.path() / "projects" / "widgets").string(), world.directory.path() / "hosts",
                  made / "hosts");

        world.environment.currentDirectory = project;
        hub = world.bootstrap();
        ASSERT_TRUE(HubWorld::settle(*hub));
        hub->set<WorkbenchField::pullRequestTitle>("Fix the upload retry");
        storePath = hub->storeWriter()->path();
    }
    void TearDown() override { world.runner->letGoAll(); }

    /// A policy whose one rule denies `action`: it changes the policy's hash whatever it denies.
    void writePolicyDenying(const std::string& action) const {
        write(".tolvarine/policy.json", R"({"version":1,"rules":[{"id":"no-)" + action +
                                            R"(","effect":"deny","actions":[")" + action +
                                            R"("],"explanation":"Pull requests are manual here."}]})");
    }

    /// Runs an operation and waits for its background work.
    template <typename Operation>
    void run(Operation operation) {
        operation();
        ASSERT_TRUE(HubWorld::settle(*hub));
    }
    void prepare() {
        run([&] { controller().preparePullRequest(); });
    }
    /// `contents` written to src/app.txt and reviewed: the report lists the file and its patch is loaded.
    void reviewChange(const std::string& contents) {
        write("src/app.txt", contents);
        DiffReviewReport report;
        report.taskID = hub->state().taskRun.id;
        report.changedFiles = {"src/app.txt"};
        hub->set<WorkbenchField::diffReviewReport>(report);
        run([&] { controller().selectDiffReviewFile("src/app.txt"); });
    }
    /// Prepares, approves and creates the pull request.
    void createPullRequest() {
        prepare();
        ASSERT_TRUE(hub->state().pendingRemoteActionIntent.has_value()) << hub->state().statusMessage;
        run([&] { controller().approveAndCreatePullRequest(); });
        ASSERT_EQ(hub->state().statusMessage, "Pull request created.");
    }

    /// Calls of the fake gh whose arguments begin with `words`.
    std::size_t ghCalls(const std::string& words) const {
        std::size_t count = 0;
        std::istringstream lines(world.agentLog());
        for (std::string line; std::getline(lines, line);) count += line.rfind(words, 0) == 0 ? 1 : 0;
        return count;
    }

    LocalSQLiteStore store(const std::string& path) {
        if (hub->storeWriter() != nullptr) hub->storeWriter()->flush();
        return LocalSQLiteStore(path);
    }

    DiffReviewComment comment(std::optional<std::int64_t> line, DiffReviewCommentSide side,
                              std::optional<std::string> anchor, const std::string& message) const {
        DiffReviewComment made;
        made.id = Uuid::random();
        made.taskID = hub->state().taskRun.id;
        made.file = "src/app.txt";
        made.line = line;
        made.side = side;
        made.message = message;
        made.anchorFingerprint = std::move(anchor);
        made.createdAt = hub->now();
        return made;
    }

    /// Whether a command with that argument has started, the hub's queued calls running meanwhile (a
    /// remote step may start from one).
    bool startedWith(const std::string& argument) {
        return test::processEventsUntil([&] {
            const auto commands = world.runner->commands();
            return std::any_of(commands.begin(), commands.end(), [&](const std::vector<std::string>& command) {
                return std::find(command.begin(), command.end(), argument) != command.end();
            });
        });
    }

    /// The approval was refused as no longer matching before anything was pushed or created, and the refusal
    /// audited under the policy the approval was given under.
    void expectRefusedBeforeAnythingRemote(const std::string& approvedPolicyHash) {
        const std::string mismatch =
            "The one-time remote approval is missing, consumed, or no longer matches the current intent.";
        EXPECT_EQ(hub->state().statusMessage, mismatch);
        EXPECT_EQ(remoteHead("feature"), "") << "nothing was pushed";
        EXPECT_EQ(ghCalls("pr "), 0u);
        EXPECT_FALSE(hub->state().pullRequestRecord.has_value());
        auto stored = store(storePath);
        EXPECT_TRUE(stored.fetchPullRequestRecords().empty());
        const auto audits = stored.fetchRemoteActionAudits();
        ASSERT_EQ(audits.size(), 1u);
        EXPECT_EQ(audits[0].outcome, "failed: " + mismatch);
        EXPECT_EQ(audits[0].policyHash, approvedPolicyHash);
    }

    Controller& controller() { return hub->workspace(); }

    HubWorld world;
    std::unique_ptr<WorkbenchViewModel> hub;
    std::string storePath;
};

TEST_F(WorkspacePullRequestTests, ThePreviewAndItsIntentComeFromTheLiveBranchWithTheDefaultBody) {
    VerificationReport report = hub->state().verificationReport;
    report.commands.resize(4);
    report.commands[0].exitCode = 0;
    report.commands[1].exitCode = 0;
    report.commands[2].exitCode = 2;
    hub->set<WorkbenchField::verificationReport>(report);
    auto open = comment(std::nullopt, DiffReviewCommentSide::general, std::nullopt, "open");
    auto resolved = open;
    resolved.id = Uuid::random();
    resolved.state = DiffReviewCommentState::resolved;
    auto otherTask = open;
    otherTask.id = Uuid::random();
    otherTask.taskID = Uuid::random();
    hub->set<WorkbenchField::diffReviewComments>({open, resolved, otherTask});

    const auto body = "Tolvarine governed local candidate.\n\n- Task ID: " + hub->state().taskRun.id.text() +
                      "\n- Verification: 2/4 local gate(s) passed\n- Open review comments: 1\n\n"
                      "No raw task prompt, command output, credential, provider claim, or billing claim is included.";
    EXPECT_EQ(controller().defaultPullRequestBody(1), body);
    EXPECT_NE(body.find(hub->state().taskRun.id.text()), std::string::npos);

    hub->set<WorkbenchField::pullRequestTitle>("  Fix the upload retry \n");
    hub->set<WorkbenchField::pullRequestBody>(" \n\t");
    hub->set<WorkbenchField::pullRequestBaseBranch>("");
    controller().preparePullRequest();
    EXPECT_EQ(hub->state().statusMessage, Controller::preparingPreviewMessage);
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().statusMessage, Controller::previewReadyMessage);
    const auto& preview = hub->state().pullRequestPreflight;
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->title, "Fix the upload retry");
    EXPECT_EQ(preview->body, body);
    EXPECT_EQ(preview->baseBranch, "main");
    EXPECT_EQ(preview->headBranch, "feature");
    const auto& intent = hub->state().pendingRemoteActionIntent;
    ASSERT_TRUE(intent.has_value());
    EXPECT_EQ(intent->kind, RemoteActionKind::pushAndCreatePullRequest);
    EXPECT_EQ(intent->repository, "octo/widgets");
    EXPECT_EQ(intent->headSHA, head());
    EXPECT_EQ(intent->policyHash, hub->state().projectPolicy.policyHash);
    EXPECT_EQ(intent->fingerprint(), preview->intent(intent->policyHash).fingerprint());
    ASSERT_TRUE(hub->state().lastPolicyDecision.has_value());
    EXPECT_EQ(hub->state().lastPolicyDecision->effect, PolicyEffect::requireApproval);
    // Local only: nothing pushed, gh never asked.
    EXPECT_EQ(remoteHead("feature"), "");
    EXPECT_EQ(ghCalls("pr ") + ghCalls("api"), 0u);

    // A body with text goes as it was typed.
    hub->set<WorkbenchField::pullRequestBody>("  Kept as typed.\n");
    prepare();
    EXPECT_EQ(hub->state().pullRequestPreflight->body, "  Kept as typed.\n");
}

TEST_F(WorkspacePullRequestTests, PreparingIsRefusedWithABlankTitleADenyingPolicyOrADirtyTree) {
    hub->set<WorkbenchField::pullRequestTitle>(" \n ");
    controller().preparePullRequest();
    EXPECT_EQ(hub->state().statusMessage, "Pull request title is required");
    EXPECT_EQ(hub->tasks().workerCount(), 0u);

    hub->set<WorkbenchField::pullRequestTitle>("Fix the upload retry");
    prepare();
    const auto intent = hub->state().pendingRemoteActionIntent;
    ASSERT_TRUE(intent.has_value());

    // A denying policy leaves the earlier preview and intent; its approval is refused again later. The policy is
    // read afresh off the GUI thread, before anything of the preview runs.
    writePolicyDenying("remotePullRequestCreate");
    const auto commands = world.runner->commands().size();
    const auto allowed = hub->state().projectPolicy;
    controller().preparePullRequest();
    EXPECT_EQ(hub->state().statusMessage, Controller::preparingPreviewMessage);
    EXPECT_EQ(hub->state().projectPolicy, allowed) << "the policy was read on the GUI thread";
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().statusMessage, "Pull requests are manual here.");
    EXPECT_EQ(hub->state().lastPolicyDecision->effect, PolicyEffect::deny);
    EXPECT_NE(hub->state().projectPolicy.policyHash, allowed.policyHash);
    EXPECT_EQ(hub->state().lastPolicyDecision->policyHash, hub->state().projectPolicy.policyHash);
    EXPECT_EQ(hub->state().pendingRemoteActionIntent, intent);
    EXPECT_EQ(world.runner->commands().size(), commands) << "nothing of the preview ran";
    std::filesystem::remove(std::filesystem::path(project) / ".tolvarine/policy.json");

    write("notes.txt", "uncommitted\n");
    prepare();
    EXPECT_EQ(hub->state().statusMessage, "Commit or otherwise resolve local changes before preparing a pull request.");
    EXPECT_FALSE(hub->state().pullRequestPreflight.has_value());
    EXPECT_FALSE(hub->state().pendingRemoteActionIntent.has_value());
}

TEST_F(WorkspacePullRequestTests, WithoutAStoreNothingRemoteIsPrepared) {
    HubWorld storeless;
    storeless.environment.currentDirectory = project;
    storeless.environment.variables["XDG_DATA_HOME"] = storeless.directory.write("no-data", "file").string();
    auto withoutStore = storeless.bootstrap();
    ASSERT_TRUE(HubWorld::settle(*withoutStore));
    withoutStore->workspace().preparePullRequest();
    EXPECT_EQ(withoutStore->state().statusMessage,
              "Remote PR work is blocked because its local audit store is unavailable");
    EXPECT_EQ(withoutStore->tasks().workerCount(), 0u);
}

TEST_F(WorkspacePullRequestTests, AnApprovedPreviewIsPushedAndCreatedOnceRecordedAndAudited) {
    prepare();
    controller().approveAndCreatePullRequest();
    EXPECT_EQ(hub->state().statusMessage, Controller::pushingMessage);
    EXPECT_FALSE(hub->state().pendingRemoteActionIntent.has_value());
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().statusMessage, "Pull request created.");
    EXPECT_EQ(remoteHead("feature"), head());
    const auto& record = hub->state().pullRequestRecord;
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->number, 7);
    EXPECT_EQ(record->state, PullRequestLifecycleState::open);
    EXPECT_EQ(record->taskID, hub->state().taskRun.id);
    EXPECT_EQ(controller().pullRequestWebURL(), "https://github.com/octo/widgets/pull/7");

    auto stored = store(storePath);
    EXPECT_EQ(stored.fetchPullRequestRecords(), std::vector<PullRequestRecord>{*record});
    const auto audits = stored.fetchRemoteActionAudits();
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].outcome, "Pull request created.");
    EXPECT_EQ(audits[0].kind, RemoteActionKind::pushAndCreatePullRequest);
    EXPECT_EQ(audits[0].taskID, hub->state().taskRun.id);

    // The preview's intent was spent: a second approval asks for a new preview and calls gh no more.
    controller().approveAndCreatePullRequest();
    EXPECT_EQ(hub->state().statusMessage, "Prepare a current pull request preview before approval");
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(ghCalls("pr create"), 1u);
    EXPECT_EQ(store(storePath).fetchRemoteActionAudits().size(), 1u);
}

TEST_F(WorkspacePullRequestTests, EditingTheTitleBodyOrBaseBranchClearsThePendingIntent) {
    const std::pair<WorkbenchField, std::function<void()>> edits[] = {
        {WorkbenchField::pullRequestTitle, [&] { hub->set<WorkbenchField::pullRequestTitle>("Another title"); }},
        {WorkbenchField::pullRequestBody, [&] { hub->set<WorkbenchField::pullRequestBody>("A body never previewed"); }},
        {WorkbenchField::pullRequestBaseBranch, [&] { hub->set<WorkbenchField::pullRequestBaseBranch>("release"); }},
    };
    const auto prepareFromFirstInputs = [&] {
        hub->set<WorkbenchField::pullRequestTitle>("Fix the upload retry");
        hub->set<WorkbenchField::pullRequestBody>("");
        hub->set<WorkbenchField::pullRequestBaseBranch>("main");
        prepare();
    };
    for (const auto& [field, edit] : edits) {
        prepareFromFirstInputs();
        ASSERT_TRUE(hub->state().pendingRemoteActionIntent.has_value());
        edit();
        // Approved in the same turn as the edit: refused all the same.
        controller().approveAndCreatePullRequest();
        EXPECT_EQ(hub->state().statusMessage, "Prepare a current pull request preview before approval")
            << workbenchFieldName(field);
        EXPECT_FALSE(hub->state().pendingRemoteActionIntent.has_value());

        prepareFromFirstInputs();
        ASSERT_TRUE(hub->state().pendingRemoteActionIntent.has_value());
        edit();
        test::processPendingEvents();
        // Reported by the hub's change signal, the edit clears the intent at once.
        EXPECT_FALSE(hub->state().pendingRemoteActionIntent.has_value()) << workbenchFieldName(field);
    }
    // An edit made while the preview was built leaves the preview without an intent.
    world.runner->hold("--show-current");
    hub->set<WorkbenchField::pullRequestBaseBranch>("main");
    controller().preparePullRequest();
    ASSERT_TRUE(startedWith("--show-current"));
    hub->set<WorkbenchField::pullRequestTitle>("Edited meanwhile");
    world.runner->letGo("--show-current");
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_TRUE(hub->state().pullRequestPreflight.has_value());
    EXPECT_FALSE(hub->state().pendingRemoteActionIntent.has_value());
    EXPECT_EQ(hub->state().statusMessage, "Prepare a current pull request preview before approval");
    EXPECT_EQ(remoteHead("feature"), "");
    EXPECT_EQ(ghCalls("pr ") + ghCalls("api"), 0u);
}

TEST_F(WorkspacePullRequestTests, AChangedPolicyExpiresTheApproval) {
    for (const auto* action : {"localWrite", "remotePullRequestCreate"}) {
        std::filesystem::remove(std::filesystem::path(project) / ".tolvarine/policy.json");
        prepare();
        ASSERT_TRUE(hub->state().pendingRemoteActionIntent.has_value());
        const auto approvedHash = hub->state().pendingRemoteActionIntent->policyHash;
        writePolicyDenying(action);
        controller().approveAndCreatePullRequest();
        EXPECT_EQ(hub->state().statusMessage, "Pull request approval expired because the preview or policy changed")
            << action;
        EXPECT_FALSE(hub->state().pendingRemoteActionIntent.has_value());
        ASSERT_TRUE(hub->state().lastPolicyDecision.has_value());
        EXPECT_NE(hub->state().lastPolicyDecision->policyHash, approvedHash);
        EXPECT_EQ(hub->tasks().workerCount(), 0u);
    }
    EXPECT_EQ(remoteHead("feature"), "");
    EXPECT_TRUE(store(storePath).fetchRemoteActionAudits().empty());
}

// A preview approved as it was shown, whose branch gained a commit since under the same title, body and base:
// the approval is refused before anything is pushed or created, and the refusal is audited.
TEST_F(WorkspacePullRequestTests, ABranchThatMovedSinceThePreviewIsNeverPushedUnderItsApproval) {
    prepare();
    ASSERT_TRUE(hub->state().pendingRemoteActionIntent.has_value());
    const auto approvedHash = hub->state().pendingRemoteActionIntent->policyHash;
    const auto previewed = hub->state().pullRequestPreflight->headSHA;
    write("src/app.txt", "one\ntwo\nthree\nfour\n");
    commitAll("A commit the preview never showed");
    ASSERT_NE(head(), previewed);

    run([&] { controller().approveAndCreatePullRequest(); });
    expectRefusedBeforeAnythingRemote(approvedHash);
}

// The policy file edited after the hub checked the approval against it, before the remote step began: the
// step looks at the policy again, so nothing is pushed or created, and the refusal is audited.
TEST_F(WorkspacePullRequestTests, APolicyEditedOnceTheApprovalWasCheckedStopsTheRemoteStep) {
    auto clock = std::make_shared<EditingClock>(world.clock);
    hub.reset();
    auto platform = world.platform();
    platform.clock = clock;
    hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform);
    ASSERT_TRUE(HubWorld::settle(*hub));
    hub->set<WorkbenchField::pullRequestTitle>("Fix the upload retry");
    prepare();
    ASSERT_TRUE(hub->state().pendingRemoteActionIntent.has_value()) << hub->state().statusMessage;
    const auto approvedHash = hub->state().pendingRemoteActionIntent->policyHash;

    // The hub reads the policy file, then the time of its decision: the edit lands between the two.
    clock->editAtNextRead([&] { writePolicyDenying("localWrite"); });
    run([&] { controller().approveAndCreatePullRequest(); });
    ASSERT_EQ(hub->state().lastPolicyDecision->policyHash, approvedHash) << "the hub decided on the policy of before";
    expectRefusedBeforeAnythingRemote(approvedHash);
}

// The record of the created pull request stays the newest stored one, also when a save of an older record of
// the task was still waiting in the store writer while the remote step kept the new one.
TEST_F(WorkspacePullRequestTests, TheCreatedRecordStaysTheNewestStoredOneBehindAnOlderQueuedSave) {
    test::HeldStoreCalls held;
    hub.reset();
    auto platform = world.platform();
    platform.storeCallCheck = held.check();
    hub = WorkbenchViewModel::bootstrap(world.settings(), world.environment, platform);
    ASSERT_TRUE(HubWorld::settle(*hub));
    hub->set<WorkbenchField::pullRequestTitle>("Fix the upload retry");
    // An earlier attempt of the task, pushed but without its pull request.
    PullRequestRecord earlier;
    earlier.id = Uuid::random();
    earlier.taskID = hub->state().taskRun.id;
    earlier.repository = GitHubRepositoryIdentity{"github.com", "octo", "widgets"};
    earlier.headBranch = "feature";
    earlier.baseBranch = "main";
    earlier.headSHA = head();
    earlier.state = PullRequestLifecycleState::branchPushedPRPending;
    earlier.createdAt = hub->now();
    earlier.updatedAt = hub->now();
    hub->set<WorkbenchField::pullRequestRecord>(earlier);
    prepare();
    ASSERT_TRUE(hub->state().pendingRemoteActionIntent.has_value()) << hub->state().statusMessage;

    held.hold("saveBatch");
    hub->saveCurrentState();
    ASSERT_TRUE(test::processEventsUntil([&] { return held.isWaiting("saveBatch"); }));
    controller().approveAndCreatePullRequest();
    ASSERT_TRUE(test::processEventsUntil([&] { return hub->state().statusMessage == "Pull request created."; }))
        << hub->state().statusMessage;
    held.letGo();
    ASSERT_TRUE(HubWorld::settle(*hub));

    const auto created = *hub->state().pullRequestRecord;
    ASSERT_NE(created.id, earlier.id);
    const auto stored = store(storePath).fetchPullRequestRecords();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.front(), created);
    // So the next launch shows the pull request that was created.
    hub.reset();
    hub = world.bootstrap();
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().pullRequestRecord, created);
}

TEST_F(WorkspacePullRequestTests, CommentSynchronizationPublishesAnchoredCommentsAndImportsTheOthers) {
    createPullRequest();
    world.setGitHubBehaviour("comments");
    // An uncommitted change gives the comments a patch to be anchored in.
    write("src/app.txt", "one\ntwo changed\nthree\n");
    hub->set<WorkbenchField::diffReviewComments>({});
    DiffReviewReport report;
    report.taskID = hub->state().taskRun.id;
    report.changedFiles = {"src/app.txt"};
    hub->set<WorkbenchField::diffReviewReport>(report);
    hub->workspace().selectDiffReviewFile("src/app.txt");
    ASSERT_TRUE(HubWorld::settle(*hub));
    hub->set<WorkbenchField::diffCommentLine>("2");
    hub->set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::newSide);
    hub->set<WorkbenchField::diffCommentMessage>("Say why it changed");
    hub->workspace().addDiffReviewComment();
    ASSERT_EQ(hub->state().diffReviewComments.size(), 1u) << hub->state().statusMessage;

    controller().approveAndSynchronizePullRequestComments();
    EXPECT_EQ(hub->state().statusMessage, Controller::synchronizingMessage);
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().statusMessage,
              "Pull request comments synchronized; imported content remains untrusted and local-only");
    const auto& remote = hub->state().remoteReviewComments;
    // The published comment and the pull request's three comments with a body read from GitHub.
    ASSERT_EQ(remote.size(), 4u);
    EXPECT_EQ(std::count_if(remote.begin(), remote.end(),
                            [&](const RemoteReviewComment& row) {
                                return row.localCommentID == hub->state().diffReviewComments[0].id;
                            }),
              1);
    EXPECT_EQ(ghCalls("api --method POST"), 1u);

    auto stored = store(storePath);
    EXPECT_EQ(stored.fetchRemoteReviewComments().size(), 4u);
    EXPECT_EQ(stored.fetchPullRequestRecords().front(), *hub->state().pullRequestRecord);
    EXPECT_EQ(stored.fetchRemoteActionAudits().front().outcome,
              "synchronized 4 bounded comment record(s); blocked 0 stale item(s)");

    // A comment whose line is gone is held back and counted; the first was published before, so this
    // synchronisation published nothing and says so.
    hub->update<WorkbenchField::diffReviewComments>([&](std::vector<DiffReviewComment>& comments) {
        comments.push_back(comment(3, DiffReviewCommentSide::newSide, std::string(64, 'a'), "Gone line"));
    });
    run([&] { controller().approveAndSynchronizePullRequestComments(); });
    EXPECT_EQ(hub->state().statusMessage,
              "No local review comment was published; 1 stale or unavailable local anchor(s) were blocked");
    EXPECT_EQ(store(storePath).fetchRemoteActionAudits().front().outcome,
              "synchronized 4 bounded comment record(s); blocked 1 stale item(s)");
}

// The order a user takes: the change reviewed and commented while uncommitted, then committed, since only a
// clean tree makes a pull request. The comments are placed on the diff the pull request shows.
TEST_F(WorkspacePullRequestTests, CommentsOnTheUncommittedChangeArePublishedWhereTheCommittedDiffHasTheirLines) {
    reviewChange("one\ntwo changed\nthree\nfour\n");
    EXPECT_FALSE(hub->state().diffPatchSource.isCommitted()) << "the working tree's own change";
    const auto addOn = [&](const std::string& line, const std::string& message) {
        hub->set<WorkbenchField::diffCommentLine>(line);
        hub->set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::newSide);
        hub->set<WorkbenchField::diffCommentMessage>(message);
        controller().addDiffReviewComment();
        EXPECT_EQ(hub->state().statusMessage, "Added warning review comment for src/app.txt");
        return hub->state().diffReviewComments.front().id;
    };
    const auto kept = addOn("2", "Say why it changed");
    const auto dropped = addOn("4", "Is four needed?");

    // Before the commit a line goes in above the first and the second goes out.
    write("src/app.txt", "zero\none\ntwo changed\nthree\n");
    commitAll("Say it changed");
    const auto anchorOf = [&](const Uuid& id) {
        for (const auto& item : controller().selectedFileReviewFeedbackItems()) {
            if (item.comment.id == id) return item.anchor;
        }
        ADD_FAILURE() << "no item";
        return DiffReviewAnchorResolution{};
    };
    // Nothing has read the patch again yet: the review still shows the change as it was.
    EXPECT_EQ(anchorOf(dropped).state, DiffReviewAnchorState::current);
    // The pull request's preview and creation read it again: the committed change, where the second comment's
    // line is gone, before the synchronisation places the comments on it.
    createPullRequest();
    // Its default body counts only the comment a synchronisation will publish.
    EXPECT_TRUE(contains(hub->state().pullRequestPreflight->body, "\n- Open review comments: 1\n"))
        << hub->state().pullRequestPreflight->body;
    EXPECT_TRUE(hub->state().diffPatchSource.isCommitted());
    EXPECT_EQ(anchorOf(dropped).state, DiffReviewAnchorState::stale);
    EXPECT_EQ(anchorOf(kept).state, DiffReviewAnchorState::moved);

    run([&] { controller().approveAndSynchronizePullRequestComments(); });
    EXPECT_EQ(hub->state().statusMessage, "Comments synchronized; 1 stale or unavailable local anchor(s) were blocked");
    ASSERT_EQ(ghCalls("api --method POST"), 1u);
    std::ifstream posted(world.gitHubStatePath() / "reviews.json");
    const auto reviews = json::parse(std::string(std::istreambuf_iterator<char>(posted), {}));
    ASSERT_EQ(reviews.size(), 1u);
    const auto& review = reviews[0];
    EXPECT_EQ(review.at("commit_id"), head());
    EXPECT_FALSE(review.contains("body")) << "no comment went as a general text";
    ASSERT_EQ(review.at("comments").size(), 1u);
    const auto& placed = review.at("comments")[0];
    // The pull request's diff is the new file from main: "two changed" is its third line.
    EXPECT_EQ(placed.at("path"), "src/app.txt");
    EXPECT_EQ(placed.at("line"), 3);
    EXPECT_EQ(placed.at("side"), "RIGHT");
    EXPECT_TRUE(placed.at("body").get<std::string>().starts_with("Say why it changed\n\n")) << placed.dump();
    EXPECT_EQ(review.dump().find("Is four needed?"), std::string::npos);
    EXPECT_EQ(store(storePath).fetchRemoteActionAudits().front().outcome,
              "synchronized 1 bounded comment record(s); blocked 1 stale item(s)");
    // Each comment's row can say what became of it: the one held back, with why.
    EXPECT_EQ(hub->state().blockedReviewCommentAnchors,
              (WorkbenchAnchorStateByID{{dropped, DiffReviewAnchorState::stale}}));

    // The review now shows the patch the synchronisation read: the committed change against the origin's
    // main, on which the dropped comment's line is gone.
    const auto& source = hub->state().diffPatchSource;
    EXPECT_EQ(source.base, "origin/main");
    EXPECT_EQ(source.head, head());
    EXPECT_EQ(source.mergeBase, trimmed(git({"rev-parse", "origin/main"})));
    EXPECT_EQ(anchorOf(kept).state, DiffReviewAnchorState::moved);
    EXPECT_EQ(anchorOf(kept).line, 3);
    EXPECT_EQ(anchorOf(dropped).state, DiffReviewAnchorState::stale);
    EXPECT_EQ(controller().staleReviewFeedbackCount(), 1);

    // Synchronised again, nothing is new: it says it published nothing, and names what it held back.
    run([&] { controller().approveAndSynchronizePullRequestComments(); });
    EXPECT_EQ(hub->state().statusMessage,
              "No local review comment was published; 1 stale or unavailable local anchor(s) were blocked");
    controller().toggleDiffReviewComment(dropped);
    run([&] { controller().approveAndSynchronizePullRequestComments(); });
    EXPECT_EQ(hub->state().statusMessage, Controller::nothingNewPublishedMessage);
    EXPECT_EQ(ghCalls("api --method POST"), 1u);
}

// The user commits in a terminal and comes back to the window: the review is read again, in the background,
// without a loading state, and what the user was typing stays. Nothing changed, nothing is read again.
TEST_F(WorkspacePullRequestTests, TheReviewIsReadAgainOnceTheBranchOrTheTreeChanged) {
    reviewChange("one\ntwo changed\nthree\n");
    ASSERT_FALSE(hub->state().diffPatchSource.isCommitted());
    hub->set<WorkbenchField::diffCommentLine>("2");
    hub->set<WorkbenchField::diffCommentSide>(DiffReviewCommentSide::newSide);
    hub->set<WorkbenchField::diffCommentMessage>("Half-typed");
    const auto shown = hub->state().diffFilePatch;

    run([&] { controller().refreshDiffReviewIfChanged(); });
    EXPECT_EQ(hub->state().diffFilePatch, shown) << "nothing changed: the patch was not read again";

    commitAll("Say it changed");
    controller().refreshDiffReviewIfChanged();
    EXPECT_FALSE(hub->state().isDiffPatchLoading) << "the patch shown stays while it is read again";
    ASSERT_TRUE(HubWorld::settle(*hub));
    const auto& source = hub->state().diffPatchSource;
    EXPECT_TRUE(source.isCommitted());
    EXPECT_EQ(source.base, "origin/main");
    EXPECT_EQ(source.head, head());
    ASSERT_TRUE(hub->state().diffFilePatch.has_value());
    EXPECT_NE(hub->state().diffFilePatch, shown);
    const auto& lines = hub->state().diffFilePatch->lines;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const DiffPatchLine& line) {
        return line.kind == DiffPatchLineKind::addition && line.text == "+two changed";
    }));
    EXPECT_FALSE(hub->state().isDiffPatchLoading);
    EXPECT_EQ(hub->state().diffCommentLine, "2");
    EXPECT_EQ(hub->state().diffCommentSide, DiffReviewCommentSide::newSide);
    EXPECT_EQ(hub->state().diffCommentMessage, "Half-typed");

    // An edit of the file, its status the same: read again as well.
    const auto committed = hub->state().diffFilePatch;
    write("src/app.txt", "one\ntwo changed\nthree\nfour\n");
    run([&] { controller().refreshDiffReviewIfChanged(); });
    EXPECT_FALSE(hub->state().diffPatchSource.isCommitted()) << "the working tree's own change again";
    EXPECT_NE(hub->state().diffFilePatch, committed);

    // A selection made while the check runs wins: the check's reading never lands over it.
    write("src/app.txt", "one\ntwo changed\nthree\nfour\nfive\n");
    world.runner->hold("--porcelain=v2");
    controller().refreshDiffReviewIfChanged();
    ASSERT_TRUE(startedWith("--porcelain=v2"));
    controller().selectDiffReviewFile("");
    world.runner->letGo("--porcelain=v2");
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_FALSE(hub->state().diffFilePatch.has_value());
}

// The user commits while a check of the review, begun by an earlier return to the window, still reads the
// patch: the return after the commit is not lost behind it, and the review ends on the committed change.
TEST_F(WorkspacePullRequestTests, ACommitMadeWhileTheReviewIsCheckedIsReadAfterThatCheck) {
    reviewChange("one\ntwo changed\nthree\n");
    write("src/app.txt", "one\ntwo changed again\nthree\n");
    const auto before = world.runner->commands().size();
    world.runner->hold("--unified=3");
    controller().refreshDiffReviewIfChanged();
    ASSERT_TRUE(test::processEventsUntil([&] {
        const auto commands = world.runner->commands();
        return std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end(),
                           [](const auto& command) { return std::ranges::count(command, "--unified=3") > 0; });
    })) << "the check did not reach the patch";

    commitAll("Say it changed again");
    controller().refreshDiffReviewIfChanged();
    world.runner->letGo("--unified=3");
    ASSERT_TRUE(HubWorld::settle(*hub));
    const auto& source = hub->state().diffPatchSource;
    EXPECT_TRUE(source.isCommitted());
    EXPECT_EQ(source.head, head());
    ASSERT_TRUE(hub->state().diffFilePatch.has_value());
    const auto& lines = hub->state().diffFilePatch->lines;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const DiffPatchLine& line) {
        return line.kind == DiffPatchLineKind::addition && line.text == "+two changed again";
    }));
}

// A commit made after the pull request was created: the refusal names the cause and the way on, and the way
// on works. A new preview pushes the commit to the same pull request (gh refuses a second one), whose
// comments and checks are reached again.
TEST_F(WorkspacePullRequestTests, AFurtherCommitIsRefusedWithItsCauseUntilItIsPushedToThePullRequest) {
    createPullRequest();
    const auto created = *hub->state().pullRequestRecord;
    write("src/app.txt", "one\ntwo\nthree\nfour\n");
    commitAll("A later commit");
    const std::string moved =
        "HEAD has moved since the branch was pushed to the pull request. Prepare a new preview and approve Push + "
        "Create to push it to the same pull request, then try again.";
    // Asked before any approval: the refusal, and nothing to approve, consume or audit.
    bool asked = false;
    const auto audits = store(storePath).fetchRemoteActionAudits().size();
    run([&] { controller().whenPullRequestHeadHolds([&] { asked = true; }); });
    EXPECT_FALSE(asked);
    EXPECT_EQ(hub->state().statusMessage, moved);
    EXPECT_EQ(store(storePath).fetchRemoteActionAudits().size(), audits);
    run([&] { controller().approveAndSynchronizePullRequestComments(); });
    EXPECT_EQ(hub->state().statusMessage, moved);
    run([&] { controller().approveAndRefreshPullRequestChecks(); });
    EXPECT_EQ(hub->state().statusMessage, moved);
    EXPECT_EQ(store(storePath).fetchRemoteActionAudits().front().outcome, "failed: " + moved);
    EXPECT_EQ(hub->state().pullRequestRecord, created);
    EXPECT_EQ(ghCalls("api") + ghCalls("pr checks"), 0u);

    world.setGitHubBehaviour("pr-exists");
    prepare();
    ASSERT_TRUE(hub->state().pendingRemoteActionIntent.has_value()) << hub->state().statusMessage;
    run([&] { controller().approveAndCreatePullRequest(); });
    EXPECT_EQ(hub->state().statusMessage, "The branch was pushed to its open pull request.");
    EXPECT_EQ(remoteHead("feature"), head());
    const auto& pushed = hub->state().pullRequestRecord;
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ(pushed->number, created.number);
    EXPECT_EQ(pushed->url, created.url);
    EXPECT_EQ(pushed->headSHA, head());
    EXPECT_EQ(store(storePath).fetchPullRequestRecords().front(), *pushed);

    run([&] { controller().whenPullRequestHeadHolds([&] { asked = true; }); });
    EXPECT_TRUE(asked);
    run([&] { controller().approveAndSynchronizePullRequestComments(); });
    EXPECT_EQ(hub->state().statusMessage, Controller::nothingNewPublishedMessage);
    run([&] { controller().approveAndRefreshPullRequestChecks(); });
    EXPECT_EQ(hub->state().statusMessage, Controller::checksRefreshedMessage);
}

// The comments published on the pull request stay its comments through every further push: each push's record
// takes them over, and no synchronisation posts one of them again.
TEST_F(WorkspacePullRequestTests, EachCommentIsPostedOnceHoweverOftenTheBranchIsPushedAgain) {
    reviewChange("one\ntwo changed\nthree\n");
    const auto add = [&](const std::string& line, DiffReviewCommentSide side, const std::string& message) {
        hub->set<WorkbenchField::diffCommentLine>(line);
        hub->set<WorkbenchField::diffCommentSide>(side);
        hub->set<WorkbenchField::diffCommentMessage>(message);
        controller().addDiffReviewComment();
    };
    add("2", DiffReviewCommentSide::newSide, "Say why it changed");
    add("", DiffReviewCommentSide::general, "Keep the retries in one place");
    ASSERT_EQ(hub->state().diffReviewComments.size(), 2u) << hub->state().statusMessage;
    commitAll("Say it changed");
    createPullRequest();
    run([&] { controller().approveAndSynchronizePullRequestComments(); });
    ASSERT_EQ(hub->state().statusMessage, Controller::commentsSynchronizedMessage);
    ASSERT_EQ(ghCalls("api --method POST"), 1u);

    world.setGitHubBehaviour("pr-exists");
    std::string contents = "one\ntwo changed\nthree\n";
    for (const auto* added : {"four\n", "five\n"}) {
        contents += added;
        write("src/app.txt", contents);
        commitAll(std::string("Add ") + added);
        prepare();
        run([&] { controller().approveAndCreatePullRequest(); });
        ASSERT_EQ(hub->state().statusMessage, "The branch was pushed to its open pull request.");
        const auto pushed = *hub->state().pullRequestRecord;
        const auto ofPushed = [&](const std::vector<RemoteReviewComment>& comments) {
            return !comments.empty() && std::all_of(comments.begin(), comments.end(), [&](const auto& comment) {
                return comment.pullRequestRecordID == pushed.id;
            });
        };
        EXPECT_TRUE(ofPushed(hub->state().remoteReviewComments)) << added;
        EXPECT_TRUE(ofPushed(store(storePath).fetchRemoteReviewComments())) << added;

        run([&] { controller().approveAndSynchronizePullRequestComments(); });
        EXPECT_EQ(hub->state().statusMessage, Controller::nothingNewPublishedMessage) << added;
        EXPECT_TRUE(ofPushed(hub->state().remoteReviewComments)) << added;
    }
    EXPECT_EQ(ghCalls("api --method POST"), 1u);
    std::ifstream posted(world.gitHubStatePath() / "reviews.json");
    EXPECT_EQ(json::parse(std::string(std::istreambuf_iterator<char>(posted), {})).size(), 1u);
    // One row for each comment: the line comment as read back, the file-level one as published.
    const auto& rows = hub->state().remoteReviewComments;
    for (const auto& comment : hub->state().diffReviewComments) {
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                [&](const RemoteReviewComment& row) { return row.localCommentID == comment.id; }),
                  1)
            << comment.message;
    }
}

TEST_F(WorkspacePullRequestTests, AChangeWhileTheAnchorsAreComputedEndsTheSynchronization) {
    createPullRequest();
    hub->set<WorkbenchField::diffReviewComments>(
        {comment(std::nullopt, DiffReviewCommentSide::general, std::nullopt, "About the file")});
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a comment resolved",
         [&] { hub->workspace().toggleDiffReviewComment(hub->state().diffReviewComments[0].id); }},
        {"the policy changed", [&] { writePolicyDenying("localWrite"); }},
    };
    for (const auto& [change, apply] : changes) {
        world.runner->hold("src/app.txt");
        controller().approveAndSynchronizePullRequestComments();
        ASSERT_TRUE(startedWith("src/app.txt")) << change;
        apply();
        world.runner->letGo("src/app.txt");
        ASSERT_TRUE(HubWorld::settle(*hub));
        EXPECT_EQ(hub->state().statusMessage,
                  "The one-time remote approval is missing, consumed, or no longer matches the current intent.")
            << change;
        EXPECT_EQ(store(storePath).fetchRemoteActionAudits().front().outcome,
                  "failed: The one-time remote approval is missing, consumed, or no longer matches the current intent.")
            << change;
    }
    EXPECT_EQ(ghCalls("api"), 0u);
    EXPECT_TRUE(hub->state().remoteReviewComments.empty());
}

TEST_F(WorkspacePullRequestTests, ChecksAreRefreshedIntoASnapshotAndAFailureIsAuditedAsSuch) {
    createPullRequest();
    world.setGitHubBehaviour("checks-passing");
    controller().approveAndRefreshPullRequestChecks();
    EXPECT_EQ(hub->state().statusMessage, Controller::refreshingChecksMessage);
    ASSERT_TRUE(HubWorld::settle(*hub));
    EXPECT_EQ(hub->state().statusMessage, "Pull request checks refreshed; raw logs were not retained");
    ASSERT_EQ(hub->state().pullRequestChecks.size(), 2u);
    auto stored = store(storePath);
    const auto snapshots = stored.fetchPullRequestCheckSnapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].checks, hub->state().pullRequestChecks);
    EXPECT_EQ(snapshots[0].pullRequestRecordID, hub->state().pullRequestRecord->id);
    EXPECT_EQ(stored.fetchRemoteActionAudits().front().outcome, "refreshed 2 normalized check(s)");

    world.setGitHubBehaviour("auth-failure");
    const auto record = hub->state().pullRequestRecord;
    run([&] { controller().approveAndRefreshPullRequestChecks(); });
    EXPECT_EQ(hub->state().statusMessage, "GitHub check status refresh failed.");
    EXPECT_EQ(hub->state().pullRequestRecord, record);
    EXPECT_EQ(hub->state().pullRequestChecks.size(), 2u);
    const auto failed = store(storePath).fetchRemoteActionAudits().front().outcome;
    EXPECT_EQ(failed, "failed: GitHub check status refresh failed.");
    EXPECT_EQ(store(storePath).fetchPullRequestCheckSnapshots().size(), 1u);
}

TEST_F(WorkspacePullRequestTests, EachActionIsRefusedWithoutWhatItNeeds) {
    const auto refusals = [&] {
        std::vector<std::string> texts;
        controller().approveAndCreatePullRequest();
        texts.push_back(hub->state().statusMessage);
        controller().approveAndSynchronizePullRequestComments();
        texts.push_back(hub->state().statusMessage);
        controller().approveAndRefreshPullRequestChecks();
        texts.push_back(hub->state().statusMessage);
        return texts;
    };
    const std::vector<std::string> expected = {"Prepare a current pull request preview before approval",
                                               "Create or restore a pull request before synchronizing comments",
                                               "Create or restore a pull request before refreshing checks"};
    EXPECT_EQ(refusals(), expected);
    // A record restored without a pull request number.
    PullRequestRecord record;
    record.id = Uuid::random();
    record.repository = GitHubRepositoryIdentity{"github.com", "octo", "widgets"};
    record.headBranch = "feature";
    record.baseBranch = "main";
    record.headSHA = head();
    record.state = PullRequestLifecycleState::branchPushedPRPending;
    hub->set<WorkbenchField::pullRequestRecord>(record);
    EXPECT_EQ(refusals(), expected);
    EXPECT_EQ(hub->tasks().workerCount(), 0u);
    EXPECT_FALSE(hub->state().lastPolicyDecision.has_value());
}

TEST_F(WorkspacePullRequestTests, WithoutAStoreTheChecksStillRefreshAndNothingIsKept) {
    HubWorld storeless;
    storeless.environment.currentDirectory = project;
    storeless.environment.variables["XDG_DATA_HOME"] = storeless.directory.write("no-data", "file").string();
    storeless.setGitHubBehaviour("checks-failing");
    auto withoutStore = storeless.bootstrap();
    ASSERT_TRUE(HubWorld::settle(*withoutStore));
    PullRequestRecord record;
    record.id = Uuid::random();
    record.repository = GitHubRepositoryIdentity{"github.com", "octo", "widgets"};
    record.number = 7;
    record.headBranch = "feature";
    record.baseBranch = "main";
    record.headSHA = head();
    record.state = PullRequestLifecycleState::open;
    withoutStore->set<WorkbenchField::pullRequestRecord>(record);
    withoutStore->workspace().approveAndRefreshPullRequestChecks();
    ASSERT_TRUE(HubWorld::settle(*withoutStore));
    EXPECT_EQ(withoutStore->state().statusMessage, "Pull request checks refreshed; raw logs were not retained");
    EXPECT_EQ(withoutStore->state().pullRequestChecks.size(), 2u);
    EXPECT_TRUE(withoutStore->state().pullRequestRecord->lastChecksRefreshAt.has_value());
}

TEST_F(WorkspacePullRequestTests, OnlyHttpsLinksWithAHostAreOffered) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://github.com/octo/widgets/pull/7", "https://github.com/octo/widgets/pull/7"},
        {"http://github.com/octo/widgets/pull/7", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"https://", std::nullopt},
        {"https://:443/pull/7", std::nullopt},
        {"github.com/octo/widgets/pull/7", std::nullopt},
        {"", std::nullopt},
    };
    EXPECT_FALSE(controller().pullRequestWebURL().has_value());
    PullRequestRecord record;
    for (const auto& [url, offered] : cases) {
        record.url = url;
        hub->set<WorkbenchField::pullRequestRecord>(record);
        EXPECT_EQ(controller().pullRequestWebURL(), offered) << url;
    }
}

TEST_F(WorkspacePullRequestTests, ClosingTheWindowStopsARemoteStepWhichStillRecordsHowFarItGot) {
    prepare();
    world.setGitHubBehaviour("create-hangs");
    controller().approveAndCreatePullRequest();
    ASSERT_TRUE(startedWith("create"));
    // gh waits five minutes before it answers: only the stop ends it in time.
    hub->close();
    EXPECT_EQ(hub->tasks().workerCount(), 0u);
    EXPECT_EQ(remoteHead("feature"), head());
    LocalSQLiteStore stored(storePath);
    const auto audits = stored.fetchRemoteActionAudits();
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].outcome, GitHubPullRequestAdapter::createCancelledMessage);
    ASSERT_EQ(stored.fetchPullRequestRecords().size(), 1u);
    EXPECT_EQ(stored.fetchPullRequestRecords()[0].state, PullRequestLifecycleState::branchPushedPRPending);
}

/// A remote step, or the preview, held at one command while the project is switched.
struct LateCase {
    const char* name;
    /// The argument of the command that waits.
    std::string heldArgument;
    /// The fake gh's behaviour.
    std::string behaviour;
    std::function<void(Controller&)> start;
    /// The outcome the old project's newest audit row holds; none when nothing is audited.
    std::optional<std::string> audit;
};

TEST_F(WorkspacePullRequestTests, ARemoteStepThatEndsAfterASwitchIsKeptInTheProjectItStartedIn) {
    const auto other = world.makeRepository("other");
    const LateCase cases[] = {
        {"preview", "--show-current", "", [](Controller& c) { c.preparePullRequest(); }, std::nullopt},
        {"creation", "create", "", [](Controller& c) { c.approveAndCreatePullRequest(); }, "Pull request created."},
        {"comments", "--paginate", "comments", [](Controller& c) { c.approveAndSynchronizePullRequestComments(); },
         "synchronized 3 bounded comment record(s); blocked 0 stale item(s)"},
        {"checks", "checks", "", [](Controller& c) { c.approveAndRefreshPullRequestChecks(); },
         "refreshed 2 normalized check(s)"},
        // Stopped while the comments are anchored, before anything is sent: the spent approval is audited.
        {"anchoring", "src/app.txt", "",
         [&](Controller& c) {
             hub->set<WorkbenchField::diffReviewComments>(
                 {comment(std::nullopt, DiffReviewCommentSide::general, std::nullopt, "About the file")});
             c.approveAndSynchronizePullRequestComments();
         },
         "failed: The GitHub operation was cancelled."},
    };
    for (const auto& late : cases) {
        SCOPED_TRACE(late.name);
        hub->selectProject(project);
        ASSERT_EQ(hub->state().selectedProjectPath, project);
        ASSERT_TRUE(HubWorld::settle(*hub));
        hub->set<WorkbenchField::pullRequestTitle>("Fix the upload retry");
        if (std::string(late.name) == "creation") {
            prepare();
        } else if (std::string(late.name) != "preview") {
            createPullRequest();
        }
        const auto auditsBefore = store(storePath).fetchRemoteActionAudits().size();

        world.setGitHubBehaviour(late.behaviour);
        world.runner->hold(late.heldArgument);
        late.start(controller());
        ASSERT_TRUE(startedWith(late.heldArgument)) << hub->state().statusMessage;
        ASSERT_TRUE(HubWorld::switchProject(*hub, other));
        ASSERT_EQ(hub->state().selectedProjectPath, other);
        const auto otherStorePath = hub->storeWriter()->path();
        world.runner->letGo(late.heldArgument);
        ASSERT_TRUE(HubWorld::settle(*hub));

        // The new project shows and keeps nothing of it.
        EXPECT_FALSE(hub->state().pullRequestPreflight.has_value());
        EXPECT_FALSE(hub->state().pullRequestRecord.has_value());
        EXPECT_TRUE(hub->state().pullRequestChecks.empty());
        auto otherStore = store(otherStorePath);
        EXPECT_TRUE(otherStore.fetchPullRequestRecords().empty());
        EXPECT_TRUE(otherStore.fetchRemoteActionAudits().empty());

        // The old one has the record and the audit row of the step's outcome, and nothing else of it.
        LocalSQLiteStore old(storePath);
        const auto audits = old.fetchRemoteActionAudits();
        ASSERT_EQ(audits.size(), auditsBefore + (late.audit ? 1 : 0));
        if (late.audit) {
            EXPECT_EQ(audits.front().outcome, *late.audit);
            EXPECT_EQ(old.fetchPullRequestRecords().front().state, PullRequestLifecycleState::open);
        } else {
            EXPECT_TRUE(old.fetchPullRequestRecords().empty());
        }
        EXPECT_TRUE(old.fetchRemoteReviewComments().empty());
        EXPECT_TRUE(old.fetchPullRequestCheckSnapshots().empty());
    }
}

}  // namespace
}  // namespace tolvarine
