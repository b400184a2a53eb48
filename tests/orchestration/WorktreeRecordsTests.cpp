// The worktree plan's names and command lines, and the stored forms of the plan, the managed worktree
// record and the combined review report.
#include "orchestration/CombinedDiffReviewReport.hpp"
#include "orchestration/ManagedWorktree.hpp"
#include "orchestration/WorktreeLifecycleManager.hpp"
#include "orchestration/WorktreeManager.hpp"

#include "foundation/ProcessRunner.hpp"

#include "FixedClock.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tolvarine;

namespace {

// The first group of this id, 3F2A9C1B, is the part that the expected branches and folders below
// carry, so changing the id means changing those literals too.
const Uuid recordsTaskID = *Uuid::parse("3F2A9C1B-0D4E-4A5B-8C6D-7E8F9A0B1C2D");

TEST(WorktreePlanTests, NamesBranchFolderAndCommandsFromTheTaskAndRole) {
    const auto plan = WorktreeManager().plan(recordsTaskID, AgentRole::docsChecker, "/work/app");
    EXPECT_EQ(plan.branchName, "tolvarine/3F2A9C1B/docsChecker");
    EXPECT_EQ(plan.path, "/work/app/.build/tolvarine-worktrees/docsChecker-3F2A9C1B");
    EXPECT_EQ(
        plan.createCommand,
        (std::vector<std::string>{"git", "-C", "/work/app", "worktree", "add", "-b", "tolvarine/3F2A9C1B/docsChecker",
                                  "/work/app/.build/tolvarine-worktrees/docsChecker-3F2A9C1B"}));
    EXPECT_EQ(plan.removeCommand,
              (std::vector<std::string>{"git", "-C", "/work/app", "worktree", "remove",
                                        "/work/app/.build/tolvarine-worktrees/docsChecker-3F2A9C1B"}));
    EXPECT_EQ(plan.role, AgentRole::docsChecker);
}

TEST(WorktreePlanTests, PlansAgainDifferOnlyByIdAndRolesGetTheirOwnBranches) {
    const WorktreeManager manager;
    const auto first = manager.plan(recordsTaskID, AgentRole::planner, "/work/app");
    auto second = manager.plan(recordsTaskID, AgentRole::planner, "/work/app");
    EXPECT_NE(first, second);
    // Each call draws a new id, so two plans for one task and role are unequal until the id is
    // copied across; after that, branch, folder and commands must all match.
    second.id = first.id;
    EXPECT_EQ(first, second);
    const auto reviewer = manager.plan(recordsTaskID, AgentRole::reviewer, "/work/app");
    EXPECT_EQ(reviewer.branchName, "tolvarine/3F2A9C1B/reviewer");
    EXPECT_NE(reviewer.path, first.path);
    // Taken as given: dots in the root stay in the path.
    EXPECT_EQ(manager.plan(recordsTaskID, AgentRole::planner, "/work/x/../app").path,
              "/work/x/../app/.build/tolvarine-worktrees/planner-3F2A9C1B");
}

TEST(WorktreePlanTests, DecodingNeedsEverySixKeysAndIgnoresOthers) {
    const auto plan = WorktreeManager().plan(recordsTaskID, AgentRole::implementer, "/work/app");
    auto encoded = json::encode(plan);
    encoded["extra"] = 1;
    EXPECT_EQ(json::decode<WorktreePlan>(encoded), plan);
    encoded.erase("removeCommand");
    EXPECT_THROW(json::decode<WorktreePlan>(encoded), JsonDecodeError);
}

// Gives the record tests a planned record whose clock stands at a whole second, so equality after
// a round trip does not hang on fractions of a second. The root ends in /./ and comes back as
// /work/app: the lifecycle manager's plan cleans the path, while WorktreeManager's plan keeps its
// dots.
ManagedWorktree plannedRecord() {
    const auto clock = std::make_shared<test::FixedClock>(wholeSeconds(currentDate()));
    return WorktreeLifecycleManager(std::make_shared<ProcessRunner>(), SecretRedactor(), clock)
        .plan(recordsTaskID, AgentRole::implementer, "/work/app/./");
}

TEST(ManagedWorktreeTests, APlannedRecordIsStandardisedAndStoredWithoutItsAbsentKeys) {
    const auto planned = plannedRecord();
    EXPECT_EQ(planned.projectRoot, "/work/app");
    EXPECT_EQ(planned.status, ManagedWorktreeStatus::planned);
    EXPECT_EQ(planned.message, "Worktree planned; no local mutation has run.");
    const auto encoded = json::encode(planned);
    for (const auto* key : {"baseRevision", "headRevision", "lastEvidence", "reviewedAt", "mergedAt", "removedAt"}) {
        EXPECT_FALSE(encoded.contains(key)) << key;
    }
    // Goes through dumped text and back, so the keys left out above must read as empty optionals
    // after a real parse.
    EXPECT_EQ(json::decode<ManagedWorktree>(json::parse(json::dump(encoded))), planned);
}

TEST(ManagedWorktreeTests, DecodingReadsNullAsAbsentAndRefusesMissingKeysAndUnknownStatuses) {
    auto encoded = json::encode(plannedRecord());
    // The encoder leaves this key out, but a stored null is accepted too and reads as an empty
    // optional.
    encoded["baseRevision"] = nullptr;
    encoded["unknown"] = "ignored";
    EXPECT_FALSE(json::decode<ManagedWorktree>(encoded).baseRevision);

    // Both copies start from the object that has just decoded without error, so the one change
    // made to each causes its throw.
    auto withoutSummary = encoded;
    withoutSummary.erase("diffSummary");
    EXPECT_THROW(json::decode<ManagedWorktree>(withoutSummary), JsonDecodeError);
    auto archived = encoded;
    archived["status"] = "archived";
    EXPECT_THROW(json::decode<ManagedWorktree>(archived), JsonDecodeError);
    EXPECT_EQ(allCases<ManagedWorktreeStatus>().size(), 11U);
}

TEST(ManagedWorktreeTests, AFullRecordRoundTrips) {
    auto record = plannedRecord();
    record.status = ManagedWorktreeStatus::merged;
    record.baseRevision = "abc";
    record.headRevision = "def";
    record.changedFiles = {"a.txt"};
    record.lastEvidence = CommandEvidence{Uuid::random(), "git status", 0, "", wholeSeconds(currentDate())};
    // Reusing createdAt keeps these dates at whole seconds. removedAt stays unset, so the trip
    // covers filled and empty optionals together.
    record.reviewedAt = record.createdAt;
    record.mergedAt = record.createdAt;
    EXPECT_EQ(json::decode<ManagedWorktree>(json::encode(record)), record);
    auto later = record;
    later.updatedAt += std::chrono::seconds(1);
    EXPECT_NE(later, record);
}

TEST(CombinedDiffReviewReportTests, EveryKeyIsWrittenAndRequired) {
    CombinedDiffReviewReport report;
    report.id = Uuid::random();
    report.projectPath = "/work/app";
    report.findings = {"Combined review evidence is incomplete."};
    report.commands = {CommandEvidence{Uuid::random(), "git", 127, "no git", wholeSeconds(currentDate())}};
    report.createdAt = wholeSeconds(currentDate());
    const auto encoded = json::encode(report);
    // Fields the test never sets are counted as well: headRevision gets no value here, yet its key
    // is written and required, whereas a managed worktree record leaves it out.
    EXPECT_EQ(encoded.size(), 11U);
    EXPECT_EQ(json::decode<CombinedDiffReviewReport>(encoded), report);
    auto missing = encoded;
    missing.erase("headRevision");
    EXPECT_THROW(json::decode<CombinedDiffReviewReport>(missing), JsonDecodeError);
}

TEST(WorktreeTextReadersTests, StatusPathsReadPorcelainLines) {
    // A path starts after two status columns and a space. A rename gives the new name, surrounding
    // quotes are dropped, and text too short to hold a path, such as MM, gives nothing. In the
    // last case the trailing blanks and carriage return go and the empty line is skipped, leaving
    // trailing.txt and b.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {" M src/app.txt", {"src/app.txt"}},
        {"?? new file.txt", {"new file.txt"}},
        {"R  old.txt -> new.txt", {"new.txt"}},
        {"?? \"quoted name.txt\"", {"quoted name.txt"}},
        {"MM", {}},
        {" M trailing.txt   \r\n\n?? b", {"trailing.txt", "b"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(WorktreeLifecycleManager::statusPaths(text), expected) << text;
    }
    // Leading empty lines are skipped but the space after abc stays, while nonEmptyLines below
    // trims each line.
    EXPECT_EQ(WorktreeLifecycleManager::firstLine("\n\nabc \ndef"), "abc ");
    // U+2028 ends a line just as a newline does. The escape takes exactly four hex digits, so the
    // c after it is ordinary text.
    EXPECT_EQ(WorktreeLifecycleManager::nonEmptyLines("  a \n\n b\u2028c"), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
