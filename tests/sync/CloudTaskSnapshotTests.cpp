/*
 * Checks how a task, its verification report, an optional decision ledger and the run control are
 * condensed into the small snapshot that is synced. The tests change one input at a time and look
 * at the result of makeSnapshot: which facts it carries, how texts are redacted and shortened, and
 * which time counts as the snapshot's own. That time and the equality of snapshots matter beyond
 * this type, because the client compares both with the remote copy to decide whether it may
 * upload. The rest covers the reduction of git output to one word and strict decoding.
 */
#include "sync/CloudTaskSnapshot.hpp"
#include "sync/GovernedCloudSyncClient.hpp"

#include "SyncFixtures.hpp"
#include "foundation/Text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// Run control is the same in all calls, so differences between two snapshots come from the task,
// the report or the ledger.
CloudTaskSnapshot snapshotOf(const TaskRun& task, const VerificationReport& verification,
                             const std::optional<ChiefDecisionLedger>& ledger = std::nullopt) {
    return GovernedCloudSyncClient::makeSnapshot(task, verification, ledger, syncFixtureRunControl());
}

TEST(CloudTaskSnapshot, CarriesTheThirteenFactsOfTheTask) {
    const auto snapshot =
        snapshotOf(syncFixtureTask(), syncFixtureVerification(), syncFixtureLedger(syncFixtureDate(1'700'000'010)));
    EXPECT_EQ(snapshot.title, "Ship the sync client");
    EXPECT_EQ(snapshot.taskType, "implementation");
    EXPECT_EQ(snapshot.taskState, "verification");
    // The ledger given above is dated 1,700,000,010, earlier than this second, so it adds its
    // approvals without moving the time.
    EXPECT_EQ(snapshot.snapshotUpdatedAtMilliseconds, 1'700'000'100'000);
    EXPECT_EQ(snapshot.runControlStatus, "waitingForApproval");
    EXPECT_EQ(snapshot.completedMilestones, 3);
    EXPECT_EQ(snapshot.totalMilestones, 5);
    EXPECT_EQ(snapshot.attentionCount, 2);
    EXPECT_EQ(snapshot.pendingApprovalCount, 2);
    EXPECT_EQ(snapshot.docsStatus, "ok");
    EXPECT_EQ(snapshot.versionStatus, "1.2.3");
    EXPECT_EQ(snapshot.gitStatus, "dirty");
    EXPECT_EQ(snapshot.commandEvidenceCount, 2);
    // The same task without a ledger has no pending approvals, which shows that the count of 2
    // above comes from the ledger.
    EXPECT_EQ(snapshotOf(syncFixtureTask(), syncFixtureVerification()).pendingApprovalCount, 0);
}

TEST(CloudTaskSnapshot, TheTitleIsRedactedThenCutToTwoHundredFiftySixCharacters) {
    auto task = syncFixtureTask();
    task.title = std::string(300, 't');
    EXPECT_EQ(snapshotOf(task, syncFixtureVerification()).title, std::string(256, 't'));

    // A flag is one user-perceived character of eight bytes.
    std::string flags;
    // 256 flags make 2,048 bytes and 512 code points. A cut that counted either of those would
    // lose most of them or split one in half.
    for (int i = 0; i < 256; ++i) flags += "\U0001F1EB\U0001F1F7";
    task.title = flags + "tail";
    EXPECT_EQ(snapshotOf(task, syncFixtureVerification()).title, flags);

    task.title = "token sk-" + std::string(40, 'a') + " " + std::string(300, 'x');
    const auto title = snapshotOf(task, syncFixtureVerification()).title;
    EXPECT_TRUE(startsWith(title, "token [REDACTED] xxx")) << title;
    // This length proves the order. Redacting first leaves "token [REDACTED] " with 17 characters
    // and room for 239 of the x's. Cutting first would keep 50 characters up to the space and 206
    // x's, and redaction would then shrink the title to 17 + 206 = 223.
    EXPECT_EQ(graphemeCount(title), 256U);

    auto verification = syncFixtureVerification();
    verification.docsStatus = std::string(70, 'd');
    // The letter e with a combining accent is two code points but one character, so it uses one of
    // the 64 places and 63 v's follow.
    verification.versionStatus = "e\u0301" + std::string(70, 'v');
    const auto snapshot = snapshotOf(syncFixtureTask(), verification);
    EXPECT_EQ(snapshot.docsStatus, std::string(64, 'd'));
    EXPECT_EQ(snapshot.versionStatus, "e\u0301" + std::string(63, 'v'));
}

TEST(CloudTaskSnapshot, TheNewestEvidenceTimeCountsToTheWholeSecondItIsStoredWith) {
    auto task = syncFixtureTask();
    auto verification = syncFixtureVerification();
    // The second argument is a part of a second just short of a whole one, so rounding would give
    // 1,700,000,101; the expected value shows that it is cut.
    task.updatedAt = syncFixtureDate(1'700'000'100, 999'900);
    verification.createdAt = syncFixtureDate(1'700'000'050);
    EXPECT_EQ(snapshotOf(task, verification).snapshotUpdatedAtMilliseconds, 1'700'000'100'000);

    // The same task read back from the store (whole seconds) gives the same time, so its remote copy is
    // never taken for a newer one after a relaunch.
    const auto stored = json::decode<TaskRun>(json::encode(task));
    EXPECT_EQ(snapshotOf(stored, verification), snapshotOf(task, verification));

    // Now the report is newer than the task, and its half second is dropped as well: the result is
    // the newest of the dates, whichever input it belongs to.
    verification.createdAt = syncFixtureDate(1'700'000'200, 500'000);
    EXPECT_EQ(snapshotOf(task, verification).snapshotUpdatedAtMilliseconds, 1'700'000'200'000);
    EXPECT_EQ(
        snapshotOf(task, verification, syncFixtureLedger(syncFixtureDate(1'700'000'300))).snapshotUpdatedAtMilliseconds,
        1'700'000'300'000);
    // An old ledger does not pull the time back; the report's date stays the newest.
    EXPECT_EQ(
        snapshotOf(task, verification, syncFixtureLedger(syncFixtureDate(1'600'000'000))).snapshotUpdatedAtMilliseconds,
        1'700'000'200'000);

    // With the task and the report close to the epoch, the result is 1 second, or 1,000
    // milliseconds, so nothing else in the input raises the time.
    task.updatedAt = syncFixtureDate(1, 999'900);
    verification.createdAt = syncFixtureDate(0);
    EXPECT_EQ(snapshotOf(task, verification).snapshotUpdatedAtMilliseconds, 1'000);
}

TEST(CloudTaskSnapshot, GitStatusIsReducedToFourWords) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"## main\nnothing to commit, working tree clean", "clean"},
        {"Working tree CLEAN", "clean"},
        {"clean but also dirty", "clean"},
        {"dirty", "dirty"},
        {"## main\n M src/a.cpp", "dirty"},
        {"## main\r\n M src/a.cpp", "dirty"},
        {"## main\n?? new.txt", "dirty"},
        {" M src/a.cpp", "recorded"},
        {"## main\nM  staged.cpp\n D gone.cpp\nR  a -> b", "recorded"},
        {"", "unknown"},
        {"status UnKnown", "unknown"},
        {"## main", "recorded"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(GovernedCloudSyncClient::normalizedGitStatus(row.text), row.expected) << row.text;
    }
}

TEST(CloudTaskSnapshot, DecodingNeedsAllThirteenKeysOfTheirType) {
    const auto snapshot = snapshotOf(syncFixtureTask(), syncFixtureVerification());
    auto encoded = json::encode(snapshot);
    EXPECT_EQ(encoded.size(), 13U);
    // A key that the type does not know is ignored, so the decoded value still equals the
    // original.
    encoded["extra"] = true;
    EXPECT_EQ(json::decode<CloudTaskSnapshot>(encoded), snapshot);

    auto missing = json::encode(snapshot);
    missing.erase("commandEvidenceCount");
    EXPECT_THROW(json::decode<CloudTaskSnapshot>(missing), JsonDecodeError);
    auto mistyped = json::encode(snapshot);
    // The text "2" is not converted to a number; a value of the wrong type is refused like a
    // missing key.
    mistyped["attentionCount"] = "2";
    EXPECT_THROW(json::decode<CloudTaskSnapshot>(mistyped), JsonDecodeError);

    // Equality must notice a change in a single field, since the client treats two snapshots of
    // the same time that are not equal as a conflict.
    auto other = snapshot;
    other.versionStatus = "1.2.4";
    EXPECT_NE(other, snapshot);
}

}  // namespace
