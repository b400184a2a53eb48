#include "foundation/Paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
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

struct DescriptorCloser {
    int descriptor;
    ~DescriptorCloser() {
        if (descriptor >= 0) ::close(descriptor);
    }
};

// The rest of an open descriptor when it is a regular file of at most `maxBytes` bytes.
std::variant<std::string, FileReadRefusal> readOpenRegularFile(int descriptor, std::size_t maxBytes) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return FileReadRefusal::unavailable;
    if (status.st_size < 0) return FileReadRefusal::unavailable;
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) return FileReadRefusal::tooLarge;

    std::string contents;
    contents.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return FileReadRefusal::unavailable;
        }
        if (count == 0) break;
        // The file may have grown since it was measured.
        if (contents.size() + static_cast<std::size_t>(count) > maxBytes) return FileReadRefusal::tooLarge;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    return contents;
}

// Non-blocking, so that opening a pipe or a device cannot hang before the type check.
constexpr int fileOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

std::optional<std::string> readRegularFile(const fs::path& path, std::size_t maxBytes) {
    // A path with a NUL byte would be cut short by the system call and name another file.
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    const DescriptorCloser file{::open(path.c_str(), fileOpenFlags)};
    if (file.descriptor < 0) return std::nullopt;
    auto contents = readOpenRegularFile(file.descriptor, maxBytes);
    if (auto* text = std::get_if<std::string>(&contents)) return std::move(*text);
    return std::nullopt;
}

std::variant<std::string, FileReadRefusal> readRegularFileBeneath(const fs::path& folder, std::string_view relativePath,
                                                                  std::size_t maxBytes) {
    if (folder.native().find('\0') != std::string::npos || relativePath.find('\0') != std::string_view::npos ||
        relativePath.starts_with('/')) {
        return FileReadRefusal::unavailable;
    }
    DescriptorCloser directory{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (directory.descriptor < 0) return FileReadRefusal::unavailable;

    // One component at a time, each opened relative to the folder reached so far and refusing a
    // link, so that no link swapped in anywhere below the folder is ever followed.
    std::vector<std::string> components;
    std::string_view rest = relativePath;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        if (component == "..") return FileReadRefusal::unavailable;
        components.emplace_back(component);
    }
    if (components.empty()) return FileReadRefusal::unavailable;
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        const int next =
            ::openat(directory.descriptor, components[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return FileReadRefusal::unavailable;
        ::close(directory.descriptor);
        directory.descriptor = next;
    }
    const DescriptorCloser file{::openat(directory.descriptor, components.back().c_str(), fileOpenFlags | O_NOFOLLOW)};
    if (file.descriptor < 0) return FileReadRefusal::unavailable;
    return readOpenRegularFile(file.descriptor, maxBytes);
}

}  // namespace tolvarine
