// The records of diff review and pull requests in a real database: one document per record under its
// upper-case id, replaced by a later save of the same id, read back newest first, a row that no longer
// decodes failing its whole fetch, and batches naming the record that failed.
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"
#include "store/SaveBatchError.hpp"

#include "FixedClock.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "review/DiffReviewComment.hpp"
#include "review/DiffReviewReport.hpp"
#include "review/PullRequestCheckSnapshot.hpp"
#include "review/PullRequestRecord.hpp"
#include "review/RemoteActionAudit.hpp"
#include "review/RemoteReviewComment.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Every record built by these helpers gets new random ids, so calling one twice gives two records
// with rows of their own.
DiffReviewReport reviewReport() {
    return DiffReviewReport{Uuid::random(),
                            Uuid::random(),
                            {"src/app.py", "config/.env.local"},
                            " src/app.py | 2 +-\n 1 file changed\n",
                            {DiffReviewFinding{Uuid::random(), "high", "config/.env.local", "looks secret-bearing"}},
                            fixtureTime};
}

DiffReviewComment reviewComment() {
    DiffReviewComment comment;
    comment.id = Uuid::random();
    comment.taskID = Uuid::random();
    comment.file = "src/app.py";
    comment.line = 3;
    comment.side = DiffReviewCommentSide::newSide;
    comment.message = "Why retry five times?";
    comment.createdAt = fixtureTime;
    comment.anchorFingerprint = std::string(64, 'a');
    return comment;
}

PullRequestRecord pullRequest() {
    PullRequestRecord record;
    record.id = Uuid::random();
    record.taskID = Uuid::random();
    record.repository = GitHubRepositoryIdentity{"github.com", "octo", "widgets"};
    record.number = 7;
    record.url = "https://github.com/octo/widgets/pull/7";
    record.headBranch = "feature";
    record.baseBranch = "main";
    record.headSHA = std::string(40, '1');
    record.state = PullRequestLifecycleState::open;
    record.createdAt = fixtureTime;
    record.updatedAt = fixtureTime;
    return record;
}

// The comment is normalized before a test sees it, so the value saved and the value compared after
// fetching are the same normalized one. The caller passes the id of the pull request that the
// comment belongs to.
RemoteReviewComment remoteComment(const Uuid& recordID) {
    return RemoteReviewComment::normalized(
        RemoteReviewComment{Uuid::random(), recordID, RemoteReviewCommentOrigin::githubImported, std::nullopt, 101,
                            "reviewer", "Please rename.", "src/app.py", 3, "RIGHT", "", fixtureTime});
}

// The store is declared last because it uses path and clock. The clock moves only when a test
// advances it.
struct ReviewTables : ::testing::Test {
    TemporaryDirectory folder;
    std::filesystem::path path = folder.path() / "tolvarine.sqlite";
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime);
    LocalSQLiteStore store{path.string(), clock};
};

// Saves one record of each of six kinds and expects each fetch to return exactly that record. A
// vector of one element also shows that no record lands in another kind's table.
TEST_F(ReviewTables, EveryKindRoundTripsThroughTheFileUnderItsId) {
    const auto report = reviewReport();
    const auto comment = reviewComment();
    const auto record = pullRequest();
    const auto remote = remoteComment(record.id);
    const PullRequestCheckSnapshot snapshot{
        Uuid::random(),
        record.id,
        {CheckRunSummary{"build", "SUCCESS", "https://github.com/octo/widgets/actions/runs/1", fixtureTime,
                         std::nullopt}},
        fixtureTime};
    const auto audit = RemoteActionAudit::make(Uuid::random(), record.taskID,
                                               RemoteActionKind::refreshPullRequestChecks, std::string(64, 'f'),
                                               std::string(64, 'p'), "refreshed 1 normalized check(s)", fixtureTime);
    store.saveDiffReviewReport(report);
    store.saveDiffReviewComment(comment);
    store.savePullRequestRecord(record);
    store.saveRemoteReviewComment(remote);
    store.savePullRequestCheckSnapshot(snapshot);
    store.saveRemoteActionAudit(audit);

    // A second store on the same path has to read from the file, so nothing the first one may hold
    // in memory can make the test pass.
    LocalSQLiteStore reopened(path.string());
    EXPECT_EQ(reopened.fetchDiffReviewReports(), std::vector{report});
    EXPECT_EQ(reopened.fetchDiffReviewComments(), std::vector{comment});
    EXPECT_EQ(reopened.fetchPullRequestRecords(), std::vector{record});
    EXPECT_EQ(reopened.fetchRemoteReviewComments(), std::vector{remote});
    EXPECT_EQ(reopened.fetchPullRequestCheckSnapshots(), std::vector{snapshot});
    EXPECT_EQ(reopened.fetchRemoteActionAudits(), std::vector{audit});
    const RawDatabase raw(path);
    // The id column must hold the same text that Uuid::text gives, since rows are found and
    // replaced by it.
    EXPECT_EQ(raw.text("SELECT id FROM pull_request_records;"), record.id.text());
    EXPECT_EQ(raw.text("SELECT id FROM remote_action_audits;"), audit.id.text());
}

TEST_F(ReviewTables, ASaveReplacesTheRowOfItsIdAndMakesItTheNewest) {
    auto first = reviewComment();
    const auto second = reviewComment();
    store.saveDiffReviewComment(first);
    // Newest first goes by the time of saving. Without this step both saves would carry the same
    // time, and their order would not follow from it.
    clock->advance(std::chrono::seconds{1});
    store.saveDiffReviewComment(second);
    EXPECT_EQ(store.fetchDiffReviewComments(), (std::vector{second, first}));
    clock->advance(std::chrono::seconds{1});
    // Resolving changes the content, so a stale row would be noticed. The time passed in is the
    // same fixtureTime as before, while the save happens two seconds later, so the new order comes
    // from the save and not from a date in the record.
    first.resolve(fixtureTime);
    store.saveDiffReviewComment(first);
    EXPECT_EQ(store.fetchDiffReviewComments(), (std::vector{first, second}));
    // Three saves with two ids leave two rows: the third replaced the first.
    EXPECT_EQ(RawDatabase(path).integer("SELECT COUNT(*) FROM diff_review_comments;"), 2);
}

TEST_F(ReviewTables, ARowThatNoLongerDecodesFailsTheWholeFetch) {
    // A good record is stored first. The fetch must throw all the same and not return the good
    // record by itself.
    store.savePullRequestRecord(pullRequest());
    // Starts from a valid encoding and changes one value, so the unknown state is the only reason
    // for the decoding to fail.
    auto unknownState = json::encode(pullRequest());
    unknownState["state"] = "abandoned";
    // Written beneath the store, which has no way to save a record with such a state.
    RawDatabase(path).insertDocument("pull_request_records", "UNKNOWN", json::dump(unknownState));
    EXPECT_THROW(store.fetchPullRequestRecords(), JsonDecodeError);

    auto missing = json::encode(reviewReport());
    // The other way to fail: a required key is absent, where before a present one had an unknown
    // value.
    missing.erase("diffStat");
    RawDatabase(path).insertDocument("diff_review_reports", "MISSING", json::dump(missing));
    EXPECT_THROW(store.fetchDiffReviewReports(), JsonDecodeError);
}

// A failing save does not stop the batch or undo its other saves. The exception comes after the
// good record has been kept, so a caller that catches it must not assume that nothing was stored.
TEST_F(ReviewTables, ABatchSavesTheRestAndNamesTheRecordThatFailed) {
    const auto record = pullRequest();
    const auto comment = remoteComment(record.id);
    RawDatabase(path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON remote_review_comments BEGIN "
        "SELECT RAISE(ABORT, 'no remote comments'); END;");
    try {
        store.saveBatch([&](SaveBatch& batch) {
            batch.savePullRequestRecord(record);
            batch.saveRemoteReviewComment(comment);
        });
        // Reaching this line means that saveBatch returned normally although one record was
        // refused.
        FAIL() << "the batch did not fail";
    } catch (const SaveBatchError& error) {
        ASSERT_EQ(error.failures().size(), 1u);
        EXPECT_EQ(error.failures()[0].operation, "saveRemoteReviewComment");
        // The failure carries the record's own id, which tells a caller which record to save
        // again.
        EXPECT_EQ(error.failures()[0].recordID, comment.id);
    }
    // The pull request is there in spite of the exception, and the refused comment left no row.
    EXPECT_EQ(store.fetchPullRequestRecords(), std::vector{record});
    EXPECT_TRUE(store.fetchRemoteReviewComments().empty());
}

}  // namespace
