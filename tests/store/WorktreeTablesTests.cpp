// The managed worktree records and combined review reports in a real database: one document per record
// under its upper-case id, replaced by a later save of the same id, and a row that no longer decodes
// failing its whole fetch.
#include "store/LocalSQLiteStore.hpp"

#include "FixedClock.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "orchestration/CombinedDiffReviewReport.hpp"
#include "orchestration/ManagedWorktree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// `mergedAt` is left unset, so the round-trip test can set it later and see both the status and
// the time change in the stored row.
ManagedWorktree storedWorktree() {
    ManagedWorktree worktree;
    worktree.id = Uuid::random();
    worktree.taskID = Uuid::random();
    worktree.role = AgentRole::reviewer;
    worktree.projectRoot = "/work/app";
    worktree.path = "/work/app/.build/tolvarine-worktrees/reviewer-3F2A9C1B";
    worktree.branchName = "tolvarine/3F2A9C1B/reviewer";
    worktree.status = ManagedWorktreeStatus::committed;
    // Forty characters, the length of a SHA-1 revision in hex. Base and head use different
    // letters, so the comparison would notice if the two were swapped.
    worktree.baseRevision = std::string(40, 'a');
    worktree.headRevision = std::string(40, 'b');
    worktree.changedFiles = {"src/app.py"};
    // The leading space and the line break at the end are part of the value and must come back
    // unchanged.
    worktree.diffSummary = " src/app.py | 2 +-\n";
    worktree.reviewPassed = true;
    // An exit code of 0 inside an optional and an empty summary are both present values; neither
    // may come back as missing.
    worktree.lastEvidence =
        CommandEvidence{Uuid::random(), "/usr/bin/env git -C /work/app commit -m x", 0, "", fixtureTime};
    worktree.message = "Reviewed changes committed locally on tolvarine/3F2A9C1B/reviewer.";
    worktree.createdAt = fixtureTime;
    worktree.updatedAt = fixtureTime;
    worktree.reviewedAt = fixtureTime;
    return worktree;
}

CombinedDiffReviewReport storedReport() {
    CombinedDiffReviewReport report;
    report.id = Uuid::random();
    report.taskID = Uuid::random();
    report.projectPath = "/work/app";
    report.baseRevision = std::string(40, 'a');
    // The same text as the output of the rev-parse evidence below, so the report is consistent in
    // itself, and different from the base revision.
    report.headRevision = std::string(40, 'c');
    report.changedFiles = {"src/app.py"};
    report.diffStat = " src/app.py | 2 +-\n";
    report.commands = {CommandEvidence{Uuid::random(), "/usr/bin/env git -C /work/app rev-parse HEAD", 0,
                                       std::string(40, 'c'), fixtureTime}};
    report.passed = true;
    report.createdAt = fixtureTime;
    return report;
}

struct WorktreeTables : ::testing::Test {
    TemporaryDirectory folder;
    std::filesystem::path path = folder.path() / "tolvarine.sqlite";
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime);
    // Takes the shared clock, which lets a test move the save time on between two saves without
    // waiting.
    LocalSQLiteStore store{path.string(), clock};
};

TEST_F(WorktreeTables, RecordsRoundTripUnderTheirIdsAndASaveReplacesTheOldRow) {
    auto worktree = storedWorktree();
    const auto report = storedReport();
    store.saveManagedWorktree(worktree);
    store.saveCombinedDiffReviewReport(report);
    // The id stays the same while the status and merge time change, so the second save must
    // overwrite the row of the first.
    worktree.status = ManagedWorktreeStatus::merged;
    worktree.mergedAt = fixtureTime;
    clock->advance(std::chrono::seconds{1});
    store.saveManagedWorktree(worktree);

    LocalSQLiteStore reopened(path.string());
    // Comparing with a list of one checks two things: the new content was stored, and the old row
    // is gone.
    EXPECT_EQ(reopened.fetchManagedWorktrees(), std::vector{worktree});
    EXPECT_EQ(reopened.fetchCombinedDiffReviewReports(), std::vector{report});
    const RawDatabase raw(path);
    // The query needs no condition, as one row is left in each of the two tables.
    EXPECT_EQ(raw.text("SELECT id FROM managed_worktrees;"), worktree.id.text());
    EXPECT_EQ(raw.text("SELECT id FROM combined_diff_review_reports;"), report.id.text());
}

TEST_F(WorktreeTables, ARowThatNoLongerDecodesFailsTheWholeFetch) {
    // A readable row stands beside the broken one, so the fetch could return something; it must
    // throw all the same.
    store.saveManagedWorktree(storedWorktree());
    auto archived = json::encode(storedWorktree());
    // Set in the encoded document and written by a raw insert, which gets the unknown status past
    // the enum that the typed save works with.
    archived["status"] = "archived";
    RawDatabase(path).insertDocument("managed_worktrees", "ARCHIVED", json::dump(archived));
    EXPECT_THROW(store.fetchManagedWorktrees(), JsonDecodeError);

    auto missing = json::encode(storedReport());
    // A report without this key must be refused and not read as one that did not pass.
    missing.erase("passed");
    // This table holds the incomplete report alone, and the error from the worktree fetch above
    // does not keep the store from being used again.
    RawDatabase(path).insertDocument("combined_diff_review_reports", "MISSING", json::dump(missing));
    EXPECT_THROW(store.fetchCombinedDiffReviewReports(), JsonDecodeError);
}

}  // namespace
