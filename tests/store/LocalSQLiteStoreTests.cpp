/*
 * Runs LocalSQLiteStore against real files in temporary folders and checks the results through the
 * store's own calls and, where rows, schema or file content matter, through a separate RawDatabase
 * connection or the raw bytes. The schema tests cover creation, reopening, completion of an older
 * database and opens that fail; the document tests cover replacement, order, encoding, locking,
 * interruption and threads. Where order depends on write times, a FixedClock is passed in and
 * advanced by hand. A ConnectionCapture has to exist before the store it watches, because it acts
 * when the connection opens. The last test needs no database and checks failureFingerprint alone.
 */
#include "FixedClock.hpp"
#include "store/LocalSQLiteStore.hpp"

#include "ConnectionCapture.hpp"
#include "RawDatabase.hpp"
#include "TemporaryDirectory.hpp"

#include "context/PromptPrivacy.hpp"
#include "foundation/TaskRun.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace tolvarine;
using namespace std::chrono;
using test::RawDatabase;

namespace {

// A whole second, so a task made with it loses nothing when the store drops the sub-second part
// and still compares equal after a fetch.
const Date referenceTime = sys_days{2026y / March / 1} + 9h;

// The id is random, so two calls with one title give two rows. Tests that compare a fetched task
// must keep the object returned here.
TaskRun makeTask(std::string title, Date created = referenceTime) {
    return TaskRun{Uuid::random(),       std::move(title),         "/tmp/project", TaskType::implementation,
                   TaskRunState::intake, {AgentRole::implementer}, created,        created};
}

// Names beginning with sqlite_ are left out because they are SQLite's own objects, such as the
// automatic index behind a TEXT primary key, and would upset the exact counts below. The set also
// makes comparisons independent of row order.
std::set<std::string> schemaNames(const RawDatabase& raw, const std::string& type) {
    std::set<std::string> names;
    for (const auto& row :
         raw.rows("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%';", {type})) {
        names.insert(*row[0]);
    }
    return names;
}

}  // namespace

TEST(LocalSQLiteStoreSchema, OpeningANewPathCreatesTheFolderAndTheWholeSchema) {
    test::TemporaryDirectory folder;
    // Two missing levels, so creating just the direct parent would not be enough.
    const auto path = folder.path() / "nested" / "deeper" / "tolvarine.sqlite";
    LocalSQLiteStore store(path.string());

    EXPECT_EQ(store.path(), path.string());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(store.schemaVersion(), 6);

    RawDatabase raw(path);
    const auto tableNames = schemaNames(raw, "table");
    // Of these 48 tables, 42 end in the payload and updated_at columns counted further down, and 6
    // have another shape. A new table changes this number, and the 42 too if it is a plain
    // document table.
    EXPECT_EQ(tableNames.size(), 48u);
    for (const char* name :
         {"task_runs", "context_packs", "eval_traces", "execution_runs", "plan_revisions", "external_agent_sessions",
          "cross_project_orchestration_plans", "rag_index_metadata", "rag_documents", "rag_chunks", "rag_postings",
          "rag_structure_edges", "execution_events"}) {
        EXPECT_TRUE(tableNames.contains(name)) << name;
    }
    // An exact comparison: an extra index fails as much as a missing one, whereas the loop above
    // only samples table names.
    EXPECT_EQ(
        schemaNames(raw, "index"),
        (std::set<std::string>{
            "rag_postings_chunk_idx", "rag_chunks_path_idx", "rag_edges_target_idx", "execution_events_run_idx",
            "execution_runs_retention_idx", "run_evaluations_retention_idx", "plan_revisions_retention_idx",
            "task_update_proposals_retention_idx", "task_checkpoints_retention_idx", "planned_tasks_revision_idx",
            "task_check_results_revision_idx", "model_selection_records_revision_idx", "eval_traces_retention_idx"}));
    // SQLite keeps the text of the CREATE statement, line breaks and indentation included, so
    // merely reformatting the statement in the store changes this value.
    EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'task_runs';"),
              "CREATE TABLE task_runs (\n    id TEXT PRIMARY KEY NOT NULL,\n    payload TEXT NOT NULL,\n    updated_at "
              "TEXT NOT NULL\n)");
    EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND sql LIKE '%payload TEXT NOT "
                          "NULL,\n    updated_at TEXT NOT NULL\n)';"),
              42);
    EXPECT_EQ(raw.integrityCheck(), "ok");
}

TEST(LocalSQLiteStoreSchema, ReopeningChangesNoDocument) {
    test::TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    const auto task = makeTask("first");
    {
        LocalSQLiteStore store(path.string());
        store.saveTaskRun(task);
    }
    // The timestamp is read along with the payload, so a row rewritten with the same content at a
    // later time would still show up as a change.
    const auto before = RawDatabase(path).rows("SELECT id, payload, updated_at FROM task_runs;");
    LocalSQLiteStore reopened(path.string());
    // Opened while the first reopened store is still alive, so the schema check also has to work
    // beside another connection.
    LocalSQLiteStore again(path.string());
    EXPECT_EQ(RawDatabase(path).rows("SELECT id, payload, updated_at FROM task_runs;"), before);
    EXPECT_EQ(again.fetchTaskRuns(), std::vector<TaskRun>{task});
    EXPECT_EQ(again.schemaVersion(), 6);
}

TEST(LocalSQLiteStoreSchema, AnOlderDatabaseIsCompletedAndItsRowsKept) {
    test::TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    const auto task = makeTask("kept");
    {
        RawDatabase raw(path);
        // Two of the 48 tables exist already and the version is 3, so opening has to add the other
        // 46. This execution_events has no UNIQUE clause; finding one at the end would mean that
        // the table had been rebuilt.
        raw.exec(
            "CREATE TABLE task_runs (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, updated_at TEXT NOT NULL);"
            "CREATE TABLE execution_events (id TEXT PRIMARY KEY NOT NULL, run_id TEXT NOT NULL, sequence INTEGER "
            "NOT NULL, adapter_item_id TEXT, category TEXT NOT NULL, phase TEXT NOT NULL, payload TEXT NOT NULL, "
            "created_at TEXT NOT NULL);"
            "PRAGMA user_version = 3;");
        raw.insertDocument("task_runs", task.id.text(), json::dump(json::encode(task)));
    }
    LocalSQLiteStore store(path.string());
    EXPECT_EQ(store.schemaVersion(), 6);
    EXPECT_EQ(store.fetchTaskRuns(), std::vector<TaskRun>{task});
    RawDatabase raw(path);
    EXPECT_EQ(schemaNames(raw, "table").size(), 48u);
    EXPECT_EQ(schemaNames(raw, "index").size(), 13u);
    // An existing table keeps its own shape.
    EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'execution_events';").find("UNIQUE"),
              std::string::npos);
}

TEST(LocalSQLiteStoreSchema, AFailedOpenReportsTheDatabaseOrFileSystemError) {
    test::TemporaryDirectory folder;
    // A folder where the file should be.
    std::filesystem::create_directories(folder.path() / "is-a-folder");
    try {
        LocalSQLiteStore store((folder.path() / "is-a-folder").string());
        // FAIL returns from the test and does not throw, so the handler below sees only errors
        // from the store.
        FAIL() << "opened a folder";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.kind(), TolvarineError::Kind::sqlite);
        EXPECT_FALSE(error.description().empty());
    }
    // A file where the folder should be.
    folder.write("plain-file", "x");
    // Making the parent folder fails before SQLite is involved, and the file system's exception
    // reaches the caller unwrapped. A caller of the constructor therefore has to expect both error
    // types.
    EXPECT_THROW(LocalSQLiteStore((folder.path() / "plain-file" / "tolvarine.sqlite").string()),
                 std::filesystem::filesystem_error);
    // A file that is not a database.
    const auto notDatabase = folder.write("not-a-database.sqlite", std::string(4096, 'x'));
    try {
        LocalSQLiteStore store(notDatabase.string());
        FAIL() << "opened a file that is not a database";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.description(), "file is not a database");
    }
    // A refused open must leave a foreign file byte for byte as it was.
    EXPECT_EQ(test::readFile(notDatabase), std::string(4096, 'x'));
}

TEST(LocalSQLiteStoreDocuments, AWriteReplacesTheRowAndFetchesComeNewestFirst) {
    test::TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    auto clock = std::make_shared<test::FixedClock>(referenceTime);
    LocalSQLiteStore store(path.string(), clock);

    auto first = makeTask("first");
    auto second = makeTask("second");
    store.saveTaskRun(first);
    // Stored times have whole seconds, so one second is the smallest step that gives the two rows
    // different values to sort by.
    clock->advance(1s);
    store.saveTaskRun(second);
    EXPECT_EQ(store.fetchTaskRuns(), (std::vector<TaskRun>{second, first}));

    clock->advance(1s);
    first.title = "first, renamed";
    store.saveTaskRun(first);
    // Both tasks carry the same creation date, so the new order can only come from the time of the
    // last write.
    EXPECT_EQ(store.fetchTaskRuns(), (std::vector<TaskRun>{first, second}));

    RawDatabase raw(path);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM task_runs;"), 2);
    // The clock started at 09:00:00 and moved twice by one second. The column takes the clock's
    // time, not a date from the task, which still says 09:00:00.
    EXPECT_EQ(raw.text("SELECT updated_at FROM task_runs WHERE id = ?;", {first.id.text()}), "2026-03-01T09:00:02Z");
    EXPECT_EQ(raw.text("SELECT payload FROM task_runs WHERE id = ?;", {first.id.text()}),
              json::dump(json::encode(first)));
}

TEST(LocalSQLiteStoreDocuments, DatesLoseTheirSubSecondPart) {
    test::TemporaryDirectory folder;
    LocalSQLiteStore store((folder.path() / "tolvarine.sqlite").string());
    // 09:00:00.789 must come back as 09:00:00. Rounding would give 09:00:01, so the value shows
    // that the fraction is cut off.
    const auto task = makeTask("precise", referenceTime + 789ms);
    store.saveTaskRun(task);
    const auto fetched = store.fetchTaskRuns();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].createdAt, referenceTime);
    EXPECT_EQ(fetched[0].title, "precise");
}

TEST(LocalSQLiteStoreDocuments, OneUndecodableRowFailsTheWholeFetch) {
    test::TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    LocalSQLiteStore store(path.string());
    store.saveTaskRun(makeTask("good"));
    auto future = json::encode(makeTask("from a newer version"));
    // Still well-formed JSON: the text parses, and the failure comes only when the unknown state
    // is turned into a TaskRun.
    future["state"] = "someStateFromTheFuture";
    RawDatabase(path).insertDocument("task_runs", Uuid::random().text(), json::dump(future));
    // The good row is not returned either. The caller gets an exception instead of a list that
    // silently lacks a task.
    EXPECT_THROW(store.fetchTaskRuns(), JsonDecodeError);

    RawDatabase(path).insertDocument("task_runs", Uuid::random().text(), "{not json");
    EXPECT_THROW(store.fetchTaskRuns(), JsonDecodeError);
}

TEST(LocalSQLiteStoreDocuments, ARecordThatIsNotUtf8IsRefusedAndNothingIsWritten) {
    test::TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    LocalSQLiteStore store(path.string());
    try {
        // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the title cannot be encoded.
        store.saveTaskRun(makeTask("broken \xff\xfe text"));
        FAIL() << "saved text that is not UTF-8";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.kind(), TolvarineError::Kind::sqlite);
        EXPECT_EQ(error.description(), "Could not encode payload as UTF-8 JSON.");
    }
    EXPECT_TRUE(store.fetchTaskRuns().empty());
}

TEST(LocalSQLiteStoreDocuments, AReadThatStopsWithAnErrorFailsInsteadOfReturningAShortList) {
    test::TemporaryDirectory folder;
    test::ConnectionCapture capture;
    auto clock = std::make_shared<test::FixedClock>(referenceTime);
    LocalSQLiteStore store((folder.path() / "tolvarine.sqlite").string(), clock);
    // Taken right after the store opens, while its connection is the latest one captured.
    sqlite3* connection = capture.latestConnection();
    for (int i = 0; i < 5; ++i) {
        store.saveTaskRun(makeTask("task " + std::to_string(i)));
        clock->advance(1s);
    }
    long total = 0;
    {
        // The limit is far above what five rows need, so this pass interrupts nothing and only
        // counts the work of one complete read.
        test::StepInterrupter counter(connection, 1'000'000);
        ASSERT_EQ(store.fetchTaskRuns().size(), 5u);
        total = counter.observed();
    }
    // Interrupt the read near its end, after several rows came back.
    {
        // The same query over unchanged rows repeats the same work, so the count carries over: a
        // total of 60 would stop this read at 58.
        test::StepInterrupter interrupter(connection, total - 2);
        try {
            (void)store.fetchTaskRuns();
            FAIL() << "an interrupted read returned a list";
        } catch (const TolvarineError& error) {
            EXPECT_EQ(error.kind(), TolvarineError::Kind::sqlite);
            EXPECT_EQ(error.description(), "interrupted");
        }
    }
    // The interrupter is gone by now, and the same connection must be usable again after the
    // failed read.
    EXPECT_EQ(store.fetchTaskRuns().size(), 5u);
}

TEST(LocalSQLiteStoreSchema, EveryConnectionOverwritesDeletedContent) {
    test::TemporaryDirectory folder;
    // Start every connection with secure deletion off, as a SQLite built without it on by default would.
    test::ConnectionCapture capture("PRAGMA secure_delete = OFF;");
    // The setting belongs to a connection and is not stored in the file, so the open that creates
    // the database and the one that finds it are both checked.
    for (int open = 0; open < 2; ++open) {
        LocalSQLiteStore store((folder.path() / "tolvarine.sqlite").string());
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(capture.latestConnection(), "PRAGMA secure_delete;", -1, &statement, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        // 1 means fully on; 2 would be SQLite's fast mode, which can leave old content in free
        // pages.
        EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
        sqlite3_finalize(statement);
    }
}

TEST(LocalSQLiteStoreDocuments, ASecondConnectionsWriteLockIsWaitedFor) {
    test::TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    LocalSQLiteStore store(path.string());
    RawDatabase other(path);
    // IMMEDIATE takes the write lock at once, without a write of its own, so the save below is
    // sure to find it held.
    other.exec("BEGIN IMMEDIATE TRANSACTION;");
    std::thread releaser([&] {
        std::this_thread::sleep_for(300ms);
        other.exec("COMMIT;");
    });
    const auto task = makeTask("written after the other connection let go");
    EXPECT_NO_THROW(store.saveTaskRun(task));
    // Joined before the connection is used again, so the two threads never work on it at the same
    // time.
    releaser.join();
    EXPECT_EQ(store.fetchTaskRuns(), std::vector<TaskRun>{task});

    // A second store object on the same file opens while the first holds a transaction elsewhere.
    other.exec("BEGIN IMMEDIATE TRANSACTION;");
    std::thread releaser2([&] {
        std::this_thread::sleep_for(300ms);
        other.exec("ROLLBACK;");
    });
    // The object lives only inside the macro's block. Opening must wait for the lock just as a
    // save does, instead of failing as busy.
    EXPECT_NO_THROW(LocalSQLiteStore second(path.string()));
    releaser2.join();
}

TEST(LocalSQLiteStoreDocuments, ReplacedTextDoesNotStayInTheFile) {
    test::TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    const std::string canary = "CANARY-7f3c1d-replaced-title";
    test::ConnectionCapture secureDeleteOffByDefault("PRAGMA secure_delete = OFF;");
    {
        LocalSQLiteStore store(path.string());
        // The replacement is over 2000 characters shorter, so it cannot cover the space it frees.
        // Unless deleted content is overwritten, the old title could stay readable in the page.
        auto task = makeTask(canary + std::string(2000, 'p'));
        store.saveTaskRun(task);
        task.title = "harmless";
        store.saveTaskRun(task);
    }
    // Read after the block above has closed the store, so no open connection still holds pages
    // back.
    EXPECT_EQ(test::readFile(path).find(canary), std::string::npos);
}

TEST(LocalSQLiteStoreDocuments, ConcurrentSavesFromSeveralThreadsAllLand) {
    test::TemporaryDirectory folder;
    LocalSQLiteStore store((folder.path() / "tolvarine.sqlite").string());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop goes on changing it. The rest is captured
        // by reference and outlives the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                try {
                    store.saveTaskRun(makeTask("thread " + std::to_string(t) + " task " + std::to_string(i)));
                    (void)store.fetchTaskRuns();
                } catch (...) {
                    // An exception that left a thread function would end the whole process, so it
                    // is counted here and checked after the joins.
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads with 25 saves each give 100 rows, since each task has its own random id.
    EXPECT_EQ(store.fetchTaskRuns().size(), 100u);
}

TEST(LocalSQLiteStore, FailureFingerprintIsIdempotent) {
    const auto once = LocalSQLiteStore::failureFingerprint("  Codex crashed: token sk-live-123  ");
    // The surrounding spaces are trimmed before the text is fingerprinted, so the expected value
    // uses the bare text.
    EXPECT_EQ(once, "failure-fingerprint:" + PromptPrivacy::fingerprint("Codex crashed: token sk-live-123"));
    // A finished fingerprint passes through unchanged, so code that applies the function again to
    // a stored value does no harm.
    EXPECT_EQ(LocalSQLiteStore::failureFingerprint(once), once);
    EXPECT_EQ(LocalSQLiteStore::failureFingerprint(LocalSQLiteStore::failureFingerprint(once)), once);
    // Only the exact form is kept: a prefix followed by anything else is fingerprinted.
    for (const std::string& text :
         {std::string("failure-fingerprint:"), std::string("failure-fingerprint:abc"),
          "failure-fingerprint:" + std::string(64, 'A'), "failure-fingerprint:" + std::string(64, 'a') + " "}) {
        // The tails tried are none, one too short, 64 capitals, and 64 valid characters plus a
        // space. The last shows that the form is judged on the input as given: trimmed first, it
        // would have been kept.
        EXPECT_EQ(LocalSQLiteStore::failureFingerprint(text), "failure-fingerprint:" + PromptPrivacy::fingerprint(text))
            << text;
    }
}
