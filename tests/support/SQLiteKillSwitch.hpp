// For the crash helpers the crash tests start and kill: every SQLite connection the program opens counts
// the steps of SQLite's virtual machine, and the program kills itself with SIGKILL after a chosen number
// of them, at a point inside a store operation that the test picks. One line of standard output is one
// message to the test.
#pragma once

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <string_view>

namespace tolvarine::test::sqlite_kill_switch {

// Steps are counted in groups, so the handler costs little.
inline constexpr int stepsPerCall = 50;
inline long stepsToLive = -1;
inline long stepsSeen = 0;

inline int onProgress(void*) {
    ++stepsSeen;
    if (stepsToLive >= 0 && stepsSeen >= stepsToLive) std::raise(SIGKILL);
    return 0;
}

inline int prepareConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_progress_handler(db, stepsPerCall, &onProgress, nullptr);
    // A small page cache makes a large transaction write to the database file before it commits, as it
    // does with real volumes, so a kill leaves a hot journal that the next open must roll back.
    sqlite3_exec(db, "PRAGMA cache_size = 20;", nullptr, nullptr, nullptr);
    return SQLITE_OK;
}

/// Arms the switch for every connection opened from now on; a negative count only counts.
inline void install(long dieAfterSteps) {
    stepsToLive = dieAfterSteps;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&prepareConnection));
}

/// Writes one line to the test and flushes it at once, so that it arrives before a kill.
inline void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace tolvarine::test::sqlite_kill_switch
