// Review-comment synchronisation and check refresh against the fake gh, after a real push and creation.
#include "review/GitHubPullRequestAdapter.hpp"
#include "review/GitHubPullRequestError.hpp"
#include "review/RemoteActionApproval.hpp"
#include "review/RemoteActionIntents.hpp"

#include "GitHubFixtures.hpp"
#include "ReviewFixtures.hpp"
#include "StoppingProcessRunner.hpp"
#include "review/RemoteActionFingerprint.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

using Anchor = DiffReviewAnchorState;

// A pull request created for the project's feature branch, and an adapter on a fake gh.
struct CreatedPullRequest {
    // The repository outlives every call made through this fixture: the adapter is handed its path
    // each time, and the tests move its HEAD by writing and committing here.
    GitHubProject project;
    // Declared before the adapter because members are initialised in declaration order and the
    // constructor builds the adapter from this fake. Swapping the two would hand adapterFor a fake
    // that does not exist yet.
    FakeGitHubCLI gh;
    GitHubPullRequestAdapter adapter;
    // The state right after creation. Nothing in the fixture updates it, so after a further commit
    // its headSHA lags behind the repository and the adapter refuses it with headMoved.
    PullRequestRecord record;

    // Creation runs against a fake of its own. That keeps the call log of `gh` empty, so a test
    // can count its calls from zero, and it keeps `behaviour` away from the creation, so a fixture
    // built with "auth-failure" or "checks-exit-8" still ends up with a valid record.
    explicit CreatedPullRequest(const std::string& behaviour = "") : gh(behaviour), adapter(adapterFor(gh)) {
        const FakeGitHubCLI creating;
        const auto creator = adapterFor(creating);
        auto preflight = creator.preflight(project.repository.path(), "Retry uploads", "Body.", "main");
        auto intent = preflight.intent("policy");
        // The approval is made for this very intent and consumed at the same reviewTime, the order
        // the adapter expects: preflight, intent, approval, then the creation with what consuming
        // the approval returned.
        auto approval = RemoteActionApproval::make(Uuid::random(), intent, reviewTime);
        record = creator
                     .createPullRequest(Uuid::random(), preflight, intent, approval.consume(intent, reviewTime),
                                        project.repository.path())
                     .record;
    }

    // Uses the record as created, so it only works while the repository's HEAD is still that
    // record's headSHA. After pushedAgain, call synchronizeAt with the record it returned instead.
    PullRequestCommentSyncResult synchronize(const std::vector<DiffReviewComment>& comments,
                                             const std::map<Uuid, DiffReviewAnchorResolution>& anchors,
                                             const std::vector<RemoteReviewComment>& existing = {}) const {
        return synchronizeAt(record, comments, anchors, existing);
    }
    /// The synchronisation of `at`, a record of this pull request or another.
    PullRequestCommentSyncResult synchronizeAt(const PullRequestRecord& at,
                                               const std::vector<DiffReviewComment>& comments,
                                               const std::map<Uuid, DiffReviewAnchorResolution>& anchors,
                                               const std::vector<RemoteReviewComment>& existing = {},
                                               const GitHubPullRequestAdapter* through = nullptr) const {
        // Intent and approval are made anew in each call, from the same record and comments that
        // are passed to the adapter. Tests can therefore synchronise repeatedly, and a refusal in
        // them is not caused by an approval used earlier.
        const auto intent =
            RemoteActionIntents::commentSynchronization(at, comments, "policy", Uuid::random(), reviewTime);
        // `through` lets a test send the same rows to a second fake GitHub with its own log and
        // its own reviews. Left null, the fixture's adapter and its `gh` are used.
        return (through != nullptr ? *through : adapter)
            .synchronizeComments(at, comments, anchors, existing, intent, consumedApproval(intent),
                                 project.repository.path());
    }

    /// A commit pushed to the pull request: the record of that push, a record of its own.
    PullRequestRecord pushedAgain(const std::string& contents) const {
        // The commit really happens in the repository, because the adapter compares the record's
        // headSHA with the live HEAD. The returned copy keeps the pull request number and differs
        // in id and head only, and any record returned earlier is out of date from then on.
        project.repository.write("src/app.py", contents);
        project.repository.commitAll("A later commit");
        auto pushed = record;
        pushed.id = Uuid::random();
        pushed.headSHA = project.head();
        return pushed;
    }
    /// The reviews gh was sent.
    std::size_t postedReviews() const {
        // Tells posts from reads by the start of the command line: "api --paginate ..." reads
        // comments and is not counted, "api --method POST ..." publishes a review. One review may
        // carry several comments, so this is not a count of comments.
        const auto calls = gh.calls();
        return static_cast<std::size_t>(std::count_if(
            calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("api --method POST"); }));
    }

    // Returns what the adapter gives back: the record with its refresh time and the checks. The
    // fixture's own record stays as it was, the method being const.
    std::pair<PullRequestRecord, std::vector<CheckRunSummary>> refresh() const {
        const auto intent = RemoteActionIntents::checkRefresh(record, "policy", Uuid::random(), reviewTime);
        return adapter.refreshChecks(record, intent, consumedApproval(intent), project.repository.path());
    }
};

TEST(GitHubReviewSync, PublishesAnchoredCommentsOnceAndImportsTheirEchoes) {
    const CreatedPullRequest pr("comments");
    ASSERT_EQ(pr.record.number, 7);
    // The seven comments cover the routes a comment can take. `current` and `moved` become inline
    // comments, `general` and `fileWithLine` go into the review body, `unresolvedLine` and `stale`
    // are held back, and `resolved` is neither published nor reported as blocked.
    const auto current = lineComment("src/app.py", DiffReviewCommentSide::newSide, 1, "print('hello, upload')", "Why?");
    const auto moved = lineComment("src/app.py", DiffReviewCommentSide::old, 4, "x", "Moved remark");
    const auto general = generalComment("src/app.py", "Looks fine overall.");
    const auto fileWithLine = lineComment("README.md", DiffReviewCommentSide::newSide, 2, "y", "File-level");
    const auto unresolvedLine = lineComment("src/app.py", DiffReviewCommentSide::newSide, 9, "z", "No resolution");
    const auto stale = lineComment("src/app.py", DiffReviewCommentSide::newSide, 5, "w", "Stale");
    auto resolved = generalComment("src/app.py", "Done");
    // Resolved before the vector below copies it; resolving it afterwards would leave an open
    // comment in the list.
    resolved.resolve(reviewTime);
    const std::vector comments{current, moved, general, fileWithLine, unresolvedLine, stale, resolved};
    // `unresolvedLine` is left out on purpose: a line comment without a resolution counts as
    // blocked, as a stale one does. `general` has no entry either, yet it is published, since it
    // needs no line.
    const std::map<Uuid, DiffReviewAnchorResolution> anchors{
        {current.id, {Anchor::current, DiffReviewCommentSide::newSide, 1}},
        {moved.id, {Anchor::moved, DiffReviewCommentSide::old, 2}},
        {fileWithLine.id, {Anchor::file, DiffReviewCommentSide::newSide, 2}},
        {stale.id, {Anchor::stale, DiffReviewCommentSide::newSide, 5}},
    };

    const auto first = pr.synchronize(comments, anchors);
    // Both lists keep the order of the comments passed in, so the comparisons are exact. Four
    // published and two blocked leave one of the seven, the resolved comment, in neither.
    EXPECT_EQ(first.blockedLocalCommentIDs, (std::vector<Uuid>{unresolvedLine.id, stale.id}));
    EXPECT_EQ(first.publishedLocalCommentIDs, (std::vector<Uuid>{current.id, moved.id, general.id, fileWithLine.id}));
    // The time comes from the adapter, as gitHubTestTime, and not from reviewTime, at which the
    // intent and the approval were made.
    EXPECT_EQ(first.record.lastCommentSyncAt, gitHubTestTime);
    EXPECT_EQ(first.record.state, pr.record.state);
    const auto calls = pr.gh.calls();
    // One read and one post: the remote comments are fetched before anything is published, and the
    // four publishable comments share a single review.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "api --paginate -- repos/octo/widgets/pulls/7/comments");
    EXPECT_EQ(calls[1], "api --method POST --input - --jq .id, .html_url -- repos/octo/widgets/pulls/7/reviews");
    // Inputs are counted from 1 while the log is indexed from 0, so input(2) is what the call in
    // calls[1] was given.
    const auto review = json::parse(pr.gh.input(2));
    EXPECT_EQ(review["event"], "COMMENT");
    // The review is pinned to the recorded head commit, the one the lines were resolved against.
    EXPECT_EQ(review["commit_id"], pr.record.headSHA);
    ASSERT_EQ(review["comments"].size(), 2u);
    // New side maps to "RIGHT" and old side to "LEFT".
    EXPECT_EQ(review["comments"][0]["line"], 1);
    EXPECT_EQ(review["comments"][0]["side"], "RIGHT");
    EXPECT_EQ(review["comments"][1]["line"], 2);  // the resolved line, not the stored one
    EXPECT_EQ(review["comments"][1]["side"], "LEFT");
    const auto generalBody = review["body"].get<std::string>();
    EXPECT_TRUE(
        generalBody.starts_with("**src/app.py**\nLooks fine overall.\n\n<!-- tolvarine-comment:" + general.id.text()));
    EXPECT_TRUE(contains(generalBody, "\n\n**README.md**\nFile-level\n\n<!-- tolvarine-comment:"));
    // The marker is what links a comment read back later to the local one, so it has to survive
    // the trip through the posted text and yield the local id.
    const auto marker = GitHubPullRequestAdapter::tolvarineMarker(review["comments"][0]["body"].get<std::string>());
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->first, current.id);

    // Imported: ids 101, 102 (redacted) and 104 of two pages; 103 has no body. Published: four.
    std::size_t imported = 0;
    for (const auto& comment : first.comments) {
        if (comment.origin == RemoteReviewCommentOrigin::githubImported) ++imported;
        // The token has to be gone from each row, imported or published, because rows are kept
        // beyond this call.
        EXPECT_FALSE(contains(comment.body, "ghp_abcdefghij")) << comment.body;
    }
    EXPECT_EQ(imported, 3u);
    // Three imported rows plus four published ones. The blocked and the resolved comment get no
    // row.
    EXPECT_EQ(first.comments.size(), 7u);
    EXPECT_EQ(first.comments.front().remoteCommentID, 104);  // oldest first
    // Each published row keeps the address GitHub answered for the review it went out in.
    for (const auto& comment : first.comments) {
        if (comment.origin != RemoteReviewCommentOrigin::localPublished) continue;
        EXPECT_EQ(comment.url, "https://github.com/octo/widgets/pull/7#pullrequestreview-501");
        EXPECT_EQ(comment.remoteReviewID, 501);
    }

    // The next synchronisation reads the published inline comments back with their markers: they replace
    // the published rows under the same ids, and nothing is published again.
    const auto second = pr.synchronize(comments, anchors, first.comments);
    // Two calls from the first synchronisation and one more read; with nothing left to publish, no
    // post is made.
    EXPECT_EQ(pr.gh.calls().size(), 3u);
    EXPECT_TRUE(second.publishedLocalCommentIDs.empty());
    EXPECT_EQ(second.blockedLocalCommentIDs, first.blockedLocalCommentIDs);
    EXPECT_EQ(second.comments.size(), first.comments.size());
    for (const auto& comment : second.comments) {
        // Rows are paired by fingerprint because origin, author and address may change when
        // GitHub's copy replaces a published row. The fingerprint stays, and the row's id must
        // stay with it so that references to the row remain valid.
        const auto before = std::find_if(first.comments.begin(), first.comments.end(), [&](const auto& earlier) {
            return earlier.contentFingerprint == comment.contentFingerprint;
        });
        ASSERT_NE(before, first.comments.end());
        EXPECT_EQ(comment.id, before->id);
        // Only this inline comment is looked at closely: its row turns from localPublished to
        // githubImported, and its address changes from the review's to that of the comment itself.
        if (comment.localCommentID == current.id) {
            EXPECT_EQ(comment.origin, RemoteReviewCommentOrigin::githubImported);
            EXPECT_EQ(comment.author, "tolvarine-bot");
            // Read back: where GitHub shows the comment itself.
            EXPECT_EQ(comment.url, "https://github.com/octo/widgets/pull/7#discussion_r9001");
            EXPECT_EQ(comment.line, 1);
        }
    }
    // Starts from rows that have already been replaced by their imported copies. An unchanged
    // count shows that replacing is stable and does not add a row on each pass.
    const auto third = pr.synchronize(comments, anchors, second.comments);
    EXPECT_EQ(third.comments.size(), first.comments.size());
}

// A comment is posted to the pull request once: a new head commit pushed to it, or GitHub carrying the comment
// to another line, leaves it the same comment. Only another message is a new one; another pull request of the
// branch gets the comments of its own.
TEST(GitHubReviewSync, ACommentIsPostedOnceWhateverIsPushedAfterIt) {
    const CreatedPullRequest pr;
    const auto line = lineComment("src/app.py", DiffReviewCommentSide::newSide, 1, "p", "Why?");
    const auto general = generalComment("src/app.py", "Keep it short.");
    const std::map<Uuid, DiffReviewAnchorResolution> anchors{
        {line.id, {Anchor::current, DiffReviewCommentSide::newSide, 1}}};
    // The line comment goes inline and the general one into the body of the same review, hence one
    // post for two comments.
    auto kept = pr.synchronize({line, general}, anchors).comments;
    ASSERT_EQ(pr.postedReviews(), 1u);

    // Two pushes, each a record of its own; the second moves the commented line down and reads it from the
    // left, as the anchors then find it. Each time GitHub's copy is read back, and nothing is posted again.
    const std::map<Uuid, DiffReviewAnchorResolution> movedDown{
        {line.id, {Anchor::moved, DiffReviewCommentSide::old, 2}}};
    const std::pair<std::string, std::map<Uuid, DiffReviewAnchorResolution>> pushes[] = {
        {"print('hello, upload')\nprint('again')\n", anchors},
        {"# retries\nprint('hello, upload')\nprint('again')\n", movedDown}};
    for (const auto& [contents, anchored] : pushes) {
        // Each pass commits first and then synchronises with the record of that commit; with the
        // record of the pass before, the call would be refused as headMoved.
        const auto pushed = pr.pushedAgain(contents);
        const auto result = pr.synchronizeAt(pushed, {line, general}, anchored, kept);
        EXPECT_TRUE(result.publishedLocalCommentIDs.empty()) << contents;
        // The rows are handed on to the next push, as a caller that stores them would do. The size
        // check after the loop then shows that two pushes left two rows, with no duplicates.
        kept = result.comments;
    }
    EXPECT_EQ(pr.postedReviews(), 1u);
    EXPECT_EQ(kept.size(), 2u);

    // Another message is another comment.
    auto reworded = line;
    // The copy keeps the comment's id, so the changed message alone makes it publishable again.
    // That is why line.id is expected as published a second time, while the general comment is
    // not.
    reworded.message = "Why only once?";
    const auto current = pr.pushedAgain("print('hello, upload')\n");
    const auto result = pr.synchronizeAt(current, {reworded, general}, anchors, kept);
    EXPECT_EQ(result.publishedLocalCommentIDs, std::vector<Uuid>{line.id});
    EXPECT_EQ(pr.postedReviews(), 2u);

    // A later pull request of the branch, whose GitHub has none of them yet, gets both.
    const FakeGitHubCLI laterGitHub;
    // This fake starts without any review, and its log is separate from that of `pr.gh`.
    const auto laterAdapter = adapterFor(laterGitHub);
    // Copied from `current`, so headSHA still equals the repository's HEAD and the live check
    // passes. Only the record id and the number differ from the pull request that already has both
    // comments.
    auto later = current;
    later.id = Uuid::random();
    later.number = 8;
    EXPECT_EQ(
        pr.synchronizeAt(later, {reworded, general}, anchors, result.comments, &laterAdapter).publishedLocalCommentIDs,
        (std::vector<Uuid>{line.id, general.id}));
}

// Rows kept, and markers posted, while the fingerprint also covered the head commit, the line and the side:
// after an upgrade, and a push, those comments are still known as on the pull request.
TEST(GitHubReviewSync, CommentsPostedUnderTheEarlierFingerprintAreNotPostedAgain) {
    const CreatedPullRequest pr;
    const auto line = lineComment("src/app.py", DiffReviewCommentSide::newSide, 1, "p", "Why?");
    const auto general = generalComment("src/app.py", "Keep it short.");
    // Rebuilds the older value from six parts: comment id, head commit, path, line, side and
    // message. A comment without a line contributes an empty string in that place but still
    // "RIGHT" as its side, so the parts keep their number and order.
    const auto earlierFingerprint = [&](const DiffReviewComment& comment, std::optional<std::int64_t> at) {
        return RemoteActionFingerprint::value({comment.id.text(), pr.record.headSHA, comment.file,
                                               at ? std::to_string(*at) : std::string(), "RIGHT", comment.message});
    };
    // The message comes first, then an empty line and the marker with the older fingerprint, which
    // is the layout the adapter has to recognise.
    const auto earlierBody = [&](const DiffReviewComment& comment, std::optional<std::int64_t> at) {
        return comment.message + "\n\n" +
               GitHubPullRequestAdapter::markerLine(comment.id, earlierFingerprint(comment, at));
    };
    // On GitHub: the line comment, in the review the earlier version posted.
    Json review = {
        {"commit_id", pr.record.headSHA},
        {"event", "COMMENT"},
        {"body", "**src/app.py**\n" + earlierBody(general, std::nullopt)},
        {"comments",
         Json::array({{{"path", "src/app.py"}, {"line", 1}, {"side", "RIGHT"}, {"body", earlierBody(line, 1)}}})}};
    // Seeds the fake's state directly, without a gh call, which is why postedReviews can be
    // expected to stay at 0 below. The temporary stream is closed at the end of this statement, so
    // the contents are written out before the fake is first run.
    std::ofstream(pr.gh.state / "reviews.json") << Json::array({review}).dump();

    // The push changes the head commit, and the anchor below changes the line from 1 to 2. Two
    // parts of the older fingerprint no longer match, so working it out again from the present
    // state could not find the rows.
    const auto pushed = pr.pushedAgain("print('hello, upload')\nprint('again')\n");
    // Kept: what the earlier version stored of both, the rows the hub carried to the pushed record.
    const auto storedRow = [&](const DiffReviewComment& comment, std::optional<std::int64_t> at) {
        RemoteReviewComment row;
        row.id = Uuid::random();
        // Carries the id of the pushed record, not of the first one: a row counts for a pull
        // request only under the record being synchronised, as the first of the cases further down
        // shows.
        row.pullRequestRecordID = pushed.id;
        row.origin = RemoteReviewCommentOrigin::localPublished;
        row.localCommentID = comment.id;
        row.body = earlierBody(comment, at);
        row.path = comment.file;
        row.line = at;
        row.side = "RIGHT";
        // The row and the marker in its body hold the same older fingerprint, as they would after
        // a publication.
        row.contentFingerprint = earlierFingerprint(comment, at);
        row.createdAt = reviewTime;
        row.remoteReviewID = 501;
        return row;
    };
    const std::vector kept{storedRow(line, 1), storedRow(general, std::nullopt)};
    const std::map<Uuid, DiffReviewAnchorResolution> anchors{
        {line.id, {Anchor::moved, DiffReviewCommentSide::newSide, 2}}};

    const auto result = pr.synchronizeAt(pushed, {line, general}, anchors, kept);
    EXPECT_TRUE(result.publishedLocalCommentIDs.empty());
    EXPECT_EQ(pr.postedReviews(), 0u);
    ASSERT_EQ(result.comments.size(), 2u);
    // Each row must still be tied to its local comment. A row without localCommentID would mean
    // that the copy had been taken for somebody else's comment.
    for (const auto& comment : result.comments) EXPECT_TRUE(comment.localCommentID) << comment.body;

    // A row of another pull request, or of another comment, or with another message, is not that comment.
    struct Case {
        const char* what;
        std::function<void(RemoteReviewComment&)> change;
    };
    // Each case changes one thing in a row that would otherwise match, so a failure names the
    // condition that was dropped. In the last one, "Keep it short." is 14 characters long:
    // substr(14) keeps the empty line and the old marker, and only the message in front differs.
    const Case others[] = {
        {"another pull request", [](RemoteReviewComment& row) { row.pullRequestRecordID = Uuid::random(); }},
        {"another comment", [](RemoteReviewComment& row) { row.localCommentID = Uuid::random(); }},
        {"another message", [](RemoteReviewComment& row) { row.body = "Keep it shorter." + row.body.substr(14); }},
    };
    for (const auto& other : others) {
        // Works on a fresh copy each time, so the changes do not add up. The general comment is
        // used because it sits in a review body rather than inline, which leaves the kept row to
        // decide whether it was posted.
        auto row = kept[1];
        other.change(row);
        EXPECT_EQ(pr.synchronizeAt(pushed, {general}, {}, {row}).publishedLocalCommentIDs,
                  std::vector<Uuid>{general.id})
            << other.what;
    }
}

TEST(GitHubReviewSync, KeepsTheMarkerWholeBehindALongMessage) {
    const CreatedPullRequest pr;
    // The marker takes 128 characters: 23 for the opening, 36 for the id, 1 for the colon, 64 for
    // the fingerprint and 4 for the ending. With 1,990 of message and two line breaks that makes
    // 2,120, so the message is what has to give way.
    const auto comment = lineComment("src/app.py", DiffReviewCommentSide::newSide, 1, "p", std::string(1'990, 'm'));
    const auto result = pr.synchronize({comment}, {{comment.id, {Anchor::current, DiffReviewCommentSide::newSide, 1}}});
    const auto body = json::parse(pr.gh.input(2))["comments"][0]["body"].get<std::string>();
    // The body must fill the limit exactly: the message is cut by no more than needed, and the
    // marker is counted in.
    EXPECT_EQ(graphemeCount(body), RemoteReviewComment::bodyLimit);
    const auto marker = GitHubPullRequestAdapter::tolvarineMarker(body);
    ASSERT_TRUE(marker);
    // The posted marker and the kept row must agree on the fingerprint, since a later read pairs
    // the two.
    EXPECT_EQ(marker->second, result.comments.at(0).contentFingerprint);
}

TEST(GitHubReviewSync, ReadsMarkersExactly) {
    const auto id = Uuid::random();
    const std::string fingerprint(64, 'a');
    EXPECT_EQ(
        GitHubPullRequestAdapter::tolvarineMarker("text\n\n" + GitHubPullRequestAdapter::markerLine(id, fingerprint)),
        std::make_pair(id, fingerprint));
    // The right length and place, but in upper case: only lowercase digits are accepted, so one
    // fingerprint has one spelling.
    EXPECT_EQ(GitHubPullRequestAdapter::tolvarineMarker("<!-- tolvarine-comment:" + id.text() + ":" +
                                                        std::string(64, 'A') + " -->"),
              std::nullopt);
    // Thirty-six characters fill the place of the id, but they do not form a UUID, so checking the
    // length alone would not be enough.
    EXPECT_EQ(GitHubPullRequestAdapter::tolvarineMarker("<!-- tolvarine-comment:" + std::string(36, '-') + ":" +
                                                        fingerprint + " -->"),
              std::nullopt);
}

// Only the whole marker is one: its opening, a UUID, a colon, 64 lowercase hexadecimal digits and " -->".
TEST(GitHubReviewSync, WhatIsNotAMarker) {
    const auto id = Uuid::random();
    const std::string fingerprint(64, 'a');
    const auto marker = GitHubPullRequestAdapter::markerLine(id, fingerprint);
    // Takes off the four characters of " -->" and leaves a marker that ends right after its
    // fingerprint, the base for most of the broken endings below.
    const auto withoutEnd = marker.substr(0, marker.size() - 4);
    // Makes sure that the marker is accepted before it is altered; otherwise each refusal below
    // could hold for an unrelated reason.
    ASSERT_EQ(GitHubPullRequestAdapter::tolvarineMarker(marker), std::make_pair(id, fingerprint));
    // The cuts fall inside a known part: the opening is 23 characters and the id runs to 59, so
    // substr(0, 80) keeps 20 digits of the fingerprint and substr(0, 40) keeps 17 characters of
    // the id. Fingerprints of 63 and 65 digits lie on either side of the required 64.
    const std::pair<const char*, std::string> notMarkers[] = {
        {"no ending", "Why?\n\n" + withoutEnd},
        {"no ending, more text", withoutEnd + "\nmore"},
        {"an ending without its space", withoutEnd + "-->"},
        {"another ending", withoutEnd + " ->"},
        {"an ending spelled otherwise", withoutEnd + " --!>"},
        {"an ending a line later", withoutEnd + "\n-->"},
        {"cut in the fingerprint", marker.substr(0, 80)},
        {"cut in the id", marker.substr(0, 40)},
        {"cut after the opening", "<!-- tolvarine-comment:"},
        {"a short fingerprint", "<!-- tolvarine-comment:" + id.text() + ":" + std::string(63, 'a') + " -->"},
        {"a long fingerprint", "<!-- tolvarine-comment:" + id.text() + ":" + std::string(65, 'a') + " -->"},
        {"text before the id", "<!-- tolvarine-comment: " + id.text() + ":" + fingerprint + " -->"},
        {"text after the fingerprint", withoutEnd + " x -->"},
        {"text after the id", "<!-- tolvarine-comment:" + id.text() + " :" + fingerprint + " -->"},
        {"another opening", "<!--tolvarine-comment:" + id.text() + ":" + fingerprint + " -->"},
    };
    for (const auto& [what, body] : notMarkers) {
        EXPECT_EQ(GitHubPullRequestAdapter::tolvarineMarker(body), std::nullopt) << what;
    }
    // A broken one before a whole one: the whole one is the marker.
    EXPECT_EQ(GitHubPullRequestAdapter::tolvarineMarker(withoutEnd + "\n\n" + marker), std::make_pair(id, fingerprint));
}

// What the review shows of a body read from GitHub: never the hidden marker of a published comment, whole,
// copied into another comment, or cut short.
TEST(GitHubReviewSync, ABodyIsShownWithoutAnyMarker) {
    const auto marker = GitHubPullRequestAdapter::markerLine(Uuid::random(), std::string(64, 'a'));
    // The space around a marker at the end goes with it, while one in the middle leaves both of
    // its neighbouring spaces, hence the double space. A marker cut at 50 characters, inside the
    // id, is hidden although the parser would not accept it. Ordinary HTML comments stay, and a
    // body that is nothing but a marker shows as empty.
    const std::pair<std::string, std::string> cases[] = {
        {"Say why.\n\n" + marker, "Say why."},
        {"Say why.\n\n" + marker + "\n", "Say why."},
        {"Copied " + marker + " in the middle", "Copied  in the middle"},
        {"Cut short\n\n" + marker.substr(0, 50), "Cut short"},
        {"Two\n\n" + marker + "\n\n" + marker, "Two"},
        {"<!-- an ordinary comment --> stays", "<!-- an ordinary comment --> stays"},
        {"Nothing hidden", "Nothing hidden"},
        {marker, ""},
    };
    for (const auto& [body, shown] : cases) {
        RemoteReviewComment comment;
        comment.body = body;
        EXPECT_EQ(comment.shownBody(), shown) << body;
    }
}

TEST(GitHubReviewSync, RefusesAndFailsWithoutChangingAnything) {
    const CreatedPullRequest pr;
    const auto comment = generalComment("src/app.py");
    const auto intent =
        RemoteActionIntents::commentSynchronization(pr.record, {comment}, "policy", Uuid::random(), reviewTime);
    const auto root = pr.project.repository.path();
    // Varies the record, the intent, the approval and the adapter independently, while the comment
    // and the repository stay the same. It returns the error thrown, so each refusal can be
    // compared exactly.
    const auto sync = [&](const PullRequestRecord& record, const RemoteActionIntent& used,
                          const ConsumedRemoteActionApproval& authorization, const GitHubPullRequestAdapter& adapter) {
        return thrownError([&] { adapter.synchronizeComments(record, {comment}, {}, {}, used, authorization, root); });
    };
    const auto matching = consumedApproval(intent);
    auto refreshIntent = RemoteActionIntents::checkRefresh(pr.record, "policy", Uuid::random(), reviewTime);
    // The intent is right and the approval belongs to another one: a mismatch. In the next check
    // the two agree, but the intent is for a check refresh, so it is the operation that is
    // refused, with a different error.
    EXPECT_EQ(sync(pr.record, intent, consumedApproval(refreshIntent), pr.adapter),
              GitHubPullRequestError::approvalMismatch());
    EXPECT_EQ(sync(pr.record, refreshIntent, consumedApproval(refreshIntent), pr.adapter),
              GitHubPullRequestError::pullRequestUnavailable());
    auto withoutNumber = pr.record;
    withoutNumber.number.reset();
    EXPECT_EQ(sync(withoutNumber, intent, matching, pr.adapter), GitHubPullRequestError::pullRequestUnavailable());
    // The three refusals above come before gh is run at all. The count at the end of the test
    // relies on this log still being empty here.
    EXPECT_TRUE(pr.gh.calls().empty());

    // The first two behaviours break the read of the remote comments and the last one breaks the
    // post, so the message tells which step failed. Each has its own fake, which leaves the log of
    // `pr.gh` untouched.
    for (const auto& [behaviour, message] : std::vector<std::pair<std::string, std::string_view>>{
             {"auth-failure", GitHubPullRequestAdapter::commentRefreshFailedMessage},
             {"output-past-cap", GitHubPullRequestAdapter::commentRefreshFailedMessage},
             {"publish-fails", GitHubPullRequestAdapter::publicationFailedMessage}}) {
        const FakeGitHubCLI gh(behaviour);
        EXPECT_EQ(sync(pr.record, intent, matching, adapterFor(gh)),
                  GitHubPullRequestError::commandFailed(std::string(message)))
            << behaviour;
    }

    // HEAD moved since the pull request was recorded: the refusal says so, and how the pull request takes it.
    pr.project.repository.write("more.txt", "more\n");
    pr.project.repository.commitAll("Later commit");
    // The intent, the approval and the record still agree with each other; only the repository has
    // moved on, and that gets an error of its own.
    EXPECT_EQ(sync(pr.record, intent, matching, pr.adapter), GitHubPullRequestError::headMoved());
    EXPECT_EQ(GitHubPullRequestError::headMoved().errorDescription(),
              "HEAD has moved since the branch was pushed to the pull request. Prepare a new preview and approve "
              "Push + Create to push it to the same pull request, then try again.");
    // Once the record has moved with HEAD, an approval given at the earlier head is still not for it.
    auto moved = pr.record;
    // With the record brought up to HEAD the live check no longer objects, but the intent was made
    // from the record with the earlier head. An approval therefore covers one head commit and
    // cannot be carried to the next.
    moved.headSHA = pr.project.head();
    EXPECT_EQ(sync(moved, intent, matching, pr.adapter), GitHubPullRequestError::pullRequestUnavailable());
    // The same comment under a new intent and a new approval for the moved record goes through.
    const auto current =
        RemoteActionIntents::commentSynchronization(moved, {comment}, "policy", Uuid::random(), reviewTime);
    EXPECT_NO_THROW(pr.adapter.synchronizeComments(moved, {comment}, {}, {}, current, consumedApproval(current), root));
    EXPECT_EQ(pr.gh.calls().size(), 2u);  // only the approval of the current head reached gh
}

TEST(GitHubCheckRefresh, ReadsTheChecksOfThePullRequest) {
    struct Case {
        std::string behaviour;
        std::vector<std::string> states;
    };
    for (const auto& c : std::vector<Case>{{"checks-passing", {"SUCCESS", "SUCCESS"}},
                                           {"checks-failing", {"SUCCESS", "FAILURE"}},
                                           {"checks-pending", {"SUCCESS", "IN_PROGRESS", "QUEUED"}}}) {
        const CreatedPullRequest pr(c.behaviour);
        // The checks are expected in the order listed for each behaviour, because the states are
        // compared as a sequence.
        const auto [record, checks] = pr.refresh();
        EXPECT_EQ(record.lastChecksRefreshAt, gitHubTestTime);
        std::vector<std::string> states;
        for (const auto& check : checks) states.push_back(check.state);
        EXPECT_EQ(states, c.states) << c.behaviour;
        EXPECT_EQ(checks.at(0).completedAt, parseIso8601("2026-04-02T10:05:00Z"));
        if (c.behaviour == "checks-pending") {
            EXPECT_EQ(checks[1].completedAt, std::nullopt);  // gh's year-1 zero time is no time
            EXPECT_EQ(checks[2].startedAt, std::nullopt);
        }
        // The whole log is compared, so this is also the proof that a refresh runs gh once and
        // reads only. The pull request number comes last, behind "--".
        EXPECT_EQ(pr.gh.calls(),
                  std::vector<std::string>{
                      "pr checks --repo octo/widgets --json name,state,link,startedAt,completedAt -- 7"});
    }
    // A failing exit code, too much output and a failed sign-in all end in the same message, and
    // no partial list of checks is returned.
    for (const auto* behaviour : {"checks-exit-8", "output-past-cap", "auth-failure"}) {
        const CreatedPullRequest pr(behaviour);
        EXPECT_EQ(thrownError([&] { pr.refresh(); }),
                  GitHubPullRequestError::commandFailed(std::string(GitHubPullRequestAdapter::checksFailedMessage)))
            << behaviour;
    }
    const CreatedPullRequest pr;
    // The counterpart of the refusal in the synchronisation test: intent and approval match each
    // other, but they are for comments, so a refresh does not accept them.
    const auto syncIntent =
        RemoteActionIntents::commentSynchronization(pr.record, {}, "policy", Uuid::random(), reviewTime);
    EXPECT_EQ(thrownError([&] {
                  pr.adapter.refreshChecks(pr.record, syncIntent, consumedApproval(syncIntent),
                                           pr.project.repository.path());
              }),
              GitHubPullRequestError::pullRequestUnavailable());
}

TEST(GitHubCheckRefresh, ReadsWhatGhPrintedTolerantly) {
    // An empty list, text that is not JSON and an object where an array belongs all give no checks
    // instead of an error.
    EXPECT_TRUE(GitHubPullRequestAdapter::checks("[]").empty());
    EXPECT_TRUE(GitHubPullRequestAdapter::checks("not json").empty());
    EXPECT_TRUE(GitHubPullRequestAdapter::checks("{\"name\":\"a\",\"state\":\"b\"}").empty());
    // Three entries, of which two survive. The first has a number as its state and is dropped
    // alone, without taking its neighbours along. The raw string is joined from pieces so that the
    // third entry can have an overlong name and state.
    const auto checks = GitHubPullRequestAdapter::checks(
        R"([{"name":"a","state":3},{"name":"b","state":"OK","completedAt":""},)"
        R"({"name":"token=abc )" +
        std::string(300, 'n') + R"(","state":")" + std::string(150, 's') +
        R"(","startedAt":"2026-04-02T10:00:00Z","completedAt":"2026-04-02T10:00:00.5Z"}])");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].name, "b");
    // An empty time is treated as no time, and the check itself is kept.
    EXPECT_EQ(checks[0].completedAt, std::nullopt);
    // The credential in the name is replaced before the name is shown, and the replacement counts
    // towards the name's limit.
    EXPECT_TRUE(checks[1].name.starts_with("[REDACTED] nnn"));
    EXPECT_EQ(graphemeCount(checks[1].name), CheckRunSummary::nameLimit);
    // The state is cut as well, from 150 characters to 100.
    EXPECT_EQ(checks[1].state, std::string(100, 's'));
    EXPECT_EQ(checks[1].startedAt, parseIso8601("2026-04-02T10:00:00Z"));
    // Fractional seconds are not read here: "10:00:00.5Z" gives no time, while the start time
    // without a fraction is parsed.
    EXPECT_EQ(checks[1].completedAt, std::nullopt);
    const CheckRunSummary first{"build", "OK", std::nullopt, std::nullopt, std::nullopt};
    // The id does not depend on the state, so a check that goes from OK to FAIL is still the same
    // check.
    EXPECT_EQ(first.id(), (CheckRunSummary{"build", "FAIL", std::nullopt, std::nullopt, std::nullopt}.id()));
    EXPECT_EQ(json::decode<CheckRunSummary>(json::encode(checks[1])), checks[1]);
}

TEST(GitHubReviewSync, ACopiedMarkerNeverTakesOverAPublishedComment) {
    // Each row: the fake gh's behaviour, and whether the signed-in account can be read.
    struct Case {
        std::string behaviour;
        bool accountReadable;
    };
    // The second behaviour names two traits separated by a space: the copied markers, and a
    // failing account lookup. The steps up to the legacy row must give the same result in both
    // cases.
    for (const auto& c : {Case{"foreign-marker", true}, Case{"foreign-marker user-fails", false}}) {
        const CreatedPullRequest pr(c.behaviour);
        const auto ours = lineComment("src/app.py", DiffReviewCommentSide::newSide, 1, "p", "Why?");
        const std::map<Uuid, DiffReviewAnchorResolution> anchors{
            {ours.id, {Anchor::current, DiffReviewCommentSide::newSide, 1}}};
        const auto first = pr.synchronize({ours}, anchors);
        ASSERT_EQ(first.comments.size(), 1u);
        const auto published = first.comments[0];
        EXPECT_EQ(published.remoteReviewID, 501);  // the id gh answered with

        // Read back: our comment (9001, in our review) and mallory's two copies of it, marker and all (9002
        // listed before it, 9003 after it).
        const auto byRemoteID = [](const PullRequestCommentSyncResult& result, std::int64_t remoteID) {
            for (const auto& comment : result.comments) {
                if (comment.remoteCommentID == remoteID) return std::optional(comment);
            }
            return std::optional<RemoteReviewComment>();
        };
        const auto check = [&](const PullRequestCommentSyncResult& result) {
            // One row of ours and two copies. Our row keeps its id, its link to the local comment
            // and its fingerprint, whichever side of it a copy is listed on.
            ASSERT_EQ(result.comments.size(), 3u) << c.behaviour;
            const auto mine = byRemoteID(result, 9001);
            ASSERT_TRUE(mine);
            EXPECT_EQ(mine->id, published.id);
            EXPECT_EQ(mine->localCommentID, ours.id);
            EXPECT_EQ(mine->contentFingerprint, published.contentFingerprint);
            EXPECT_EQ(mine->author, "tolvarine-bot");
            for (const std::int64_t copyID : {9002, 9003}) {
                const auto copy = byRemoteID(result, copyID);
                ASSERT_TRUE(copy) << copyID;
                EXPECT_NE(copy->id, published.id);
                EXPECT_EQ(copy->localCommentID, std::nullopt);
                // A copy is fingerprinted by its own number, for example from "github" and "9002",
                // and not by the marker it carries. Using the marker's value would give three rows
                // one fingerprint.
                EXPECT_EQ(copy->contentFingerprint, RemoteActionFingerprint::value({"github", std::to_string(copyID)}));
                EXPECT_EQ(copy->author, "mallory");
            }
        };
        const auto second = pr.synchronize({ours}, anchors, first.comments);
        check(second);
        // Runs again from rows that already include the copies, which must not gain the link on a
        // later pass either.
        const auto third = pr.synchronize({ours}, anchors, second.comments);
        check(third);
        // Recognised by the ids recorded: nothing published again, and no need to ask who is signed in.
        EXPECT_EQ(pr.gh.calls().size(), 4u) << c.behaviour;

        // A row published before ids were recorded: only a comment of the signed-in account is it.
        auto legacy = first.comments;
        legacy[0].remoteReviewID.reset();
        // If the account can be read, the lookup is the last call and the outcome is the same as
        // with ids. If it cannot, the synchronisation fails with the lookup's message rather than
        // picking one of the three comments by its marker.
        if (c.accountReadable) {
            check(pr.synchronize({ours}, anchors, legacy));
            EXPECT_EQ(pr.gh.calls().back(), "api user");
        } else {
            EXPECT_EQ(thrownError([&] { pr.synchronize({ours}, anchors, legacy); }),
                      GitHubPullRequestError::commandFailed(
                          std::string(GitHubPullRequestAdapter::accountLookupFailedMessage)));
        }
        // An imported row must come back from storage unchanged, its ids included.
        EXPECT_EQ(json::decode<RemoteReviewComment>(json::encode(second.comments[0])), second.comments[0]);
    }
}

TEST(GitHubReviewSync, ReadsStoredRowsWithoutAReviewID) {
    const CreatedPullRequest pr;
    const auto comment = generalComment("src/app.py");
    const auto result = pr.synchronize({comment}, {});
    ASSERT_EQ(result.comments.size(), 1u);
    auto stored = json::encode(result.comments[0]);
    // Makes sure the key is there before it is erased; if it were stored under another name, the
    // rest would pass without testing anything.
    ASSERT_TRUE(stored.contains("remoteReviewID"));
    stored.erase("remoteReviewID");
    auto expected = result.comments[0];
    // A missing key must read as no review id and leave the other fields equal, so that rows
    // stored without it can still be loaded.
    expected.remoteReviewID.reset();
    EXPECT_EQ(json::decode<RemoteReviewComment>(stored), expected);
}

TEST(GitHubReviewSync, AStopEndsTheSynchronisationOrRefreshWithNothingChanged) {
    // Calls: the live check's three git commands, the comment read (4), the review publication (5).
    const auto comment = generalComment("src/app.py");
    // 0 stops before the first command, 2 within the git checks, 4 at the read and 5 at the post.
    // Each must end as cancelled, not as the failed command's own message.
    for (const auto stopAt : std::initializer_list<std::size_t>{0, 2, 4, 5}) {
        const CreatedPullRequest pr;
        // Shared, because the same object runs the adapter's commands and supplies the token
        // passed to the call. It counts git and gh commands alike.
        const auto stopping = std::make_shared<StoppingProcessRunner>(stopAt);
        const auto adapter = adapterFor(pr.gh, stopping);
        const auto intent =
            RemoteActionIntents::commentSynchronization(pr.record, {comment}, "policy", Uuid::random(), reviewTime);
        EXPECT_EQ(thrownError([&] {
                      adapter.synchronizeComments(pr.record, {comment}, {}, {}, intent, consumedApproval(intent),
                                                  pr.project.repository.path(), stopping->token());
                  }),
                  GitHubPullRequestError::cancelled())
            << stopAt;
        // As many commands as the stopping point says: after the stop, no further one is started.
        EXPECT_EQ(stopping->commands().size(), stopAt);
    }
    // A refresh has fewer steps, so one stop within the git checks and one at the fourth command
    // are enough.
    for (const auto stopAt : std::initializer_list<std::size_t>{1, 4}) {
        const CreatedPullRequest pr;
        const auto stopping = std::make_shared<StoppingProcessRunner>(stopAt);
        const auto adapter = adapterFor(pr.gh, stopping);
        const auto intent = RemoteActionIntents::checkRefresh(pr.record, "policy", Uuid::random(), reviewTime);
        EXPECT_EQ(thrownError([&] {
                      adapter.refreshChecks(pr.record, intent, consumedApproval(intent), pr.project.repository.path(),
                                            stopping->token());
                  }),
                  GitHubPullRequestError::cancelled())
            << stopAt;
        EXPECT_EQ(stopping->commands().size(), stopAt);
    }
    EXPECT_EQ(GitHubPullRequestError::cancelled().errorDescription(), "The GitHub operation was cancelled.");
}

}  // namespace
