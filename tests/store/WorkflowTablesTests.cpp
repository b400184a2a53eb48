// Verification and harness execution reports in a real database: one document per report under its
// upper-case id, replaced by a later save of the same id, read back newest first, and nothing secret or
// prompted in the file.
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"
#include "store/SaveBatchError.hpp"

#include "FixedClock.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "workflow/HarnessExecutionReport.hpp"
#include "workflow/PromptMask.hpp"
#include "workflow/VerificationReport.hpp"

#include <gtest/gtest.h>

using namespace tolvarine;
using namespace tolvarine::test;

namespace {

// The last test looks for the front part of this text in the bytes of the file, so other fixtures
// must not contain it.
const std::string workflowPromptCanary = "PROMPT-CANARY-2f7c91ad";
// Secret-shaped, so that the redactor replaces it in command output.
const std::string workflowSecretCanary = "sk-GIMNQEACWLCUWZ6c8s4l6n1n9p";

// The evidence of a harness task-contract run whose program printed the prompt and a key.
CommandEvidence contractEvidence() {
    // The prompt is used twice, as an argument and inside the output, so both places have to be
    // masked. Its opening words are also the title, which stays readable because the mask replaces
    // the whole prompt and not parts of it.
    const auto prompt = "Rotate the keys, see " + workflowPromptCanary;
    const ProcessResult result{{"/usr/bin/env", "node", "/home/dev/app/scripts/generate-agent-task-contract.mjs",
                                "--title", "Rotate the keys", "--summary", prompt},
                               "Contract for " + prompt + "\nusing key " + workflowSecretCanary,
                               "",
                               0,
                               false,
                               false};
    // Masking and redaction happen here, before a report exists, so the store is handed text that
    // already lacks the prompt and the key.
    return commandEvidence(result, PromptMask(prompt), fixtureTime);
}

// The second command has an empty optional where a finished one has its exit code, so the round
// trip covers both forms.
VerificationReport verificationReport(const Uuid& taskID = Uuid::random()) {
    return VerificationReport{
        Uuid::random(),
        taskID,
        {contractEvidence(), CommandEvidence{Uuid::random(), "/usr/bin/env git status --short --branch", std::nullopt,
                                             "[timed out]", fixtureTime}},
        {"Remote provisioning and cloud sync are approval-gated."},
        "ok",
        "1.4.0",
        "clean",
        "not provisioned; approval-gated",
        {"Git status timed out."},
        fixtureTime};
}

// Pass std::nullopt for a report that belongs to no task; that absence has to survive the round
// trip too.
HarnessExecutionReport harnessReport(std::optional<Uuid> taskID = Uuid::random()) {
    HarnessManifest manifest;
    manifest.skillPath = "/home/dev/app/.agents/skills/qob-coding-delivery/SKILL.md";
    manifest.taskContractScript = "/home/dev/app/scripts/generate-agent-task-contract.mjs";
    manifest.reviewReferences = {"/home/dev/app/.agents/skills/qob-coding-delivery/references/review-and-eval.md"};
    manifest.projectVerificationCommands = {"git status --short"};
    return HarnessExecutionReport{
        Uuid::random(),
        taskID,
        manifest,
        {contractEvidence()},
        {"Harness verification script not detected.", "Harness skill checker script not detected."},
        fixtureTime};
}

struct WorkflowTables : ::testing::Test {
    TemporaryDirectory folder;
    std::filesystem::path path = folder.path() / "tolvarine.sqlite";
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(fixtureTime);
    // Stays open during the whole test, so the raw connections and second stores work on the file
    // beside it.
    LocalSQLiteStore store{path.string(), clock};
};

TEST_F(WorkflowTables, ReportsRoundTripThroughTheFileUnderTheirIds) {
    const auto verification = verificationReport();
    const auto withTask = harnessReport();
    const auto withoutTask = harnessReport(std::nullopt);
    store.saveVerificationReport(verification);
    store.saveHarnessExecutionReport(withTask);
    // Only the two harness reports need different save times, since the verification report lies
    // in a table of its own and is fetched separately.
    clock->advance(std::chrono::seconds{1});
    store.saveHarnessExecutionReport(withoutTask);

    LocalSQLiteStore reopened(path.string());
    EXPECT_EQ(reopened.fetchVerificationReports(), std::vector{verification});
    EXPECT_EQ(reopened.fetchHarnessExecutionReports(), (std::vector{withoutTask, withTask}));

    const RawDatabase raw(path);
    EXPECT_EQ(raw.text("SELECT id FROM verification_reports;"), verification.id.text());
    // Two reports are stored in this table, so the row is counted by id instead of reading a
    // single one.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM harness_execution_reports WHERE id = ?;", {withTask.id.text()}), 1);
}

TEST_F(WorkflowTables, ASaveReplacesTheRowOfItsIdAndMakesItTheNewest) {
    auto first = verificationReport();
    const auto second = verificationReport();
    store.saveVerificationReport(first);
    clock->advance(std::chrono::seconds{1});
    store.saveVerificationReport(second);
    EXPECT_EQ(store.fetchVerificationReports(), (std::vector{second, first}));

    clock->advance(std::chrono::seconds{1});
    // Changing the content as well as saving again lets the comparison tell a replaced document
    // from an old one that merely moved to the front.
    first.residualRisks.push_back("At least one local verification command failed.");
    store.saveVerificationReport(first);
    EXPECT_EQ(store.fetchVerificationReports(), (std::vector{first, second}));
    // Two rows after three saves: the third replaced a row and did not add one.
    EXPECT_EQ(RawDatabase(path).integer("SELECT COUNT(*) FROM verification_reports;"), 2);

    auto harness = harnessReport();
    store.saveHarnessExecutionReport(harness);
    // Saved again without moving the clock, so the replacement must depend on the id and not on a
    // later time.
    harness.commands.clear();
    store.saveHarnessExecutionReport(harness);
    EXPECT_EQ(store.fetchHarnessExecutionReports(), std::vector{harness});
}

TEST_F(WorkflowTables, AReportMissingAKeyFailsTheWholeFetch) {
    // One valid row in each table shows that a fetch does not fall back to returning the reports
    // it can read.
    store.saveVerificationReport(verificationReport());
    store.saveHarnessExecutionReport(harnessReport());
    const RawDatabase raw(path);

    auto incomplete = json::encode(verificationReport());
    // Taking one key out of an otherwise valid document ties the failure to that key.
    incomplete.erase("residualRisks");
    raw.insertDocument("verification_reports", "INCOMPLETE", json::dump(incomplete));
    EXPECT_THROW(store.fetchVerificationReports(), JsonDecodeError);

    auto withoutManifest = json::encode(harnessReport());
    withoutManifest.erase("manifest");
    raw.insertDocument("harness_execution_reports", "INCOMPLETE", json::dump(withoutManifest));
    EXPECT_THROW(store.fetchHarnessExecutionReports(), JsonDecodeError);
}

TEST_F(WorkflowTables, ABatchSavesBothKindsAndNamesTheOneThatFailed) {
    const auto verification = verificationReport();
    const auto harness = harnessReport();
    // The trigger makes SQLite refuse each insert into this one table, which gives a save that
    // fails inside the database while the other table still accepts rows.
    RawDatabase(path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON harness_execution_reports BEGIN "
        "SELECT RAISE(ABORT, 'no harness reports'); END;");
    // Caught by hand instead of with EXPECT_THROW, because the content of the error is checked as
    // well.
    try {
        store.saveBatch([&](SaveBatch& batch) {
            // The refused save comes first, so the report after it is stored only if the batch
            // carries on past a failure.
            batch.saveHarnessExecutionReport(harness);
            batch.saveVerificationReport(verification);
        });
        FAIL() << "the batch did not fail";
    } catch (const SaveBatchError& error) {
        // An ASSERT, since the lines below index the first failure and must not run on an empty
        // list.
        ASSERT_EQ(error.failures().size(), 1u);
        EXPECT_EQ(error.failures()[0].operation, "saveHarnessExecutionReport");
        EXPECT_EQ(error.failures()[0].recordID, harness.id);
        // Counts the saves the batch was asked for, the failed one included.
        EXPECT_EQ(error.saveCount(), 2u);
    }
    // The successful save is kept although the batch as a whole threw.
    EXPECT_EQ(store.fetchVerificationReports(), std::vector{verification});
    EXPECT_TRUE(store.fetchHarnessExecutionReports().empty());
}

TEST_F(WorkflowTables, NeitherThePromptNorASecretOfACommandReachesTheFile) {
    const auto evidence = contractEvidence();
    // The exact masked text is checked first: it proves that the prompt and key were in the
    // evidence and were replaced. Without that, finding nothing in the file would prove little.
    ASSERT_EQ(evidence.command,
              "/usr/bin/env node /home/dev/app/scripts/generate-agent-task-contract.mjs --title "
              "Rotate the keys --summary [prompt redacted]");
    ASSERT_EQ(evidence.summary, "Contract for [prompt redacted]\nusing key [REDACTED]");
    store.saveVerificationReport(verificationReport());
    store.saveHarnessExecutionReport(harnessReport());
    store.saveBatch([&](SaveBatch& batch) {
        batch.saveVerificationReport(verificationReport());
        batch.saveHarnessExecutionReport(harnessReport());
    });
    // SQLite may hold copies of the written pages in a rollback journal or write-ahead log beside
    // the main file, and the store is still open here. Which of them exists depends on the journal
    // mode, so a missing one is skipped.
    for (const char* suffix : {"", "-journal", "-wal"}) {
        const std::filesystem::path file = path.string() + suffix;
        if (!std::filesystem::exists(file)) continue;
        const auto bytes = readFile(file);
        EXPECT_EQ(bytes.find("PROMPT-CANARY"), std::string::npos) << file;
        // Searching for the middle of the key also finds one of which only the beginning was cut
        // off.
        EXPECT_EQ(bytes.find("WORKFLOWCANARY"), std::string::npos) << file;
    }
}

}  // namespace
