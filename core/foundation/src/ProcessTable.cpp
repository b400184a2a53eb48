/*
 * Turns the numeric directories of /proc into entries with id, state, parent, group and start
 * time, and follows parent links to find what a process started. Both read functions go through
 * readStat, which yields nothing for a process it cannot open or parse, so a caller gets a whole
 * entry or none. The descendants walk opens no files: it works on a table the caller has read
 * before.
 */
#include "foundation/ProcessTable.hpp"

#include <dirent.h>

#include <charconv>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tolvarine {
namespace {

// Takes one number off the front of the text together with the single space after it, so calls can
// follow each other field by field. from_chars skips no leading blanks, so a space left behind
// would fail the next call. On failure the text stays as it was.
template <class Number>
bool readNumber(std::string_view& text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return true;
}

// Running out of text early is not reported here; the readNumber that follows fails on the empty
// text.
void skipFields(std::string_view& text, int count) {
    for (; count > 0 && !text.empty(); --count) {
        const auto space = text.find(' ');
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    }
}

std::optional<ProcessTable::Entry> readStat(const char* path) {
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return std::nullopt;
    char stat[1024];
    const std::size_t size = std::fread(stat, 1, sizeof stat - 1, file);
    std::fclose(file);
    // "pid (command) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    // cutime cstime priority nice threads itrealvalue starttime ...": the command may hold anything,
    // spaces and parentheses included, so the fields are read after the last ')'.
    std::string_view text(stat, size);
    ProcessTable::Entry entry;
    if (!readNumber(text, entry.pid)) return std::nullopt;
    const auto close = text.rfind(')');
    // In "(a b) S 1 42" the last ')' is at 4 and the state at 6. The bound makes sure that the
    // state and the space after it exist before both are taken off.
    if (close == std::string_view::npos || close + 3 >= text.size()) return std::nullopt;
    text.remove_prefix(close + 2);
    entry.state = text.front();
    text.remove_prefix(2);
    if (!readNumber(text, entry.parent) || !readNumber(text, entry.group)) return std::nullopt;
    // From session to itrealvalue there are 16 fields between the group and the start time.
    skipFields(text, 16);
    if (!readNumber(text, entry.startTime)) return std::nullopt;
    return entry;
}

}  // namespace

std::vector<ProcessTable::Entry> ProcessTable::read() {
    std::vector<Entry> table;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return table;
    while (const dirent* entry = ::readdir(processes)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() < '0' || name.front() > '9') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%.*s/stat", static_cast<int>(name.size()), name.data());
        // A process may end between the listing and this read; it is then left out.
        if (auto read = readStat(path)) table.push_back(*read);
    }
    ::closedir(processes);
    return table;
}

std::optional<ProcessTable::Entry> ProcessTable::read(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    return readStat(path);
}

// An entry that is not live is left out of the result but still walked through: if 10 started 20,
// 20 started 30 and 20 is not live, the descendants of 10 are just 30. The ancestor itself is
// never returned, because it counts as visited from the start.
std::vector<ProcessTable::Entry> ProcessTable::descendants(const std::vector<Entry>& table, pid_t ancestor) {
    std::unordered_multimap<pid_t, const Entry*> children;
    for (const auto& entry : table) children.emplace(entry.parent, &entry);
    std::vector<Entry> found;
    std::vector<pid_t> pending = {ancestor};
    // The table is not read in one instant, so a reused id could make a loop: no process is walked twice.
    std::unordered_set<pid_t> visited = {ancestor};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (it->second->pid <= 0 || !visited.insert(it->second->pid).second) continue;
            pending.push_back(it->second->pid);
            if (it->second->live()) found.push_back(*it->second);
        }
    }
    return found;
}

}  // namespace tolvarine
