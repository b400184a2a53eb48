#include "store/LocalStateStoreLocator.hpp"

#include "store/LocalSQLiteStore.hpp"

#include "PrivateStoreFiles.hpp"

#include "foundation/Crypto.hpp"
#include "foundation/Paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tolvarine {

namespace fs = std::filesystem;

namespace {

using store_detail::companionSuffixes;

bool somethingAt(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

// Only a plain file is a store; a link or a device planted in the project tree is never followed.
bool regularFileAt(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error)) && !error;
}

[[noreturn]] void throwFileError(const std::string& what, const std::string& path, int error) {
    throw fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~FileDescriptor() {
        if (m_descriptor >= 0) ::close(m_descriptor);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_descriptor; }
    /// Closes now and reports the result, so a failed final write is not missed.
    int close() {
        const int result = ::close(m_descriptor);
        m_descriptor = -1;
        return result;
    }

private:
    int m_descriptor;
};

// Copies the bytes of a regular file to a path where nothing exists yet. The source is opened without
// following a link and checked again after opening, so a file swapped for a link or a device between
// the check and the copy is refused.
void copyFileBytes(const std::string& from, const std::string& to) {
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (source.get() < 0) throwFileError("cannot open legacy store file", from, errno);
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) throwFileError("cannot read legacy store file", from, errno);
    if (!S_ISREG(info.st_mode)) throwFileError("legacy store file is not a regular file", from, EINVAL);

    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0) throwFileError("cannot create state store file", to, errno);

    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t count = ::read(source.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            throwFileError("cannot read legacy store file", from, errno);
        }
        if (count == 0) break;
        ssize_t written = 0;
        while (written < count) {
            const ssize_t step =
                ::write(target.get(), buffer.data() + written, static_cast<std::size_t>(count - written));
            if (step < 0) {
                if (errno == EINTR) continue;
                throwFileError("cannot write state store file", to, errno);
            }
            written += step;
        }
    }
    if (::fsync(target.get()) != 0) throwFileError("cannot write state store file", to, errno);
    if (target.close() != 0) throwFileError("cannot write state store file", to, errno);
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void removeDurableCopy(const std::string& durable) {
    removeQuietly(durable);
    for (auto suffix : companionSuffixes) removeQuietly(durable + std::string(suffix));
}

}  // namespace

LocalStateStoreLocatorError::LocalStateStoreLocatorError(Kind kind)
    : std::runtime_error(description(kind)), m_kind(kind) {}

std::string LocalStateStoreLocatorError::description(Kind kind) {
    switch (kind) {
        case Kind::applicationSupportUnavailable:
            return "The Tolvarine Application Support directory is unavailable.";
        case Kind::conflictingStores:
            return "Both legacy and durable Tolvarine state stores exist; automatic migration stopped to avoid "
                   "overwriting either store.";
    }
    return {};
}

std::string LocalStateStoreLocator::projectIdentifier(std::string_view projectPath) {
    return sha256Hex(resolvedPath(projectPath));
}

std::optional<std::string> LocalStateStoreLocator::defaultApplicationSupportRoot() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') return std::string(data);
    const auto home = homeDirectory();
    if (home.empty()) return std::nullopt;
    return appendingPathComponent(home, ".local/share");
}

LocalStateStoreMigrationResult LocalStateStoreLocator::prepareDatabase(
    std::string_view projectPath, std::optional<std::string> applicationSupportRoot) const {
    const auto project = resolvedPath(projectPath);
    if (!applicationSupportRoot) applicationSupportRoot = defaultApplicationSupportRoot();
    if (!applicationSupportRoot || applicationSupportRoot->empty()) {
        throw LocalStateStoreLocatorError(LocalStateStoreLocatorError::Kind::applicationSupportUnavailable);
    }

    const auto projectFolder = appendingPathComponent(
        appendingPathComponent(*applicationSupportRoot, "Tolvarine/projects"), sha256Hex(project));
    const auto durable = appendingPathComponent(projectFolder, "tolvarine.sqlite");
    const auto legacy = appendingPathComponent(project, ".build/tolvarine-state/tolvarine.sqlite");

    // The store's folders are the user's alone, also those an older build made readable by everyone.
    store_detail::createPrivateFolders(projectFolder);
    store_detail::restrictToUser(deletingLastPathComponent(projectFolder));
    store_detail::restrictToUser(projectFolder);

    const bool durableExists = somethingAt(durable);
    const bool legacyExists = regularFileAt(legacy);
    if (durableExists && legacyExists) {
        throw LocalStateStoreLocatorError(LocalStateStoreLocatorError::Kind::conflictingStores);
    }
    if (!legacyExists) return {durable, false};

    // Copy, then prove the copy is a usable store (which also brings it to the current schema). Until the
    // legacy main file is gone, any failure removes the copy and leaves the legacy store as it was.
    try {
        copyFileBytes(legacy, durable);
        for (auto suffix : companionSuffixes) {
            const auto companion = legacy + std::string(suffix);
            if (regularFileAt(companion)) copyFileBytes(companion, durable + std::string(suffix));
        }
        LocalSQLiteStore validated(durable);
    } catch (...) {
        removeDurableCopy(durable);
        throw;
    }

    if (::unlink(legacy.c_str()) != 0) {
        const int error = errno;
        removeDurableCopy(durable);
        throwFileError("cannot remove legacy state store", legacy, error);
    }
    // The legacy store is gone with its main file; leftover companions are harmless and do not undo the
    // move.
    for (auto suffix : companionSuffixes) {
        const auto companion = legacy + std::string(suffix);
        if (somethingAt(companion)) removeQuietly(companion);
    }
    return {durable, true};
}

}  // namespace tolvarine
