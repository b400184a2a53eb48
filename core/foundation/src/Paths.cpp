#include "foundation/Paths.hpp"

#include "foundation/FileDescriptor.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvarine {

namespace fs = std::filesystem;

std::string standardizedPath(std::string_view path) {
    std::string absolute(path);
    if (absolute.empty() || absolute.front() != '/') {
        std::error_code error;
        auto current = fs::current_path(error);
        absolute = (error ? std::string("/") : current.string()) + "/" + absolute;
    }
    std::vector<std::string_view> components;
    std::string_view rest(absolute);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (!components.empty()) components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    std::string out;
    for (auto component : components) {
        out.push_back('/');
        out.append(component);
    }
    return out.empty() ? "/" : out;
}

std::string standardizedExistingPath(std::string_view path) {
    auto standardized = standardizedPath(path);
    std::error_code error;
    if (fs::equivalent(fs::path(path), fs::path(standardized), error) && !error) return standardized;
    auto absolute = fs::absolute(fs::path(path), error);
    return error ? std::string(path) : absolute.string();
}

std::string resolvedPath(std::string_view path) {
    const auto standardized = standardizedPath(path);
    std::error_code error;
    auto canonical = fs::weakly_canonical(fs::path(standardized), error);
    if (error) return standardized;
    // weakly_canonical keeps a trailing separator when the tail does not exist; normalise again.
    return standardizedPath(canonical.string());
}

std::string appendingPathComponent(std::string_view folder, std::string_view component) {
    std::string out(folder);
    while (!out.empty() && out.back() == '/' && out.size() > 1) out.pop_back();
    std::string_view tail = component;
    while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
    if (out.empty()) return std::string(tail);
    if (out != "/") out.push_back('/');
    out.append(tail);
    return out;
}

std::optional<std::string_view> pathBelow(std::string_view path, std::string_view folder) {
    const std::size_t prefix = folder == "/" ? 1 : folder.size() + 1;
    if (path.size() <= prefix || !path.starts_with(folder) || path[prefix - 1] != '/') return std::nullopt;
    return path.substr(prefix);
}

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

bool pathExists(const fs::path& path) noexcept {
    std::error_code error;
    return fs::exists(path, error) && !error;
}

bool isDirectory(const fs::path& path) noexcept {
    std::error_code error;
    return fs::is_directory(path, error) && !error;
}

bool isRegularFile(const fs::path& path) noexcept {
    std::error_code error;
    return fs::is_regular_file(path, error) && !error;
}

bool isExecutableFile(const fs::path& path) noexcept {
    // A path with a NUL byte would be cut short by the system call and name another file.
    if (path.empty() || path.native().find('\0') != std::string::npos) return false;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/";
}

namespace {

// A regular file opened for reading, with its status, or the reason it could not be.
struct OpenedFile {
    FileDescriptor descriptor;
    struct stat status {};
    /// The system's error, or 0.
    int error = 0;
    /// Opened, but a folder, device or pipe.
    bool notRegular = false;
};

// Non-blocking, so that opening a pipe or a device cannot hang before the type check.
constexpr int readFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Takes an opened descriptor (or -1 with errno set) and keeps it only when it is a regular file.
OpenedFile regularFile(int descriptor) {
    OpenedFile file;
    if (descriptor < 0) {
        file.error = errno != 0 ? errno : EBADF;
        return file;
    }
    file.descriptor = FileDescriptor(descriptor);
    if (::fstat(descriptor, &file.status) != 0) {
        file.error = errno;
    } else if (!S_ISREG(file.status.st_mode)) {
        file.notRegular = true;
    }
    if (file.error != 0 || file.notRegular) file.descriptor.reset();
    return file;
}

OpenedFile openRegularFile(const fs::path& path) {
    // A path with a NUL byte would be cut short by the system call and name another file.
    if (path.native().find('\0') != std::string::npos) {
        OpenedFile file;
        file.error = EINVAL;
        return file;
    }
    return regularFile(::open(path.c_str(), readFlags));
}

// The components of a relative path without "." and empty ones; nothing for an absolute path, one with
// a NUL byte or "..", or one that names no component.
std::optional<std::vector<std::string>> componentsBeneath(std::string_view relativePath) {
    if (relativePath.find('\0') != std::string_view::npos || relativePath.starts_with('/')) return std::nullopt;
    std::vector<std::string> components;
    std::string_view rest = relativePath;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        if (component == "..") return std::nullopt;
        components.emplace_back(component);
    }
    if (components.empty()) return std::nullopt;
    return components;
}

FileDescriptor openFolder(const fs::path& folder) {
    if (folder.native().find('\0') != std::string::npos) return FileDescriptor();
    return FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// One component at a time, each opened relative to the folder reached so far and refusing a link, so
// that no link swapped in anywhere below the folder is ever followed; ".." and an absolute path are
// refused.
OpenedFile openRegularFileBeneath(const FileDescriptor& folder, std::string_view relativePath) {
    OpenedFile refused;
    refused.error = EINVAL;
    const auto components = componentsBeneath(relativePath);
    if (!components) return refused;
    if (!folder.isOpen()) return regularFile(-1);
    // In one call where the kernel can refuse every link on the way itself; a kernel (or a sandbox) without
    // the call takes the walk below, and so does a path longer than the kernel takes in one call (PATH_MAX),
    // whose components each fit.
    static std::atomic<bool> beneathUnavailable = false;
    if (!beneathUnavailable.load(std::memory_order_relaxed)) {
        std::string joined;
        for (const auto& component : *components) {
            if (!joined.empty()) joined.push_back('/');
            joined += component;
        }
        open_how how{};
        how.flags = readFlags | O_NOFOLLOW;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const auto opened = ::syscall(SYS_openat2, folder.get(), joined.c_str(), &how, sizeof how);
        const int error = opened >= 0 ? 0 : errno;
        if (opened >= 0 || (error != ENOSYS && error != EPERM && error != ENAMETOOLONG)) {
            return regularFile(static_cast<int>(opened));
        }
        if (error != ENAMETOOLONG) beneathUnavailable.store(true, std::memory_order_relaxed);
    }
    FileDescriptor directory;
    int current = folder.get();
    for (std::size_t index = 0; current >= 0 && index + 1 < components->size(); ++index) {
        directory = FileDescriptor(
            ::openat(current, (*components)[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        current = directory.get();
    }
    if (current < 0) return regularFile(-1);
    return regularFile(::openat(current, components->back().c_str(), readFlags | O_NOFOLLOW));
}

OpenedFile openRegularFileBeneath(const fs::path& folder, std::string_view relativePath) {
    OpenedFile refused;
    refused.error = EINVAL;
    if (folder.native().find('\0') != std::string::npos || !componentsBeneath(relativePath)) return refused;
    return openRegularFileBeneath(openFolder(folder), relativePath);
}

// The next bytes of the file into `buffer`: their count, 0 at the end, -1 with errno on failure.
ssize_t readSome(const FileDescriptor& descriptor, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(descriptor.get(), buffer, size);
        if (count >= 0 || errno != EINTR) return count;
    }
}

// The whole of an opened regular file of at most `maxBytes` bytes. With `enough`, read into room from
// 16 KiB growing fourfold, asking `enough` after each read whether to stop there: a read that stops
// early neither fills nor zeroes room for the rest.
std::variant<std::string, FileReadRefusal> readWhole(
    const OpenedFile& file, std::size_t maxBytes,
    const std::function<bool(const struct stat&, std::string_view)>& enough = {}) {
    if (file.error != 0 || file.notRegular || file.status.st_size < 0) return FileReadRefusal::unavailable;
    if (static_cast<std::uintmax_t>(file.status.st_size) > maxBytes) return FileReadRefusal::tooLarge;

    // Read in place, with room for one byte more than measured: a file that grew since is read on, up
    // to one byte past the limit.
    const std::size_t limit = maxBytes < std::numeric_limits<std::size_t>::max() ? maxBytes + 1 : maxBytes;
    const std::size_t measured = std::min(static_cast<std::size_t>(file.status.st_size) + 1, limit);
    std::string contents;
    contents.resize(enough ? std::min<std::size_t>(measured, 16 * 1024) : measured);
    std::size_t filled = 0;
    for (;;) {
        if (filled == contents.size()) {
            if (filled >= limit) break;
            const std::size_t grown = filled < measured && enough ? std::min(filled * 4, measured) : filled * 2;
            contents.resize(std::min(std::max<std::size_t>(grown, 4096), limit));
        }
        const ssize_t count = readSome(file.descriptor, contents.data() + filled, contents.size() - filled);
        if (count < 0) return FileReadRefusal::unavailable;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
        if (enough && filled <= maxBytes && enough(file.status, std::string_view(contents.data(), filled))) break;
    }
    // The file may have grown since it was measured.
    if (filled > maxBytes) return FileReadRefusal::tooLarge;
    contents.resize(filled);
    return contents;
}

}  // namespace

std::optional<std::string> readRegularFile(const fs::path& path, std::size_t maxBytes) {
    auto contents = readWhole(openRegularFile(path), maxBytes);
    if (auto* text = std::get_if<std::string>(&contents)) return std::move(*text);
    return std::nullopt;
}

std::variant<std::string, FileReadRefusal> readRegularFileBeneath(const fs::path& folder, std::string_view relativePath,
                                                                  std::size_t maxBytes, struct stat* status) {
    const auto file = openRegularFileBeneath(folder, relativePath);
    auto contents = readWhole(file, maxBytes);
    if (status != nullptr && std::holds_alternative<std::string>(contents)) *status = file.status;
    return contents;
}

OpenedFolder::OpenedFolder(const fs::path& folder) : m_descriptor(openFolder(folder)) {}

std::variant<std::string, FileReadRefusal> OpenedFolder::readFile(
    std::string_view relativePath, std::size_t maxBytes, struct stat* status,
    const std::function<bool(const struct stat&, std::string_view)>& enough) const {
    const auto file = openRegularFileBeneath(m_descriptor, relativePath);
    auto contents = readWhole(file, maxBytes, enough);
    if (status != nullptr && std::holds_alternative<std::string>(contents)) *status = file.status;
    return contents;
}

void readRegularFileInBlocks(const fs::path& path, std::size_t blockBytes,
                             const std::function<void(std::string_view)>& visit) {
    const auto file = openRegularFile(path);
    if (file.notRegular) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Not a regular file: " + path.string());
    }
    if (file.error != 0) throw std::system_error(file.error, std::generic_category(), "Cannot open " + path.string());
    std::vector<char> buffer(std::max<std::size_t>(blockBytes, 1));
    for (;;) {
        const ssize_t count = readSome(file.descriptor, buffer.data(), buffer.size());
        if (count < 0) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
        if (count == 0) return;
        visit(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
}

}  // namespace tolvarine
