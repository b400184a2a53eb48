// A process killed with SIGKILL in the middle of a store operation leaves a database that opens, passes
// SQLite's integrity check and holds each transaction whole or not at all. Every iteration kills a real
// child process: either from outside after a random delay, or from inside after a random number of
// SQLite steps, which always lands inside the operation.
#include "store/LocalSQLiteStore.hpp"

#include "HelperProcess.hpp"
#include "RawDatabase.hpp"
#include "StoreFixtures.hpp"
#include "TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <thread>
#include "TestPaths.hpp"

#ifndef TOLVARINE_STORE_CRASH_ITERATIONS
// Odd iterations kill from inside and even ones from outside, so the default of 4 gives two of
// each.
#define TOLVARINE_STORE_CRASH_ITERATIONS 4
#endif

using namespace tolvarine;
using namespace tolvarine::test;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

constexpr int iterations = TOLVARINE_STORE_CRASH_ITERATIONS;

// The measurements that bound the random kill points. With steps at 0 or 1, killSomewhere makes no
// kill from inside.
struct Calibration {
    microseconds duration{0};
    long steps = 0;
};

/// Runs the helper to its end once: how long its operation takes and how many steps it runs.
Calibration calibrate(const std::vector<std::string>& arguments) {
    HelperProcess child(test::builtProgram("store_crash_helper"), arguments);
    Calibration calibration;
    EXPECT_EQ(child.readLine(), "begin");
    const auto start = steady_clock::now();
    EXPECT_EQ(child.readLine(), "end");
    calibration.duration = duration_cast<microseconds>(steady_clock::now() - start);
    // The last line reads like "steps 5000": find gives 5, and the text from index 6 on is the
    // number. A missing line counts as 0 steps.
    const auto steps = child.readLine().value_or("steps 0");
    calibration.steps = std::stol(steps.substr(steps.find(' ') + 1));
    EXPECT_EQ(child.wait(), 0);
    return calibration;
}

// Draws kill points from one generator that lives through a whole test. The tests put seed() in a
// SCOPED_TRACE, so a failure names the random sequence behind it.
class Killer {
public:
    Killer() : m_seed(std::random_device{}()), m_random(m_seed) {}
    unsigned seed() const { return m_seed; }

    /// Runs the helper and kills it somewhere inside its operation. Returns true when it died by SIGKILL
    /// (a kill from outside can come after the helper already finished).
    bool killSomewhere(std::vector<std::string> arguments, const Calibration& calibration, int iteration) {
        if (iteration % 2 == 1 && calibration.steps > 1) {
            arguments.push_back("--die-after-steps");
            // Short of the end by a margin, so the kill always falls inside the operation.
            const long last = std::max<long>(1, calibration.steps * 9 / 10);
            // With 5000 measured steps last is 4500, so the draw runs from 1 to 4500, both ends
            // included.
            arguments.push_back(std::to_string(std::uniform_int_distribution<long>(1, last)(m_random)));
            HelperProcess child(test::builtProgram("store_crash_helper"), arguments);
            const int status = child.wait();
            EXPECT_EQ(status, SIGKILL);
            return status == SIGKILL;
        }
        HelperProcess child(test::builtProgram("store_crash_helper"), arguments);
        EXPECT_EQ(child.readLine(), "begin");
        // The window is at least 1000 microseconds. An operation measured at 300 gets a delay
        // between 0 and 1000, so some kills come after its end and the function returns false.
        const auto window = std::max<long>(calibration.duration.count(), 1000);
        std::this_thread::sleep_for(microseconds(std::uniform_int_distribution<long>(0, window)(m_random)));
        child.kill();
        return child.wait() == SIGKILL;
    }

private:
    // Declared before m_random because members are initialised in declaration order and the
    // generator is seeded from this one.
    unsigned m_seed;
    std::mt19937 m_random;
};

// The old target has to go first, as copy_file throws when it exists. Its -journal goes with it:
// SQLite could take a journal left by a killed process for the new file's own and roll old pages
// back into it. Removing a missing file is no error, so the first copy works too.
void copyDatabase(const fs::path& from, const fs::path& to) {
    for (const char* suffix : {"", "-journal"}) fs::remove(to.string() + suffix);
    fs::copy_file(from, to);
}

}  // namespace

// Each iteration kills the helper while it opens a fresh copy of a version 3 database. The version
// read back then picks which of two complete states the row and table counts must match, so a mix
// of old and new fails in either branch.
TEST(StoreCrash, AKilledOpenKeepsEveryPrivacyRewriteOrNone) {
    TemporaryDirectory folder;
    const auto pristine = folder.path() / "pristine.sqlite";
    const auto work = folder.path() / "work.sqlite";
    // Enough older rows that the rewrite outgrows the helper's page cache and reaches the file before it
    // commits, so a kill leaves a hot journal behind.
    constexpr int rows = 60;
    {
        RawDatabase raw(pristine);
        raw.exec(
            "CREATE TABLE prompt_assemblies (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, updated_at TEXT "
            "NOT NULL); CREATE TABLE context_packs (id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, "
            "updated_at TEXT NOT NULL); PRAGMA user_version = 3; BEGIN;");
        for (int i = 0; i < rows; ++i) {
            Json assembly = {{"id", Uuid::random().text()},
                             {"originalPrompt", "request " + std::to_string(i)},
                             {"assembledPrompt", std::string(1500, 'a')},
                             {"createdAt", "2025-11-02T10:00:00Z"}};
            raw.insertDocument("prompt_assemblies", assembly["id"].get<std::string>(), json::dump(assembly));
            auto pack = json::encode(makeContextPack(Uuid::random(), 4));
            // Gives each evidence item the older shape, with its text in excerpt and no
            // contentFingerprint. Four items of 2000 characters in 60 packs come to about 480,000
            // characters, and the assembled prompts add 90,000.
            for (auto& item : pack["evidence"]) {
                item.erase("contentFingerprint");
                item["excerpt"] = std::string(2000, 'x') + std::to_string(i);
            }
            raw.insertDocument("context_packs", pack["id"].get<std::string>(), json::dump(pack));
        }
        raw.exec("COMMIT;");
    }
    copyDatabase(pristine, work);
    const auto calibration = calibrate({"scrub", work.string()});

    Killer killer;
    SCOPED_TRACE("seed " + std::to_string(killer.seed()));
    int keptNone = 0;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        copyDatabase(pristine, work);
        // The result is ignored: a kill from outside may come too late, and a finished rewrite is
        // one of the two accepted states.
        killer.killSomewhere({"scrub", work.string()}, calibration, iteration);
        {
            RawDatabase raw(work);  // the first connection rolls back what the killed one left half done
            ASSERT_EQ(raw.integrityCheck(), "ok");
            const auto version = raw.integer("PRAGMA user_version;");
            const auto legacyPacks =
                raw.integer("SELECT count(*) FROM context_packs WHERE payload LIKE '%\"excerpt\"%';");
            const auto legacyAssemblies =
                raw.integer("SELECT count(*) FROM prompt_assemblies WHERE payload LIKE '%\"originalPrompt\"%';");
            const auto tables = raw.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table';");
            if (version == 6) {
                EXPECT_EQ(legacyPacks, 0);
                EXPECT_EQ(legacyAssemblies, 0);
                EXPECT_EQ(tables, 48);
            } else {
                // Counts the kills that left the old state. The last check wants at least as many
                // as there are odd iterations: 2 of 4, and also 2 of 5.
                ++keptNone;
                EXPECT_EQ(version, 3);
                EXPECT_EQ(legacyPacks, rows);
                EXPECT_EQ(legacyAssemblies, rows);
                EXPECT_EQ(tables, 2);
            }
        }
        // Opened only after the raw checks, because opening the store carries out the rewrite and
        // would hide what the kill left.
        LocalSQLiteStore store(work.string());
        EXPECT_EQ(store.fetchContextPacks().size(), static_cast<std::size_t>(rows));
    }
    // The kills from inside always land before the commit.
    EXPECT_GE(keptNone, iterations / 2);
}

// The iterations share one database and one run without a reset, so each helper continues at the
// stored count plus one. A kill between the two appends of an item can leave started without
// completed; the checks allow this, since they hold the single event whole, not the pair.
TEST(StoreCrash, AKilledEventAppendLeavesOnlyWholeEvents) {
    TemporaryDirectory folder;
    const auto path = folder.path() / "tolvarine.sqlite";
    { LocalSQLiteStore created(path.string()); }
    const auto run = Uuid::random();
    const std::vector<std::string> arguments = {"append", path.string(), "--run", run.text()};
    // Only the calibration gets a limit, so that it ends. The killed helpers append without end
    // and are still running when the kill comes, which is why the loop can expect true from
    // killSomewhere.
    auto limited = arguments;
    limited.insert(limited.end(), {"--limit", "100"});
    auto calibration = calibrate(limited);
    calibration.duration = milliseconds(150);

    Killer killer;
    SCOPED_TRACE("seed " + std::to_string(killer.seed()));
    for (int iteration = 0; iteration < iterations; ++iteration) {
        EXPECT_TRUE(killer.killSomewhere(arguments, calibration, iteration));
        RawDatabase raw(path);
        ASSERT_EQ(raw.integrityCheck(), "ok");
        const auto rows = raw.rows(
            "SELECT sequence, phase, payload FROM execution_events WHERE run_id = ? ORDER BY sequence;", {run.text()});
        // Row 0 must hold sequence 1, row 1 sequence 2 and so on, so a gap or a repeat fails at
        // the first row it shifts.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(std::stoll(*rows[i][0]), static_cast<std::int64_t>(i + 1));
            const auto event = json::decode<ExecutionEvent>(json::parse(*rows[i][2]));
            EXPECT_EQ(event.sequence, static_cast<std::int64_t>(i + 1));
            EXPECT_EQ(enumName(event.phase), *rows[i][1]);
            EXPECT_NE(event.phase, ExecutionEventPhase::needsInput);
        }
    }
    LocalSQLiteStore store(path.string());
    const auto stored = store.fetchExecutionEvents(run).size();
    EXPECT_GE(stored, 200u);  // the calibration run alone appended 200
    const auto next =
        store.appendExecutionEvent(makeEvent(run, static_cast<std::int64_t>(stored) + 1,
                                             ExecutionEventCategory::completion, ExecutionEventPhase::completed));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->phase, ExecutionEventPhase::completed);
}

// Stores 506 finished runs and lets the helper save one more, which makes 507 against the 500 that
// must remain at the end, so seven are due for removal. A kill may leave some of the seven gone
// and others not, but a run still there must have its four events and its evaluation, and a
// removed one must have neither.
TEST(StoreCrash, AKilledRetentionRemovesEachRunWholeOrNotAtAll) {
    TemporaryDirectory folder;
    const auto pristine = folder.path() / "pristine.sqlite";
    const auto work = folder.path() / "work.sqlite";
    constexpr int extra = 6;
    constexpr int eventsPerRun = 4;
    std::vector<Uuid> runIDs;
    { LocalSQLiteStore created(pristine.string()); }
    {
        RawDatabase raw(pristine);
        raw.exec("BEGIN;");
        for (int i = 0; i < 500 + extra; ++i) {
            // Start times rise by a minute per run, so the index in runIDs is also the order of
            // age, with the oldest at 0. The helper's own run starts 1000 hours after fixtureTime,
            // later than these.
            const auto run = makeRun(TraceStatus::succeeded, fixtureTime + minutes(i), fixtureTime + minutes(i) + 1s);
            runIDs.push_back(run.id());
            raw.insertDocument("execution_runs", run.id().text(), json::dump(json::encode(run)));
            const auto evaluation = makeEvaluation(run.id());
            raw.insertDocument("run_evaluations", evaluation.id.text(), json::dump(json::encode(evaluation)));
            for (int sequence = 1; sequence <= eventsPerRun; ++sequence) {
                raw.exec(
                    "INSERT INTO execution_events (id, run_id, sequence, adapter_item_id, category, phase, "
                    "payload, created_at) VALUES ('" +
                    Uuid::random().text() + "', '" + run.id().text() + "', " + std::to_string(sequence) +
                    ", NULL, 'context', 'observed', '{}', '2026-03-01T09:00:00Z');");
            }
        }
        raw.exec("COMMIT;");
    }
    copyDatabase(pristine, work);
    const auto calibration = calibrate({"retention", work.string()});

    Killer killer;
    SCOPED_TRACE("seed " + std::to_string(killer.seed()));
    for (int iteration = 0; iteration < iterations; ++iteration) {
        copyDatabase(pristine, work);
        killer.killSomewhere({"retention", work.string()}, calibration, iteration);
        RawDatabase raw(work);
        ASSERT_EQ(raw.integrityCheck(), "ok");
        std::set<std::string> runs;
        for (const auto& row : raw.rows("SELECT id FROM execution_runs;")) runs.insert(*row[0]);
        std::map<std::string, std::int64_t> events;
        for (const auto& row : raw.rows("SELECT run_id, count(*) FROM execution_events GROUP BY run_id;")) {
            events[*row[0]] = std::stoll(*row[1]);
        }
        std::map<std::string, std::int64_t> evaluations;
        for (const auto& row :
             raw.rows("SELECT json_extract(payload, '$.runID'), count(*) FROM run_evaluations GROUP BY 1;")) {
            evaluations[*row[0]] = std::stoll(*row[1]);
        }
        int removed = 0;
        for (std::size_t i = 0; i < runIDs.size(); ++i) {
            const auto id = runIDs[i].text();
            if (runs.contains(id)) {
                // For a missing id operator[] adds a 0, so a run that lost its events fails here
                // as 0 against 4. The other branch needs count, which adds nothing.
                EXPECT_EQ(events[id], eventsPerRun) << id;
                EXPECT_EQ(evaluations[id], 1) << id;
            } else {
                ++removed;
                // Indexes 0 to 6 are the seven oldest runs: six beyond 500, and one more displaced
                // by the helper's new run.
                EXPECT_LE(i, static_cast<std::size_t>(extra)) << "a run among the newest was removed";
                EXPECT_EQ(events.count(id), 0u) << id;
                EXPECT_EQ(evaluations.count(id), 0u) << id;
            }
        }
        EXPECT_LE(removed, extra + 1);
    }
    LocalSQLiteStore store(work.string());
    // Works on what the last kill left. Saving a run newer than the rest must finish the
    // interrupted removal, down to 500.
    store.saveExecutionRun(makeRun(TraceStatus::succeeded, fixtureTime + 2000h, fixtureTime + 2001h));
    EXPECT_EQ(store.fetchExecutionRuns().size(), 500u);
}
