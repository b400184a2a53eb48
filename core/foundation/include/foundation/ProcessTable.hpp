// The machine's processes as /proc shows them: what a child left behind, and whether a group still
// lives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvarine {

struct ProcessTable {
    struct Entry {
        pid_t pid = 0;
        pid_t parent = 0;
        pid_t group = 0;
        /// Clock ticks after boot: with the id, it names one process even after the id is reused.
        std::uint64_t startTime = 0;
        char state = '?';

        /// Zombies (ended, not yet reaped) and dead entries are not alive.
        bool live() const { return state != 'Z' && state != 'X'; }
    };

    ProcessTable() = delete;

    /// Every process that could be read; processes that end meanwhile are left out.
    static std::vector<Entry> read();
    static std::optional<Entry> read(pid_t pid);

    /// The live descendants of `ancestor` in `table` (its children, theirs, and so on), whatever their
    /// group or session; `ancestor` itself is not included.
    static std::vector<Entry> descendants(const std::vector<Entry>& table, pid_t ancestor);
};

}  // namespace tolvarine
