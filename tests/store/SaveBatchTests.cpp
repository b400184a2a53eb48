/*
 * Checks that a batch leaves the same rows as the same saves made one at a time, but within one
 * transaction, and that refused records are gathered into one SaveBatchError while the others are
 * kept. The fixture plants 501 finished runs before each test, so that saving one more sets off
 * retention, which leaves 500. WholeState holds five linked records and can save them separately
 * or into a batch, and contents turns the affected tables into rows that can be compared. Failures
 * are forced by triggers or by a title that is not UTF-8. Tests that count commits create a
 * ConnectionCapture before the store, then hook a CommitCounter onto the connection it caught.
 */
#include "store/LocalSQLiteStore.hpp"
#include "store/SaveBatch.hpp"
#include "store/SaveBatchError.hpp"

#include "ConnectionCapture.hpp"
#include "PlantedRuns.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "foundation/TolvarineError.hpp"
#include "orchestration/CombinedDiffReviewReport.hpp"
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "orchestration/ManagedWorktree.hpp"
#include "orchestration/OrchestrationProject.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using namespace tolvarine;
using namespace tolvarine::test;
using namespace std::chrono;

namespace {

// The stores' clock stands 365 days past fixtureTime, well after the run in WholeState, which
// starts and ends 10 and 11 hours past it.
const Date saveTime = fixtureTime + 24h * 365;

/// Counts the transactions a connection commits.
class CommitCounter {
public:
    // SQLite holds one commit hook per connection and is given the address of this object. The
    // counter therefore cannot be copied, and it is declared after the store so that it removes
    // the hook while the connection still exists.
    explicit CommitCounter(sqlite3* db) : m_db(db) { sqlite3_commit_hook(db, &onCommit, this); }
    ~CommitCounter() { sqlite3_commit_hook(m_db, nullptr, nullptr); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;

    int commits() const { return m_commits; }

private:
    // SQLite takes a plain function pointer, so the object comes back through context. Returning 0
    // lets the commit go ahead; any other value would turn it into a rollback.
    static int onCommit(void* context) {
        ++static_cast<CommitCounter*>(context)->m_commits;
        return 0;
    }
    sqlite3* m_db;
    int m_commits = 0;
};

/// The records of one whole-state save: a run that finishes while 501 finished runs are stored, so that
/// retention removes the oldest of them inside the save.
struct WholeState {
    // The order of these members matters, since each initializer may use the ones before it: the
    // pack needs the task's id, the assembly needs task and pack, and the evaluation needs the
    // run's id.
    TaskRun task = makeTaskRun();
    ContextPack pack = makeContextPack(task.id, 3);
    PromptAssembly assembly = makePromptAssembly("Fix the flaky upload test", task, pack);
    ExecutionRun run = makeRun(TraceStatus::succeeded, fixtureTime + 10h, fixtureTime + 11h);
    RunEvaluationReport evaluation = makeEvaluation(run.id());

    // Goes on after a failed save, as a batch does, and notes its name in failed. The names are
    // the operation names that a batch reports, so both can be checked against one list.
    void saveSeparately(LocalSQLiteStore& store, std::vector<std::string>& failed) const {
        const auto attempt = [&](const std::string& operation, auto save) {
            try {
                save();
            } catch (const std::exception&) {
                failed.push_back(operation);
            }
        };
        attempt("saveTaskRun", [&] { store.saveTaskRun(task); });
        attempt("saveContextPack", [&] { store.saveContextPack(pack); });
        attempt("savePromptAssembly", [&] { store.savePromptAssembly(assembly); });
        attempt("saveExecutionRun", [&] { store.saveExecutionRun(run); });
        attempt("saveRunEvaluation", [&] { store.saveRunEvaluation(evaluation); });
    }

    // Must save the same records in the same order as saveSeparately, because the tests compare
    // the resulting rows and the order of the failures.
    void saveInto(SaveBatch& batch) const {
        batch.saveTaskRun(task);
        batch.saveContextPack(pack);
        batch.savePromptAssembly(assembly);
        batch.saveExecutionRun(run);
        batch.saveRunEvaluation(evaluation);
    }
};

/// Everything a whole-state save can change, row by row.
std::vector<std::vector<std::optional<std::string>>> contents(const RawDatabase& raw) {
    // Each row starts with its table's name, so equal rows of different tables stay distinct, and
    // sorting by id removes the effect of insertion order. updated_at is included, so two
    // databases compare equal only if their stores ran on the same clock.
    std::vector<std::vector<std::optional<std::string>>> all;
    for (const char* table : {"task_runs", "context_packs", "prompt_assemblies", "execution_runs", "run_evaluations"}) {
        for (auto& row :
             raw.rows(std::string("SELECT '") + table + "', id, payload, updated_at FROM " + table + " ORDER BY id;")) {
            all.push_back(std::move(row));
        }
    }
    for (auto& row : raw.rows("SELECT id, run_id, sequence, payload FROM execution_events ORDER BY id;")) {
        all.push_back(std::move(row));
    }
    return all;
}

struct SaveBatches : ::testing::Test {
    TemporaryDirectory folder;
    std::string path = (folder.path() / "tolvarine.sqlite").string();
    std::shared_ptr<test::FixedClock> clock = std::make_shared<test::FixedClock>(saveTime);
    std::vector<ExecutionRun> planted;

    // Opening a store first creates the tables that the planted runs go into. Both connections
    // close at the end of the constructor, so each test opens a store of its own on a finished
    // file.
    SaveBatches() {
        LocalSQLiteStore create(path, clock);
        RawDatabase raw(path);
        planted = PlantedRuns(raw).plantFinished(501, fixtureTime, 1);
    }

    /// A copy of the database as it is now, for a second store to work on.
    std::string copyOfDatabase(const std::string& name) const {
        // Only the database file itself is copied, not the side files SQLite may keep beside it,
        // so call this while no connection is open on path. Each copy needs a new name, since
        // copy_file fails if the target exists.
        const auto copy = (folder.path() / name).string();
        std::filesystem::copy_file(path, copy);
        return copy;
    }
};

TEST_F(SaveBatches, ABatchIsOneTransactionWithTheRetentionOfItsRuns) {
    ConnectionCapture capture;
    LocalSQLiteStore store(path, clock);
    // Hooked up after the store has opened, so whatever opening commits is not counted.
    CommitCounter counter(capture.latestConnection());
    const WholeState state;
    const auto transcript = makeTranscript(state.task.id, 3, "Reading Retry.swift", "Codex crashed");
    const auto claudeTranscript = makeClaudeTranscript(state.task.id, 3, "Reading Retry.swift", "Claude crashed");

    store.saveBatch([&](SaveBatch& batch) {
        state.saveInto(batch);
        batch.saveCodexAppServerTranscript(transcript);
        batch.saveClaudeCodeSessionTranscript(claudeTranscript);
    });

    // Seven saves and the removal of old runs share this one commit.
    EXPECT_EQ(counter.commits(), 1);
    // Transcripts are compared with the form that storedTranscript gives and not with the values
    // passed in.
    EXPECT_EQ(store.fetchCodexAppServerTranscripts(),
              std::vector<CodexAppServerTranscript>{LocalSQLiteStore::storedTranscript(transcript)});
    EXPECT_EQ(store.fetchClaudeCodeSessionTranscripts(),
              std::vector<ClaudeCodeSessionTranscript>{LocalSQLiteStore::storedTranscript(claudeTranscript)});
    EXPECT_EQ(store.fetchTaskRuns(), std::vector<TaskRun>{state.task});
    EXPECT_EQ(store.fetchContextPacks().size(), 1u);
    EXPECT_EQ(store.fetchPromptAssemblies().size(), 1u);
    // The planted runs have evaluations too, so only the first one fetched is compared.
    EXPECT_EQ(store.fetchRunEvaluations().front(), state.evaluation);
    RawDatabase raw(path);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_runs WHERE id = ?;", {state.run.id().text()}), 1);
    // The oldest planted run went, with its evaluation and its event.
    const auto oldest = planted.front().id().text();
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_runs WHERE id = ?;", {oldest}), 0);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_events WHERE run_id = ?;", {oldest}), 0);
    // The query finds an evaluation's run through the JSON payload, unlike that of an event, which
    // uses the run_id column.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM run_evaluations WHERE json_extract(payload, '$.runID') = ?;", {oldest}),
              0);
    // The 501 planted runs and the new one make 502. With the new run present, 500 rows mean that
    // two planted runs were removed.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_runs;"), 500);
    EXPECT_EQ(raw.integrityCheck(), "ok");
}

TEST_F(SaveBatches, AFailingRecordTakesOnlyWhatItsSeparateSaveWouldHaveTaken) {
    // The same saves, separately and as one batch, on two copies of one database: the batch leaves
    // exactly what the separate saves leave, and names the saves that failed.
    struct Case {
        std::string name;
        std::string sql;                                            // run on the database before the saves
        std::vector<std::pair<std::string, std::string>> failures;  // operation, message
        bool taskNotUtf8 = false;
    };
    // The trigger concerns the events of one run only. Aimed at the oldest planted run, it lets
    // the new run be written but makes the clean-up that follows fail.
    const auto refuseDeletingEventsOf = [&](const ExecutionRun& run) {
        return "CREATE TRIGGER refuse_events BEFORE DELETE ON execution_events WHEN old.run_id = '" + run.id().text() +
               "' BEGIN SELECT RAISE(ABORT, 'forced failure'); END;";
    };
    // The ways to raise an error differ in what they undo. ABORT undoes the current statement and
    // keeps the transaction, FAIL stops the statement without undoing what it had done, and
    // ROLLBACK ends the whole transaction, taking the batch's earlier saves with it. In each case
    // the final rows must match those of separate saves. Failures are listed in the order of
    // saving.
    const std::vector<Case> cases = {
        {"nothing fails", "", {}},
        {"a record that is not UTF-8", "", {{"saveTaskRun", "Could not encode payload as UTF-8 JSON."}}, true},
        {"the database refuses a record",
         "CREATE TRIGGER refuse_packs BEFORE INSERT ON context_packs BEGIN SELECT RAISE(ABORT, 'no packs'); END;",
         {{"saveContextPack", "no packs"}}},
        {"a record ends the whole transaction",
         "CREATE TRIGGER end_all BEFORE INSERT ON prompt_assemblies BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END;",
         {{"savePromptAssembly", "rolled back"}}},
        {"the run is saved but its retention fails",
         refuseDeletingEventsOf(planted.front()),
         {{"saveExecutionRun", "forced failure"}}},
        {"several records fail",
         "CREATE TRIGGER refuse_tasks BEFORE INSERT ON task_runs BEGIN SELECT RAISE(FAIL, 'no tasks'); END;"
         "CREATE TRIGGER refuse_evaluations BEFORE INSERT ON run_evaluations BEGIN SELECT RAISE(ABORT, 'no "
         "evaluations'); END;" +
             refuseDeletingEventsOf(planted.front()),
         {{"saveTaskRun", "no tasks"},
          {"saveExecutionRun", "forced failure"},
          {"saveRunEvaluation", "no evaluations"}}},
    };

    int index = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto separatePath = copyOfDatabase("separate-" + std::to_string(index) + ".sqlite");
        // The index moves on only here, after both names of the pair have used it.
        const auto batchPath = copyOfDatabase("batch-" + std::to_string(index++) + ".sqlite");
        WholeState state;
        // The byte 0xFF cannot occur in UTF-8, so the task fails while it is being encoded,
        // without any trigger.
        if (testCase.taskNotUtf8) state.task.title = "broken \xff text";

        std::vector<std::string> separateFailures;
        {
            // The trigger goes in before the store opens, and the surrounding block closes the
            // store before the rows are compared.
            if (!testCase.sql.empty()) RawDatabase(separatePath).exec(testCase.sql);
            LocalSQLiteStore store(separatePath, clock);
            state.saveSeparately(store, separateFailures);
        }
        std::vector<SaveBatchFailure> batchFailures;
        {
            if (!testCase.sql.empty()) RawDatabase(batchPath).exec(testCase.sql);
            LocalSQLiteStore store(batchPath, clock);
            try {
                store.saveBatch([&](SaveBatch& batch) { state.saveInto(batch); });
            } catch (const SaveBatchError& error) {
                batchFailures = error.failures();
                // The count covers the saves asked for, not the failed ones. It stays 5 in the
                // ROLLBACK case too, where the saves are made a second time.
                EXPECT_EQ(error.saveCount(), 5u);
            }
        }

        std::vector<std::string> expectedOperations;
        for (const auto& [operation, message] : testCase.failures) expectedOperations.push_back(operation);
        EXPECT_EQ(separateFailures, expectedOperations);
        // Has to stop the test on a mismatch, because the loop uses one index for both lists.
        ASSERT_EQ(batchFailures.size(), testCase.failures.size());
        for (std::size_t i = 0; i < batchFailures.size(); ++i) {
            EXPECT_EQ(batchFailures[i].operation, testCase.failures[i].first);
            EXPECT_EQ(batchFailures[i].message, testCase.failures[i].second);
            EXPECT_TRUE(batchFailures[i].error);
        }
        // Compares whole rows, so it also catches a batch that reports the right failures but
        // keeps too much or too little.
        EXPECT_EQ(contents(RawDatabase(batchPath)), contents(RawDatabase(separatePath)));
        EXPECT_EQ(RawDatabase(batchPath).integrityCheck(), "ok");
    }
}

TEST_F(SaveBatches, TheErrorNamesEachFailedRecordAndKeepsItsKind) {
    LocalSQLiteStore store(path, clock);
    WholeState state;
    state.task.title = "broken \xff text";
    RawDatabase(path).exec(
        "CREATE TRIGGER refuse_packs BEFORE INSERT ON context_packs BEGIN SELECT RAISE(ABORT, 'no packs'); END;");
    try {
        store.saveBatch([&](SaveBatch& batch) { state.saveInto(batch); });
        FAIL() << "the batch reported no failure";
    } catch (const SaveBatchError& error) {
        // The text gives failures and total first, then each failure as operation, id and message,
        // joined by "; ". The first message ends in a full stop of its own, which is why ".;"
        // appears in the middle.
        EXPECT_EQ(std::string(error.what()), "2 of 5 saves of the batch failed: saveTaskRun " + state.task.id.text() +
                                                 ": Could not encode payload as UTF-8 JSON.; saveContextPack " +
                                                 state.pack.id.text() + ": no packs");
        ASSERT_EQ(error.failures().size(), 2u);
        EXPECT_EQ(error.failures()[1].recordID, state.pack.id);
        try {
            // The failure keeps the original exception, so a caller can still tell its type and
            // kind and is not left with the message alone. An exception of another type would
            // escape this catch and fail the test.
            std::rethrow_exception(error.failures()[0].error);
        } catch (const TolvarineError& original) {
            EXPECT_EQ(original.kind(), TolvarineError::Kind::sqlite);
        }
    }
    // The assembly was built from the refused pack, yet it is saved: a batch does not hold back
    // records that refer to a failed one.
    EXPECT_EQ(store.fetchPromptAssemblies().size(), 1u);
}

TEST_F(SaveBatches, WhenSQLiteEndsTheTransactionTheSavesAreMadeAgainOneByOne) {
    LocalSQLiteStore store(path, clock);
    const WholeState state;
    RawDatabase(path).exec(
        "CREATE TRIGGER end_all BEFORE INSERT ON prompt_assemblies BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END;");
    int runs = 0;
    // The function given to saveBatch can run more than once, so whatever it does besides saving
    // must bear repeating. The counter shows this: it goes up on each pass.
    EXPECT_THROW(store.saveBatch([&](SaveBatch& batch) {
        ++runs;
        state.saveInto(batch);
    }),
                 SaveBatchError);
    EXPECT_EQ(runs, 2);
    // Task and pack come before the assembly that ended the transaction, so their first rows were
    // rolled back with it. They are here because of the second pass.
    EXPECT_EQ(store.fetchTaskRuns(), std::vector<TaskRun>{state.task});
    EXPECT_EQ(store.fetchContextPacks().size(), 1u);
    EXPECT_TRUE(store.fetchPromptAssemblies().empty());
    EXPECT_EQ(store.fetchRunEvaluations().front(), state.evaluation);

    // Without such a failure the saves run once.
    store.saveBatch([&](SaveBatch& batch) {
        ++runs;
        batch.saveTaskRun(state.task);
    });
    // Two passes before and one now. The trigger still exists, but this batch writes no prompt
    // assembly and so does not fire it.
    EXPECT_EQ(runs, 3);
}

TEST_F(SaveBatches, TransactionsInsideABatchAreSavepointsOfIt) {
    ConnectionCapture capture;
    LocalSQLiteStore store(path, clock);
    CommitCounter counter(capture.latestConnection());
    const WholeState state;
    // Two packs are used and the trigger names the id of this one, so the inner batch has one
    // success and one failure.
    const auto refusedPack = makeContextPack(state.task.id, 1);
    RawDatabase(path).exec("CREATE TRIGGER refuse_pack BEFORE INSERT ON context_packs WHEN new.id = '" +
                           refusedPack.id.text() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const auto event = makeEvent(state.run.id(), 1, ExecutionEventCategory::context, ExecutionEventPhase::observed);
    std::optional<SaveBatchError> innerError;

    store.saveBatch([&](SaveBatch& batch) {
        batch.saveTaskRun(state.task);
        // The store's own operations take part in the batch: an event append and a batch within it.
        EXPECT_EQ(store.appendExecutionEvent(event), event);
        // The inner error has to be caught here. Left to escape, it would leave the outer function
        // and roll back the whole outer batch.
        try {
            store.saveBatch([&](SaveBatch& inner) {
                inner.saveContextPack(state.pack);
                inner.saveContextPack(refusedPack);
            });
        } catch (const SaveBatchError& error) {
            innerError = error;
        }
        batch.saveExecutionRun(state.run);
    });

    // The event append and the inner batch add no commits of their own.
    EXPECT_EQ(counter.commits(), 1);
    ASSERT_TRUE(innerError);
    ASSERT_EQ(innerError->failures().size(), 1u);
    EXPECT_EQ(innerError->failures()[0].recordID, refusedPack.id);
    EXPECT_EQ(store.fetchTaskRuns(), std::vector<TaskRun>{state.task});
    EXPECT_EQ(store.fetchExecutionEvents(state.run.id()), std::vector<ExecutionEvent>{event});
    ASSERT_EQ(store.fetchContextPacks().size(), 1u);
    EXPECT_EQ(store.fetchContextPacks()[0].id, state.pack.id);
    RawDatabase raw(path);
    // Retention also runs for a run saved after an inner batch has failed.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_runs WHERE id = ?;", {planted.front().id().text()}), 0);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM execution_runs;"), 500);
}

TEST_F(SaveBatches, WorktreesCombinedReviewsRosterEntriesAndCrossProjectPlansGoIntoTheBatchEachAlone) {
    ConnectionCapture capture;
    LocalSQLiteStore store(path, clock);
    CommitCounter counter(capture.latestConnection());
    // These four records have nothing but an id set, which is enough to save them, fetch them and
    // compare them.
    ManagedWorktree worktree;
    worktree.id = Uuid::random();
    CombinedDiffReviewReport report;
    report.id = Uuid::random();
    OrchestrationProject project;
    project.id = Uuid::random();
    CrossProjectOrchestrationPlan plan;
    plan.id = Uuid::random();
    RawDatabase(path).exec(
        "CREATE TRIGGER refuse_projects BEFORE INSERT ON orchestration_projects BEGIN SELECT "
        "RAISE(ABORT, 'no roster'); END;");

    try {
        store.saveBatch([&](SaveBatch& batch) {
            batch.saveManagedWorktree(worktree);
            batch.saveCombinedDiffReviewReport(report);
            // The refused record is the third of four, so there are saves both before and after it
            // that must survive.
            batch.saveOrchestrationProject(project);
            batch.saveCrossProjectOrchestrationPlan(plan);
        });
        FAIL() << "the batch reported no failure";
    } catch (const SaveBatchError& error) {
        EXPECT_EQ(error.saveCount(), 4u);
        ASSERT_EQ(error.failures().size(), 1u);
        EXPECT_EQ(error.failures()[0].operation, "saveOrchestrationProject");
        EXPECT_EQ(error.failures()[0].recordID, project.id);
        EXPECT_EQ(error.failures()[0].message, "no roster");
    }
    // A batch with a failed record still commits once, with the good records in it.
    EXPECT_EQ(counter.commits(), 1);
    EXPECT_EQ(store.fetchManagedWorktrees(), std::vector{worktree});
    EXPECT_EQ(store.fetchCombinedDiffReviewReports(), std::vector{report});
    EXPECT_TRUE(store.fetchOrchestrationProjects().empty());
    EXPECT_EQ(store.fetchCrossProjectOrchestrationPlans(), std::vector{plan});
}

// An exception from the caller's own code is treated unlike a refused record: nothing is kept, and
// it reaches the caller as it was thrown.
TEST_F(SaveBatches, AnExceptionThatLeavesTheSavesRollsBackTheWholeBatch) {
    LocalSQLiteStore store(path, clock);
    const WholeState state;
    RawDatabase raw(path);
    const auto before = contents(raw);
    try {
        store.saveBatch([&](SaveBatch& batch) {
            state.saveInto(batch);
            // Thrown after all five saves, so there are written rows to undo, along with the old
            // runs that retention removed.
            throw std::runtime_error("the caller gave up");
        });
        FAIL() << "the caller's exception was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "the caller gave up");
    }
    // The rows from before include the planted runs, so this also shows that the removed ones are
    // back.
    EXPECT_EQ(contents(raw), before);

    // The store goes on as before.
    store.saveBatch([&](SaveBatch& batch) { batch.saveTaskRun(state.task); });
    // A new batch works at once, so the rollback left no transaction open on the connection.
    EXPECT_EQ(store.fetchTaskRuns(), std::vector<TaskRun>{state.task});
}

}  // namespace
