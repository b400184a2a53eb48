// The pull-request preview and push-and-create against real git (pushes land in a local bare repository)
// and the fake gh, and the readers of the remote, branch and lifecycle texts.
#include "review/GitHubPullRequestAdapter.hpp"
#include "review/GitHubPullRequestError.hpp"
#include "review/RemoteActionApproval.hpp"

#include "ForeignOwnerGitRunner.hpp"
#include "GitHubFixtures.hpp"
#include "ReviewFixtures.hpp"
#include "StoppingProcessRunner.hpp"
#include "evidence/GitRepositoryProblem.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using ErrorKind = GitHubPullRequestError::Kind;

template <typename Call>
ErrorKind errorOf(Call call) {
    return thrownError(call).kind();
}

TEST(GitHubRepositoryIdentity, AcceptsOnlyTheTwoGitHubForms) {
    using Identity = GitHubRepositoryIdentity;
    const Identity widgets{"github.com", "octo", "widgets"};
    struct Case {
        std::string remote;
        std::optional<Identity> identity;
    };
    const Case cases[] = {
        {"git@github.com:octo/widgets.git", widgets},
        {"git@github.com:octo/widgets", widgets},
        {"git@github.com:/octo/widgets", widgets},
        {"git@github.com:octo/widgets/extra", Identity{"github.com", "octo", "widgets/extra"}},
        {"git@github.com:octo", std::nullopt},
        {"  https://github.com/octo/widgets.git\n", widgets},
        {"https://github.com/octo/widgets", widgets},
        {"https://github.com/octo/widgets/", widgets},
        {"https://user:ghp_token@github.com:443/octo/widgets.git", widgets},
        {"https://github.com/octo/widgets.GIT", Identity{"github.com", "octo", "widgets.GIT"}},
        {"https://github.com/octo/widgets/tree/x", std::nullopt},
        {"ssh://git@github.com/octo/widgets.git", std::nullopt},
        {"git://github.com/octo/widgets.git", std::nullopt},
        {"http://github.com/octo/widgets.git", std::nullopt},
        {"HTTPS://github.com/octo/widgets.git", std::nullopt},
        {"https://GitHub.com/octo/widgets.git", std::nullopt},
        {"https://gitlab.com/octo/widgets.git", std::nullopt},
        {"/srv/git/widgets.git", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GitHubPullRequestAdapter::repositoryIdentity(c.remote), c.identity) << c.remote;
    EXPECT_EQ(widgets.slug(), "octo/widgets");
}

TEST(GitHubPullRequestAdapter, ReadsFirstLinesLifecyclesAndBranchNames) {
    EXPECT_EQ(GitHubPullRequestAdapter::firstLine("\n\r\n  main  \nnext"), "main");
    EXPECT_EQ(GitHubPullRequestAdapter::firstLine("a\xE2\x80\xA8"
                                                  "b"),
              "a");
    EXPECT_EQ(GitHubPullRequestAdapter::firstLine("\n\n"), "");
    EXPECT_EQ(GitHubPullRequestAdapter::firstLine("   \nx"), "");

    using Lifecycle = PullRequestLifecycleState;
    EXPECT_EQ(GitHubPullRequestAdapter::lifecycle(std::nullopt), Lifecycle::open);
    EXPECT_EQ(GitHubPullRequestAdapter::lifecycle("MERGED"), Lifecycle::merged);
    EXPECT_EQ(GitHubPullRequestAdapter::lifecycle("Closed"), Lifecycle::closed);
    EXPECT_EQ(GitHubPullRequestAdapter::lifecycle("OPEN"), Lifecycle::open);
    EXPECT_EQ(GitHubPullRequestAdapter::lifecycle("draft"), Lifecycle::open);

    for (const auto* valid : {"main", "release/2.0", "feature-x", "123", "a.b"}) {
        EXPECT_TRUE(GitHubPullRequestAdapter::isValidBranchName(valid)) << valid;
    }
    for (const auto* invalid : {"",         "-f",   "--upload-pack=x",
                                "a..b",     "a b",  "a:b",
                                "a~1",      "a^",   "a?",
                                "a*",       "a[",   "a\\b",
                                "/a",       "a/",   "a//b",
                                ".hidden",  "a/.b", "a.lock",
                                "a.",       "@",    "a@{1}",
                                "tab\tname"}) {
        EXPECT_FALSE(GitHubPullRequestAdapter::isValidBranchName(invalid)) << invalid;
    }
}

struct PullRequestTest : ::testing::Test {
    GitHubProject project;

    GitHubPullRequestPreflight preview(const GitHubPullRequestAdapter& adapter, std::string title = "Retry uploads",
                                       std::optional<std::string> base = std::nullopt) {
        return adapter.preflight(project.repository.path(), title, "Retries failed uploads.", base);
    }
};

TEST_F(PullRequestTest, PreviewsTheBranchFromTheLiveWorkingCopy) {
    const FakeGitHubCLI gh;
    const auto adapter = adapterFor(gh);
    const auto preflight = adapter.preflight(project.repository.path(), "Retry sk-abcdefghijklmnopqrstuvwxyz0123",
                                             std::string(25'000, 'b'), "  main \n");
    EXPECT_EQ(preflight.repository, (GitHubRepositoryIdentity{"github.com", "octo", "widgets"}));
    EXPECT_EQ(preflight.remoteURL, origin);
    EXPECT_EQ(preflight.headBranch, "feature");
    EXPECT_EQ(preflight.baseBranch, "main");
    EXPECT_EQ(preflight.headSHA, project.head());
    EXPECT_EQ(preflight.commitRange, "main.." + project.head());
    ASSERT_EQ(preflight.commitSummary.size(), 1u);
    EXPECT_TRUE(preflight.commitSummary[0].ends_with("\tRetry the upload")) << preflight.commitSummary[0];
    EXPECT_EQ(preflight.title, "Retry [REDACTED]");
    EXPECT_EQ(preflight.body.size(), 20'000u);
    EXPECT_TRUE(preflight.workingTreeClean);
    EXPECT_TRUE(gh.calls().empty());

    const auto first = preflight.intent("policy-1");
    const auto second = preflight.intent("policy-1");
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.fingerprint(), second.fingerprint());
    EXPECT_EQ(first.kind, RemoteActionKind::pushAndCreatePullRequest);
    EXPECT_EQ(first.repository, "octo/widgets");
    auto changed = preflight;
    changed.body.back() = 'c';
    EXPECT_NE(changed.intent("policy-1").fingerprint(), first.fingerprint());
    changed = preflight;
    changed.remoteURL = "git@github.com:octo/widgets.git";
    changed.workingTreeClean = false;
    EXPECT_EQ(changed.intent("policy-1").fingerprint(), first.fingerprint());
    EXPECT_EQ(json::decode<GitHubPullRequestPreflight>(json::encode(preflight)), preflight);

    // A base branch the repository does not have still gives a preview, without commits.
    EXPECT_TRUE(preview(adapter, "t", "develop").commitSummary.empty());
}

TEST_F(PullRequestTest, RefusesAnUnusableWorkingCopy) {
    const FakeGitHubCLI gh;
    auto runner = std::make_shared<RecordingProcessRunner>();
    const auto adapter = adapterFor(gh, runner);
    const auto root = project.repository.path();

    // An invalid base branch is refused before any command runs.
    for (const auto* base : {"-x", "a..b", "bad name"}) {
        EXPECT_EQ(errorOf([&] { preview(adapter, "t", base); }), ErrorKind::invalidBaseBranch) << base;
    }
    EXPECT_TRUE(runner->commands().empty());

    project.repository.write("build.log", "ignored\n");
    EXPECT_NO_THROW(preview(adapter));
    project.repository.write("notes.txt", "untracked\n");
    EXPECT_EQ(errorOf([&] { preview(adapter); }), ErrorKind::dirtyWorkingTree);
    std::filesystem::remove(root / "notes.txt");

    project.repository.git({"checkout", "-q", "--detach"});
    const auto before = runner->commands().size();
    EXPECT_EQ(errorOf([&] { preview(adapter); }), ErrorKind::detachedHead);
    EXPECT_EQ(runner->commands().size(), before + 3);  // the origin, its push addresses; no rev-parse, status or log
    project.repository.git({"checkout", "-q", "feature"});

    project.repository.git({"remote", "set-url", "origin", "https://gitlab.com/octo/widgets.git"});
    EXPECT_EQ(errorOf([&] { preview(adapter); }), ErrorKind::unsupportedRemote);
}

// Each state of the repository is said with what to do about it, never as an unusable repository.
TEST_F(PullRequestTest, SaysWhatTheRepositoryLacksAndWhatToDo) {
    using Problem = GitRepositoryProblem;
    const FakeGitHubCLI gh;
    const auto adapter = adapterFor(gh);
    const auto previewOf = [&](const std::filesystem::path& root, const GitHubPullRequestAdapter& used) {
        return thrownError([&] { used.preflight(root, "t", "b", std::nullopt); });
    };

    project.repository.git({"remote", "add", "upstream", std::string(origin)});
    project.repository.git({"remote", "remove", "origin"});
    EXPECT_EQ(previewOf(project.repository.path(), adapter), GitHubPullRequestError::noOrigin());
    EXPECT_EQ(GitHubPullRequestError::noOrigin().errorDescription(),
              "The project has no origin remote: add its GitHub repository with git remote add origin "
              "https://github.com/owner/name.git, then prepare the preview again.");

    ScratchGitRepository empty;
    empty.git({"remote", "add", "origin", std::string(origin)});
    EXPECT_EQ(previewOf(empty.path(), adapter), GitHubPullRequestError::repositoryState(Problem::noCommits().message));

    ScratchGitRepository foreign;
    foreign.write("a.txt", "a\n");
    foreign.commitAll("first");
    foreign.git({"remote", "add", "origin", std::string(origin)});
    const auto foreignAdapter = adapterFor(gh, std::make_shared<ForeignOwnerGitRunner>());
    EXPECT_EQ(previewOf(foreign.path(), foreignAdapter),
              GitHubPullRequestError::repositoryState(std::string(Problem::notTrustedPrefix) +
                                                      std::filesystem::canonical(foreign.path()).string()));

    const TemporaryDirectory bareParent;
    const auto bare = bareParent.path() / "widgets.git";
    gitOutput(bareParent.path(), {"clone", "-q", "--bare", foreign.string(), bare.string()});
    gitOutput(bare, {"remote", "set-url", "origin", std::string(origin)});
    EXPECT_EQ(previewOf(bare, adapter),
              GitHubPullRequestError::repositoryState(std::string(Problem::bareRepositoryMessage)));

    const TemporaryDirectory plain;
    EXPECT_EQ(previewOf(plain.path(), adapter), GitHubPullRequestError::notGitRepository());
}

struct Approved {
    GitHubPullRequestPreflight preflight;
    RemoteActionIntent intent;
    ConsumedRemoteActionApproval authorization;
};

Approved approve(const GitHubPullRequestAdapter& adapter, const GitHubProject& project,
                 const std::string& baseBranch = "main") {
    auto preflight =
        adapter.preflight(project.repository.path(), "Retry uploads", "Retries failed uploads.", baseBranch);
    auto intent = preflight.intent("policy-hash");
    auto approval = RemoteActionApproval::make(Uuid::random(), intent, reviewTime);
    auto consumed = approval.consume(intent, reviewTime);
    return {std::move(preflight), std::move(intent), consumed};
}

TEST_F(PullRequestTest, ACurrentBranchThatReadsAsAnOptionIsRefusedBeforeAnythingIsPushed) {
    const FakeGitHubCLI gh;
    const auto adapter = adapterFor(gh);
    auto& repository = project.repository;
    // git's porcelain makes no such branch, but git takes one made by hand.
    for (const std::string branch : {"--web", "-x"}) {
        repository.git({"update-ref", "refs/heads/" + branch, "HEAD"});
        repository.git({"symbolic-ref", "HEAD", "refs/heads/" + branch});
        EXPECT_EQ(errorOf([&] { preview(adapter); }), ErrorKind::invalidHeadBranch) << branch;
    }
    // Nor does an approval of a preview that names it lead past the live preview.
    repository.git({"symbolic-ref", "HEAD", "refs/heads/feature"});
    auto named = approve(adapter, project, "main");
    repository.git({"symbolic-ref", "HEAD", "refs/heads/--web"});
    named.preflight.headBranch = "--web";
    const auto intent = named.preflight.intent("policy-hash");
    EXPECT_EQ(errorOf([&] {
                  adapter.createPullRequest(Uuid::random(), named.preflight, intent, consumedApproval(intent),
                                            repository.path());
              }),
              ErrorKind::invalidHeadBranch);
    EXPECT_EQ(project.remoteHead("refs/heads/--web"), "");
    EXPECT_TRUE(gh.calls().empty());
}

TEST_F(PullRequestTest, PushesTheApprovedBranchAndReadsThePullRequestBack) {
    const FakeGitHubCLI gh;
    const auto adapter = adapterFor(gh);
    const auto approved = approve(adapter, project);
    const auto task = Uuid::random();
    const auto result = adapter.createPullRequest(task, approved.preflight, approved.intent, approved.authorization,
                                                  project.repository.path());
    EXPECT_EQ(result.message, "Pull request created.");
    const auto& record = result.record;
    EXPECT_EQ(record.state, PullRequestLifecycleState::open);
    EXPECT_EQ(record.number, 7);
    EXPECT_EQ(record.url, "https://github.com/octo/widgets/pull/7");
    EXPECT_EQ(record.taskID, task);
    EXPECT_EQ(record.headBranch, "feature");
    EXPECT_EQ(record.headSHA, project.head());
    EXPECT_EQ(project.remoteHead("feature"), project.head());
    EXPECT_EQ(gh.calls(), (std::vector<std::string>{
                              "pr create --repo octo/widgets --head feature --base main --title Retry uploads "
                              "--body-file -",
                              "pr view --repo octo/widgets --json number,url,state,headRefName -- feature"}));
    EXPECT_EQ(gh.input(1), "Retries failed uploads.");
    EXPECT_EQ(json::decode<PullRequestRecord>(json::encode(record)), record);
}

TEST_F(PullRequestTest, RefusesWhatWasNotApprovedBeforeAnythingIsPushed) {
    const FakeGitHubCLI gh;
    const auto adapter = adapterFor(gh);
    const auto root = project.repository.path();
    const auto approved = approve(adapter, project);
    const auto create = [&](const RemoteActionIntent& intent, const ConsumedRemoteActionApproval& authorization) {
        return errorOf(
            [&] { adapter.createPullRequest(Uuid::random(), approved.preflight, intent, authorization, root); });
    };

    auto syncIntent = approved.intent;
    syncIntent.kind = RemoteActionKind::synchronizePullRequestComments;
    EXPECT_EQ(create(approved.intent, consumedApproval(syncIntent)), ErrorKind::approvalMismatch);
    EXPECT_EQ(create(syncIntent, consumedApproval(syncIntent)), ErrorKind::approvalMismatch);

    project.repository.write("src/app.py", "edited after the preview\n");
    EXPECT_EQ(create(approved.intent, approved.authorization), ErrorKind::dirtyWorkingTree);
    project.repository.commitAll("A commit after the preview");
    EXPECT_EQ(create(approved.intent, approved.authorization), ErrorKind::approvalMismatch);
    EXPECT_EQ(project.remoteHead("feature"), "");
    EXPECT_TRUE(gh.calls().empty());
}

TEST_F(PullRequestTest, NeverPushesWhenGhCannotRun) {
    const FakeGitHubCLI gh;
    const auto approved = approve(adapterFor(gh), project);
    const GitHubPullRequestAdapter missing(std::make_shared<ProcessRunner>(), "/usr/bin/git",
                                           (gh.folder.path() / "no-gh").string());
    try {
        missing.createPullRequest(Uuid::random(), approved.preflight, approved.intent, approved.authorization,
                                  project.repository.path());
        FAIL() << "created without gh";
    } catch (const GitHubPullRequestError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::commandFailed);
        EXPECT_TRUE(contains(error.errorDescription(), "nothing was pushed"));
    }
    EXPECT_EQ(project.remoteHead("feature"), "");
}

TEST_F(PullRequestTest, ARejectedPushNeedsAttentionAndRunsNoGh) {
    const FakeGitHubCLI gh;
    const auto adapter = adapterFor(gh);
    const auto approved = approve(adapter, project);
    // The remote's "feature" holds a commit the local branch does not have.
    ScratchGitRepository other;
    other.git({"fetch", "-q", project.bare.string(), "main"});
    other.git({"checkout", "-q", "-b", "feature", "FETCH_HEAD"});
    other.write("other.txt", "x\n");
    other.commitAll("Somebody else's commit");
    other.git({"push", "-q", project.bare.string(), "feature"});

    const auto result = adapter.createPullRequest(Uuid::random(), approved.preflight, approved.intent,
                                                  approved.authorization, project.repository.path());
    EXPECT_EQ(result.record.state, PullRequestLifecycleState::needsAttention);
    EXPECT_EQ(result.message, GitHubPullRequestAdapter::pushFailedMessage);
    EXPECT_EQ(result.record.number, std::nullopt);
    EXPECT_TRUE(gh.calls().empty());
}

TEST_F(PullRequestTest, KeepsAPushedBranchPendingWhenGhFailsAfterThePush) {
    struct Case {
        std::string behaviour;
        std::string_view message;
        std::size_t ghCalls;
        PullRequestLifecycleState state;
    };
    using Lifecycle = PullRequestLifecycleState;
    const Case cases[] = {
        // A refused creation looks for an open pull request of the branch, which gh then does not find.
        {"create-fails", GitHubPullRequestAdapter::createFailedMessage, 2, Lifecycle::branchPushedPRPending},
        {"auth-failure", GitHubPullRequestAdapter::createFailedMessage, 2, Lifecycle::branchPushedPRPending},
        // The branch has a pull request already, which gh shows merged: nothing open took the push.
        {"pr-exists state-merged", GitHubPullRequestAdapter::createFailedMessage, 2, Lifecycle::branchPushedPRPending},
        {"no-pr", GitHubPullRequestAdapter::readBackFailedMessage, 2, Lifecycle::branchPushedPRPending},
        {"number-as-text", GitHubPullRequestAdapter::readBackFailedMessage, 2, Lifecycle::branchPushedPRPending},
        {"output-past-cap", GitHubPullRequestAdapter::readBackFailedMessage, 2, Lifecycle::branchPushedPRPending},
        {"state-merged", GitHubPullRequestAdapter::createdMessage, 2, Lifecycle::merged},
    };
    for (const auto& c : cases) {
        const GitHubProject fresh;
        const FakeGitHubCLI gh(c.behaviour);
        const auto adapter = adapterFor(gh);
        const auto approved = approve(adapter, fresh);
        const auto result = adapter.createPullRequest(Uuid::random(), approved.preflight, approved.intent,
                                                      approved.authorization, fresh.repository.path());
        EXPECT_EQ(result.message, c.message) << c.behaviour;
        EXPECT_EQ(result.record.state, c.state) << c.behaviour;
        EXPECT_EQ(gh.calls().size(), c.ghCalls) << c.behaviour;
        EXPECT_EQ(fresh.remoteHead("feature"), fresh.head()) << c.behaviour;
        if (c.state == Lifecycle::branchPushedPRPending) {
            EXPECT_EQ(result.record.number, std::nullopt) << c.behaviour;
        }
    }
}

// gh refuses a second pull request for a branch that has an open one: the push updated that one, and the
// record is it, with the pushed commit, so that its comments and checks are reached again.
TEST_F(PullRequestTest, APushToABranchWithAnOpenPullRequestRecordsThatPullRequest) {
    const FakeGitHubCLI gh("pr-exists");
    const auto adapter = adapterFor(gh);
    const auto approved = approve(adapter, project);
    const auto result = adapter.createPullRequest(Uuid::random(), approved.preflight, approved.intent,
                                                  approved.authorization, project.repository.path());
    EXPECT_EQ(result.message, "The branch was pushed to its open pull request.");
    EXPECT_EQ(result.record.state, PullRequestLifecycleState::open);
    EXPECT_EQ(result.record.number, 7);
    EXPECT_EQ(result.record.url, "https://github.com/octo/widgets/pull/7");
    EXPECT_EQ(result.record.headSHA, project.head());
    EXPECT_EQ(project.remoteHead("feature"), project.head());
    EXPECT_EQ(gh.calls(),
              (std::vector<std::string>{
                  "pr create --repo octo/widgets --head feature --base main --title Retry uploads "
                  "--body-file -",
                  "pr view --repo octo/widgets --json number,url,state,headRefName,baseRefName -- feature"}));

    // Only an open pull request of the branch into the approved base is taken.
    const GitHubProject other;
    const auto approvedElsewhere = approve(adapter, other, "release");
    const auto intoRelease =
        adapter.createPullRequest(Uuid::random(), approvedElsewhere.preflight, approvedElsewhere.intent,
                                  approvedElsewhere.authorization, other.repository.path());
    EXPECT_EQ(intoRelease.message, GitHubPullRequestAdapter::createFailedMessage);
    EXPECT_EQ(intoRelease.record.number, std::nullopt);
}

TEST_F(PullRequestTest, NeverRecordsAnotherPullRequestForANumericBranch) {
    project.repository.git({"checkout", "-q", "-b", "123"});
    const FakeGitHubCLI gh("numeric-branch");
    const auto adapter = adapterFor(gh);
    const auto approved = approve(adapter, project);
    const auto result = adapter.createPullRequest(Uuid::random(), approved.preflight, approved.intent,
                                                  approved.authorization, project.repository.path());
    EXPECT_EQ(result.record.state, PullRequestLifecycleState::branchPushedPRPending);
    EXPECT_EQ(result.record.number, std::nullopt);
    EXPECT_EQ(result.message, GitHubPullRequestAdapter::readBackFailedMessage);
}

TEST_F(PullRequestTest, RedactsTheTitleBodyAndCommitSummaryBeforeTheyLeave) {
    constexpr std::string_view key = "sk-abcdefghijklmnopqrstuvwxyz0123";
    struct Case {
        std::string title;
        std::string body;
        std::string subject;
    };
    const auto withKey = "uses " + std::string(key) + " here";
    const Case cases[] = {
        {withKey, "Body.", "Plain subject"},
        {"Title", withKey + "\nand more", "Plain subject"},
        {"Title", "Body.", "Subject " + withKey},
    };
    for (const auto& c : cases) {
        const GitHubProject fresh;
        fresh.repository.write("src/more.py", "x = 1\n");
        fresh.repository.commitAll(c.subject);
        const FakeGitHubCLI gh;
        const auto adapter = adapterFor(gh);
        const auto preflight = adapter.preflight(fresh.repository.path(), c.title, c.body, "main");
        std::string previewed = preflight.title + preflight.body;
        for (const auto& line : preflight.commitSummary) previewed += line;
        EXPECT_FALSE(contains(previewed, key)) << previewed;
        EXPECT_TRUE(contains(previewed, "uses [REDACTED] here")) << previewed;

        const auto intent = preflight.intent("policy");
        const auto result = adapter.createPullRequest(Uuid::random(), preflight, intent, consumedApproval(intent),
                                                      fresh.repository.path());
        EXPECT_EQ(result.message, GitHubPullRequestAdapter::createdMessage);
        // What gh was given: the title as an argument, the body on its standard input.
        std::string sent = gh.input(1);
        for (const auto& call : gh.calls()) sent += call;
        EXPECT_FALSE(contains(sent, key)) << sent;
    }
}

TEST_F(PullRequestTest, NeverPushesWhereTheConfigurationRedirectsTheOrigin) {
    const auto elsewhere = project.folder.path() / "elsewhere";
    const auto elsewhereBare = elsewhere / "widgets.git";
    const auto mallory = project.hosts / "github.com/mallory/widgets.git";
    for (const auto& bare : {elsewhereBare, mallory}) project.repository.git({"init", "-q", "--bare", bare.string()});
    const auto root = project.repository.path();
    const FakeGitHubCLI gh;
    const auto adapter = adapterFor(gh);

    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        std::optional<ErrorKind> error;
    };
    const auto rewrite = "url." + elsewhere.string() + "/";
    const Case cases[] = {
        {{{"remote.origin.pushurl", elsewhereBare.string()}}, ErrorKind::pushRemoteMismatch},
        {{{"remote.origin.pushurl", "git@github.com:mallory/widgets.git"}}, ErrorKind::pushRemoteMismatch},
        {{{"remote.origin.pushurl", std::string(origin)}, {"remote.origin.pushurl", elsewhereBare.string()}},
         ErrorKind::pushRemoteMismatch},
        {{{rewrite + ".pushInsteadOf", "git@github.com:octo/"}}, ErrorKind::pushRemoteMismatch},
        {{{rewrite + ".insteadOf", "git@github.com:octo/"}}, ErrorKind::unsupportedRemote},
        // Another address of the same repository is that repository.
        {{{"remote.origin.pushurl", "https://github.com/octo/widgets"}}, std::nullopt},
        {{{"remote.origin.pushurl", std::string(origin)}}, std::nullopt},
    };
    for (const auto& c : cases) {
        for (const auto& [key, value] : c.settings) project.repository.git({"config", "--add", key, value});
        std::optional<ErrorKind> error;
        try {
            adapter.preflight(root, "Retry uploads", "Body.", "main");
        } catch (const GitHubPullRequestError& thrown) {
            error = thrown.kind();
        }
        EXPECT_EQ(error, c.error) << c.settings.front().first << " " << c.settings.front().second;
        std::set<std::string> keys;
        for (const auto& setting : c.settings) keys.insert(setting.first);
        for (const auto& key : keys) project.repository.git({"config", "--unset-all", key});
    }
    EXPECT_EQ(GitHubPullRequestError::pushRemoteMismatch().errorDescription(),
              "The origin remote pushes somewhere other than the GitHub repository it fetches from; nothing is pushed "
              "until its push address is that repository.");

    // A push address set after the approval: the live preview refuses before anything is pushed.
    const auto approved = approve(adapter, project);
    project.repository.git({"config", "remote.origin.pushurl", elsewhereBare.string()});
    EXPECT_EQ(errorOf([&] {
                  adapter.createPullRequest(Uuid::random(), approved.preflight, approved.intent, approved.authorization,
                                            root);
              }),
              ErrorKind::pushRemoteMismatch);
    EXPECT_EQ(project.remoteHead("feature", elsewhereBare), "");
    EXPECT_EQ(project.remoteHead("feature"), "");
    EXPECT_TRUE(gh.calls().empty());

    // A push refspec of the remote's configuration does not rename the approved branch on the remote.
    project.repository.git({"config", "--unset-all", "remote.origin.pushurl"});
    project.repository.git({"config", "remote.origin.push", "refs/heads/feature:refs/heads/elsewhere"});
    const auto again = approve(adapter, project);
    const auto result =
        adapter.createPullRequest(Uuid::random(), again.preflight, again.intent, again.authorization, root);
    EXPECT_EQ(result.message, GitHubPullRequestAdapter::createdMessage);
    EXPECT_EQ(project.remoteHead("feature"), project.head());
    EXPECT_EQ(project.remoteHead("elsewhere"), "");
    EXPECT_EQ(project.remoteHead("feature", mallory), "");
}

TEST_F(PullRequestTest, AStopEndsTheAttemptAndSaysHowFarItGot) {
    // Calls: the live preview's six git commands, the push (7), gh pr create (8) and gh pr view (9).
    struct Case {
        std::size_t stopAt;
        std::optional<PullRequestLifecycleState> state;  // none: the attempt throws cancelled
        std::string_view message;
        bool pushed;
    };
    using Lifecycle = PullRequestLifecycleState;
    const Case cases[] = {
        {0, std::nullopt, "", false},
        {2, std::nullopt, "", false},
        {6, std::nullopt, "", false},
        {7, Lifecycle::needsAttention, GitHubPullRequestAdapter::pushCancelledMessage, false},
        {8, Lifecycle::branchPushedPRPending, GitHubPullRequestAdapter::createCancelledMessage, true},
        {9, Lifecycle::branchPushedPRPending, GitHubPullRequestAdapter::readBackCancelledMessage, true},
    };
    for (const auto& c : cases) {
        const GitHubProject fresh;
        const FakeGitHubCLI gh;
        const auto approved = approve(adapterFor(gh), fresh);
        const auto stopping = std::make_shared<StoppingProcessRunner>(c.stopAt);
        const auto adapter = adapterFor(gh, stopping);
        const auto attempt = [&] {
            return adapter.createPullRequest(Uuid::random(), approved.preflight, approved.intent,
                                             approved.authorization, fresh.repository.path(), stopping->token());
        };
        if (!c.state) {
            EXPECT_EQ(errorOf(attempt), ErrorKind::cancelled) << c.stopAt;
        } else {
            const auto result = attempt();
            EXPECT_TRUE(result.cancelled) << c.stopAt;
            EXPECT_EQ(result.record.state, *c.state) << c.stopAt;
            EXPECT_EQ(result.message, c.message) << c.stopAt;
            EXPECT_EQ(result.record.number, std::nullopt) << c.stopAt;
        }
        EXPECT_EQ(stopping->commands().size(), c.stopAt);
        if (c.pushed) {
            EXPECT_EQ(fresh.remoteHead("feature"), fresh.head()) << c.stopAt;
        } else if (c.stopAt < 7) {
            EXPECT_EQ(fresh.remoteHead("feature"), "") << c.stopAt;
        }
    }
}

TEST_F(PullRequestTest, AStopDuringGhEndsItAtOnce) {
    const FakeGitHubCLI gh("create-hangs");
    const auto adapter = adapterFor(gh);
    const auto approved = approve(adapter, project);
    std::stop_source stop;
    // gh notes its call as it starts, then waits five minutes: the stop must not wait for it.
    std::jthread stopper([&](std::stop_token own) {
        while (!own.stop_requested() && gh.calls().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    const auto result = adapter.createPullRequest(Uuid::random(), approved.preflight, approved.intent,
                                                  approved.authorization, project.repository.path(), stop.get_token());
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.message, GitHubPullRequestAdapter::createCancelledMessage);
    EXPECT_EQ(result.record.state, PullRequestLifecycleState::branchPushedPRPending);
    EXPECT_EQ(gh.calls().size(), 1u);
}

// gh refuses the creation for a branch with an open pull request; a stop while that pull request is looked
// for is a stop, not a failed creation.
TEST_F(PullRequestTest, AStopWhileTheOpenPullRequestIsLookedForEndsAsAStop) {
    const FakeGitHubCLI gh("pr-exists");
    const auto approved = approve(adapterFor(gh), project);
    const auto stopping = std::make_shared<StoppingProcessRunner>(9);
    const auto result = adapterFor(gh, stopping)
                            .createPullRequest(Uuid::random(), approved.preflight, approved.intent,
                                               approved.authorization, project.repository.path(), stopping->token());
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.message, GitHubPullRequestAdapter::createCancelledMessage);
    EXPECT_EQ(result.record.state, PullRequestLifecycleState::branchPushedPRPending);
}

TEST_F(PullRequestTest, RunsTheGitAndGhItFindsOnThePath) {
    const TemporaryDirectory bin;
    const auto log = bin.path() / "git.log";
    const auto git =
        bin.writeExecutable("git", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
    const FakeGitHubCLI gh;
    std::filesystem::copy_file(gh.program, bin.path() / "gh");
    const auto adapter = GitHubPullRequestAdapter::withProgramsFrom({{"PATH", bin.string() + ":/usr/bin"}},
                                                                    std::make_shared<ProcessRunner>());
    EXPECT_EQ(adapter.gitPath(), git.string());
    EXPECT_EQ(adapter.ghPath(), (bin.path() / "gh").string());
    const auto preflight = adapter.preflight(project.repository.path(), "Retry uploads", "Body.", "main");
    EXPECT_EQ(preflight.headSHA, project.head());
    EXPECT_TRUE(contains(readFile(log), "remote get-url origin")) << readFile(log);

    const auto system = GitHubPullRequestAdapter::withProgramsFrom({}, std::make_shared<ProcessRunner>());
    EXPECT_EQ(system.gitPath(), "/usr/bin/git");
    EXPECT_EQ(system.ghPath(), "/usr/bin/gh");
}

}  // namespace
