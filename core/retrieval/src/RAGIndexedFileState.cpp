#include "retrieval/RAGIndexedFileState.hpp"

namespace tolvarine {

namespace {

// None for a time beyond the 64-bit range of nanoseconds (some 292 years either side of 1970).
std::optional<std::int64_t> nanoseconds(const struct timespec& time) {
    std::int64_t value = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(time.tv_sec), std::int64_t{1'000'000'000}, &value) ||
        __builtin_add_overflow(value, static_cast<std::int64_t>(time.tv_nsec), &value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<RAGIndexedFileState> RAGIndexedFileState::of(std::string relativePath, const struct stat& info,
                                                           std::int64_t buildStartSeconds) {
    // Judged by the modification time, as git does (a change sets it to now unless the writer sets it
    // back, and the change time still tells that); the second before too, since the kernel stamps files
    // from a clock that may lag the one read here.
    if (static_cast<std::int64_t>(info.st_mtim.tv_sec) >= buildStartSeconds - 1) return std::nullopt;
    const auto modified = nanoseconds(info.st_mtim);
    const auto changed = nanoseconds(info.st_ctim);
    if (!modified || !changed) return std::nullopt;
    return RAGIndexedFileState{std::move(relativePath), static_cast<std::int64_t>(info.st_size), *modified, *changed,
                               static_cast<std::uint64_t>(info.st_ino)};
}

bool RAGIndexedFileState::matches(const struct stat& info) const {
    return size == static_cast<std::int64_t>(info.st_size) && modifiedNanoseconds == nanoseconds(info.st_mtim) &&
           changedNanoseconds == nanoseconds(info.st_ctim) && inode == static_cast<std::uint64_t>(info.st_ino);
}

}  // namespace tolvarine
