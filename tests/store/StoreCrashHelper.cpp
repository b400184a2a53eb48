// A program the crash tests start and kill: it opens a store on the given database and runs one
// long operation on it (the schema script over many older rows, event appends in a loop, or a run
// retention that removes many runs). It reports on standard output when the operation begins, so the
// test can kill it in the middle. With --die-after-steps it kills itself with SIGKILL after that many
// steps of SQLite's virtual machine, a point inside the operation chosen by the test.
#include "store/LocalSQLiteStore.hpp"

#include "SQLiteKillSwitch.hpp"
#include "StoreFixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tolvarine;

namespace {

using test::sqlite_kill_switch::say;

int usage() {
    std::fputs(
        "usage: store_crash_helper scrub|append|retention <database> [--run <uuid>] [--limit <n>] "
        "[--die-after-steps <n>]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    const std::string database = argv[2];
    std::optional<Uuid> run;
    long limit = -1;
    long dieAfterSteps = -1;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--run") {
            run = Uuid::parse(argv[i + 1]);
        } else if (option == "--limit") {
            limit = std::strtol(argv[i + 1], nullptr, 10);
        } else if (option == "--die-after-steps") {
            dieAfterSteps = std::strtol(argv[i + 1], nullptr, 10);
        } else {
            return usage();
        }
    }
    test::sqlite_kill_switch::install(dieAfterSteps);

    try {
        if (mode == "scrub") {
            say("begin");
            LocalSQLiteStore store(database);
        } else if (mode == "append") {
            if (!run) return usage();
            LocalSQLiteStore store(database);
            auto next = static_cast<std::int64_t>(store.fetchExecutionEvents(*run).size()) + 1;
            say("begin");
            for (long item = 0; limit < 0 || item < limit; ++item) {
                const auto id = "item-" + std::to_string(next);
                for (auto phase : {ExecutionEventPhase::started, ExecutionEventPhase::completed}) {
                    auto event = test::makeEvent(*run, next, ExecutionEventCategory::tool, phase, id);
                    if (store.appendExecutionEvent(event)) ++next;
                }
            }
        } else if (mode == "retention") {
            LocalSQLiteStore store(database);
            say("begin");
            store.saveExecutionRun(test::makeRun(TraceStatus::succeeded, test::fixtureTime + std::chrono::hours(1000),
                                                 test::fixtureTime + std::chrono::hours(1001)));
        } else {
            return usage();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "store_crash_helper: %s\n", error.what());
        return 1;
    }
    say("end");
    say("steps " + std::to_string(test::sqlite_kill_switch::stepsSeen));
    return 0;
}
