/*
 * Pins down how the store appends execution events. It numbers them per run from 1, rewrites phase
 * and classification when an event breaks the order, drops repeats of an item, and otherwise
 * returns the event as given. Results are checked three ways: by the value appendExecutionEvent
 * returns, by a later fetch, and by rows read over a separate raw connection. Within a test the
 * appends build on each other, so their order decides the expected numbers. The last test makes an
 * append fail in a growing log by limiting the database's page count.
 */
#include "store/LocalSQLiteStore.hpp"

#include "ConnectionCapture.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tolvarine;
using namespace tolvarine::test;
using Category = ExecutionEventCategory;
using Phase = ExecutionEventPhase;

namespace {

const std::string classification(ExecutionEvent::failureClassificationKey);

// Members are built in declaration order and destroyed in reverse, so the store closes its
// database before the temporary folder goes.
struct ExecutionEventLog : ::testing::Test {
    TemporaryDirectory folder;
    std::string path = (folder.path() / "tolvarine.sqlite").string();
    LocalSQLiteStore store{path};
    Uuid run = Uuid::random();

    // Opens its own connection for the count, so it sees committed rows and not what the store
    // might still hold in an open transaction.
    std::int64_t rowCount() const { return RawDatabase(path).integer("SELECT count(*) FROM execution_events;"); }
};

TEST_F(ExecutionEventLog, EventsInSequenceAreStoredUnchanged) {
    const auto first = makeEvent(run, 1, Category::context, Phase::observed);
    const auto second = makeEvent(run, 2, Category::tool, Phase::started, "item-1");
    // The append returns an optional event. Equality with the input shows that neither number nor
    // phase was rewritten.
    EXPECT_EQ(store.appendExecutionEvent(first), first);
    EXPECT_EQ(store.appendExecutionEvent(second), second);
    EXPECT_EQ(store.fetchExecutionEvents(run), (std::vector<ExecutionEvent>{first, second}));

    RawDatabase raw(path);
    const auto row = raw.rows(
        "SELECT id, run_id, sequence, adapter_item_id, category, phase, payload, created_at FROM "
        "execution_events WHERE sequence = 2;");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0], second.id.text());
    EXPECT_EQ(row[0][1], run.text());
    EXPECT_EQ(row[0][3], "item-1");
    EXPECT_EQ(row[0][4], "tool");
    EXPECT_EQ(row[0][5], "started");
    // The payload holds the whole event as JSON, so the separate columns repeat some of its fields
    // and have to agree with it.
    EXPECT_EQ(row[0][6], json::dump(json::encode(second)));
    EXPECT_EQ(row[0][7], "2026-03-01T09:00:00Z");
    // A missing item id is stored as SQL NULL, not as empty text.
    EXPECT_FALSE(raw.rows("SELECT adapter_item_id FROM execution_events WHERE sequence = 1;")[0][0].has_value());
}

TEST_F(ExecutionEventLog, TheStoreNumbersEventsAndFlagsGaps) {
    // A first event that claims 5 becomes 1; a late event that claims 1 becomes the next number.
    auto early = makeEvent(run, 5, Category::context, Phase::observed);
    // The store's own classification has to replace a value the caller already put under the same
    // key; other attributes, such as tool.kind below, survive.
    early.attributes[classification] = "caller's own";
    const auto stored = store.appendExecutionEvent(early);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sequence, 1);
    EXPECT_EQ(stored->phase, Phase::needsInput);
    EXPECT_EQ(stored->attributes.at(classification), "sequence-gap");
    EXPECT_EQ(stored->attributes.at("tool.kind"), "command");

    // Numbering goes on from the stored 1, not from the claimed 5, so a claim of 2 fits and the
    // event passes unchanged.
    const auto next = makeEvent(run, 2, Category::model, Phase::started);
    EXPECT_EQ(store.appendExecutionEvent(next), next);

    // Numbers 1 and 2 are taken, so this event becomes 3. Its completed phase gives way to
    // needsInput.
    const auto late = store.appendExecutionEvent(makeEvent(run, 1, Category::model, Phase::completed));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->sequence, 3);
    EXPECT_EQ(late->phase, Phase::needsInput);
    EXPECT_EQ(late->attributes.at(classification), "sequence-gap");

    const auto events = store.fetchExecutionEvents(run);
    ASSERT_EQ(events.size(), 3u);
    // The returned event is the rewritten one, exactly as a later fetch reads it.
    EXPECT_EQ(events[0], *stored);
    EXPECT_EQ(events[2], *late);
    EXPECT_EQ(RawDatabase(path).text("SELECT phase FROM execution_events WHERE sequence = 3;"), "needsInput");
}

TEST_F(ExecutionEventLog, AnExactRepeatIsDroppedAndTheTransactionCommitted) {
    ASSERT_TRUE(store.appendExecutionEvent(makeEvent(run, 1, Category::tool, Phase::started, "item-1")));
    // The differing sequence does not save this event: item, category and phase match the stored
    // one, and the result is an empty optional rather than an error.
    EXPECT_EQ(store.appendExecutionEvent(makeEvent(run, 2, Category::tool, Phase::started, "item-1")), std::nullopt);
    EXPECT_EQ(rowCount(), 1);
    // No transaction is left open: the next append and another connection's write both work.
    RawDatabase(path).exec("BEGIN IMMEDIATE TRANSACTION; COMMIT;");
    // The dropped repeat used up no number, so 2 is still free. Another phase of the same item is
    // a new event.
    ASSERT_TRUE(store.appendExecutionEvent(makeEvent(run, 2, Category::tool, Phase::completed, "item-1")));
    // Events without an item id are never repeats.
    ASSERT_TRUE(store.appendExecutionEvent(makeEvent(run, 3, Category::context, Phase::observed)));
    ASSERT_TRUE(store.appendExecutionEvent(makeEvent(run, 4, Category::context, Phase::observed)));
    EXPECT_EQ(rowCount(), 4);
}

TEST_F(ExecutionEventLog, ACompletionNeedsItsStartOfTheSameCategory) {
    ASSERT_TRUE(store.appendExecutionEvent(makeEvent(run, 1, Category::tool, Phase::started, "item-1")));
    const auto completed = makeEvent(run, 2, Category::tool, Phase::completed, "item-1");
    EXPECT_EQ(store.appendExecutionEvent(completed), completed);

    // Started under another category does not count.
    ASSERT_TRUE(store.appendExecutionEvent(makeEvent(run, 3, Category::model, Phase::started, "item-2")));
    // Sequence 4 is the expected one, so the missing start alone causes the flag.
    const auto orphan = store.appendExecutionEvent(makeEvent(run, 4, Category::tool, Phase::completed, "item-2"));
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->sequence, 4);
    EXPECT_EQ(orphan->phase, Phase::needsInput);
    EXPECT_EQ(orphan->attributes.at(classification), "completion-without-start");

    // A second orphan completion of the same item is no repeat (its own phase is completed), is flagged the
    // same way and then meets the uniqueness constraint: nothing of it is stored.
    try {
        (void)store.appendExecutionEvent(makeEvent(run, 5, Category::tool, Phase::completed, "item-2"));
        FAIL() << "stored a second flagged completion";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.kind(), TolvarineError::Kind::sqlite);
        EXPECT_NE(error.description().find("UNIQUE constraint failed"), std::string::npos) << error.description();
    }
    // The four rows are the start and completion of item-1, the start of item-2 and its first
    // flagged completion.
    EXPECT_EQ(rowCount(), 4);
    // Number 5 is free again because the refused insert was undone.
    EXPECT_EQ(store.appendExecutionEvent(makeEvent(run, 5, Category::completion, Phase::completed))->sequence, 5);

    // A completion without an item id is never checked.
    const auto plain = makeEvent(run, 6, Category::tool, Phase::completed);
    EXPECT_EQ(store.appendExecutionEvent(plain), plain);
}

TEST_F(ExecutionEventLog, AnEventOutOfSequenceAndWithoutStartGetsOnlyTheGapFlag) {
    // Both rules are broken: 9 is claimed where 1 is due, and item-1 has no start. There is one
    // classification, and the gap takes it.
    const auto stored = store.appendExecutionEvent(makeEvent(run, 9, Category::tool, Phase::completed, "item-1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->phase, Phase::needsInput);
    EXPECT_EQ(stored->attributes.at(classification), "sequence-gap");
}

TEST_F(ExecutionEventLog, RunsAreKeptApart) {
    const auto other = Uuid::random();
    EXPECT_TRUE(store.fetchExecutionEvents(run).empty());
    ASSERT_TRUE(store.appendExecutionEvent(makeEvent(other, 1, Category::tool, Phase::started, "item-1")));
    // The same item id in another run is neither a repeat nor a start.
    const auto first = makeEvent(run, 1, Category::tool, Phase::started, "item-1");
    EXPECT_EQ(store.appendExecutionEvent(first), first);
    EXPECT_EQ(store.fetchExecutionEvents(run), std::vector<ExecutionEvent>{first});
    EXPECT_EQ(store.fetchExecutionEvents(other).size(), 1u);
}

TEST_F(ExecutionEventLog, AFailedAppendStoresNothing) {
    ASSERT_TRUE(store.appendExecutionEvent(makeEvent(run, 1, Category::context, Phase::observed)));
    auto broken = makeEvent(run, 2, Category::context, Phase::observed);
    // The byte C3 opens a two-byte UTF-8 sequence and needs a second byte from 80 to BF; 28 is
    // outside that range, so the name cannot be encoded.
    broken.name = "not \xc3\x28 utf-8";
    try {
        (void)store.appendExecutionEvent(broken);
        FAIL();
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.description(), "Could not encode payload as UTF-8 JSON.");
    }
    EXPECT_EQ(rowCount(), 1);
    // The failed append left no gap: the next event gets 2 and not 3.
    EXPECT_EQ(store.appendExecutionEvent(makeEvent(run, 2, Category::context, Phase::observed))->sequence, 2);

    // A payload that no longer decodes fails the read instead of shortening it.
    RawDatabase(path).exec("UPDATE execution_events SET payload = '{\"id\":1}' WHERE sequence = 1;");
    EXPECT_THROW((void)store.fetchExecutionEvents(run), JsonDecodeError);
}

TEST_F(ExecutionEventLog, AppendsFromSeveralThreadsNumberOneRunWithoutGaps) {
    // Each thread appends its own items; the shared store serialises the transactions, and a second store
    // on the same file waits for the first one's lock.
    LocalSQLiteStore second(path);
    std::vector<std::thread> threads;
    // Atomic because the four threads count their failures here without a lock.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value since the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Even threads use one store and odd threads the other, so there is contention both
            // inside a store and between two connections.
            auto& target = t % 2 == 0 ? store : second;
            for (int i = 0; i < 25; ++i) {
                try {
                    // Thread and loop number make the item id unique, so no append is dropped as a
                    // repeat.
                    const auto item = "t" + std::to_string(t) + "-" + std::to_string(i);
                    // The proposed sequence is a guess; the store decides.
                    (void)target.appendExecutionEvent(makeEvent(run, 1, Category::tool, Phase::started, item));
                } catch (...) {
                    // An exception that left the thread function would end the whole process, so
                    // it is counted instead.
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const auto events = store.fetchExecutionEvents(run);
    // Four threads with 25 items each give 100 events.
    ASSERT_EQ(events.size(), 100u);
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].sequence, static_cast<std::int64_t>(i + 1));
}

TEST(ExecutionEventLogFaults, AFullDatabaseRefusesTheAppendAndKeepsTheLogWhole) {
    TemporaryDirectory folder;
    const auto path = (folder.path() / "tolvarine.sqlite").string();
    { LocalSQLiteStore created(path); }
    // Measured once the schema exists, so the limit below leaves room for three more pages of
    // growth.
    const auto pages = RawDatabase(path).integer("PRAGMA page_count;");
    const auto run = Uuid::random();
    std::int64_t appended = 0;
    {
        // SQLite keeps max_page_count per connection and not in the file. It therefore has to
        // reach this store's own connection, and the store opened after this block is free of it.
        ConnectionCapture limit("PRAGMA max_page_count = " + std::to_string(pages + 3) + ";");
        LocalSQLiteStore store(path);
        try {
            // The counter rises after a successful append, so when one throws it equals the number
            // of events stored.
            for (;; ++appended) {
                auto event =
                    makeEvent(run, appended + 1, Category::tool, Phase::started, "item-" + std::to_string(appended));
                // The long fingerprint makes rows bigger, so the pages fill after fewer appends.
                event.fingerprint = std::string(200, 'f');
                (void)store.appendExecutionEvent(event);
                // Ends a loop that has no other exit than the exception.
                ASSERT_LT(appended, 10'000) << "the page limit never took effect";
            }
        } catch (const TolvarineError& error) {
            EXPECT_EQ(error.description(), "database or disk is full");
        }
        ASSERT_GT(appended, 0);
        // The store stays usable: reads work and a failed append left nothing behind.
        EXPECT_EQ(store.fetchExecutionEvents(run).size(), static_cast<std::size_t>(appended));
    }
    EXPECT_EQ(RawDatabase(path).integrityCheck(), "ok");
    LocalSQLiteStore store(path);
    const auto next = store.appendExecutionEvent(makeEvent(run, 1, Category::context, Phase::observed));
    ASSERT_TRUE(next);
    // The claimed 1 is ignored: numbering resumes after the last event that was stored before the
    // database was full.
    EXPECT_EQ(next->sequence, appended + 1);
    const auto events = store.fetchExecutionEvents(run);
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].sequence, static_cast<std::int64_t>(i + 1));
}

}  // namespace
