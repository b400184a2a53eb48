/*
 * Creates missing folders and the database file with user-only permissions, and narrows the
 * permissions of those that already exist. Narrowing opens the path first and then works on the
 * descriptor, so the check and the change reach the same file. Folder creation throws on failure,
 * while the narrowing steps pass over theirs in silence.
 */
#include "PrivateStoreFiles.hpp"

#include "foundation/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tolvarine::store_detail {

namespace fs = std::filesystem;

namespace {

constexpr mode_t userOnly = S_IRWXU;

// Opened without following a link, a device or a FIFO never waited on.
int openQuietly(const fs::path& path, int flags, mode_t mode = 0) {
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}

void restrictOpened(int descriptor) {
    struct stat info {};
    // A mode of 0644 has bits in common with 0077, so it is masked with 0700 and becomes 0600;
    // 0600 itself is left untouched.
    if (::fstat(descriptor, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::fchmod(descriptor, info.st_mode & userOnly);
    }
}

}  // namespace

void createPrivateFolders(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error)) return;
    const auto parent = folder.parent_path();
    // The root is its own parent, so this test ends the recursion there; a relative path ends it
    // with an empty parent.
    if (parent != folder) createPrivateFolders(parent);
    if (::mkdir(folder.c_str(), userOnly) == 0) return;
    const int failure = errno;
    // Another process may have made the folder since the first test, and a path with a trailing
    // slash was already made as its own parent. Both count as success, but a plain file of that
    // name does not.
    if (failure == EEXIST && fs::is_directory(folder, error)) return;
    throw fs::filesystem_error("cannot create folder", folder, std::error_code(failure, std::generic_category()));
}

void restrictToUser(const fs::path& path) {
    // Named in full: the store locator's own descriptor type shares a unity batch with this file.
    const tolvarine::FileDescriptor descriptor(openQuietly(path, O_RDONLY));
    if (descriptor.isOpen()) restrictOpened(descriptor.get());
}

void makeDatabaseFilesPrivate(const fs::path& database) {
    // Without O_EXCL an existing database is opened as it is; the mode applies only to a file
    // created here.
    const tolvarine::FileDescriptor descriptor(openQuietly(database, O_RDONLY | O_CREAT, S_IRUSR | S_IWUSR));
    if (descriptor.isOpen()) restrictOpened(descriptor.get());
    for (auto suffix : companionSuffixes) restrictToUser(database.string() + std::string(suffix));
}

}  // namespace tolvarine::store_detail
