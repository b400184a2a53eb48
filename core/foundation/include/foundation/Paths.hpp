// Path standardisation and symbolic-link resolution; file tests that never throw.
#pragma once

#include "foundation/FileDescriptor.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvarine {

/// Absolute (relative text is taken against the current directory), with "." and ".." components,
/// repeated separators and a trailing separator removed. Purely lexical.
std::string standardizedPath(std::string_view path);

/// standardizedPath of a path that exists, when that names the same file or folder. A symbolic link
/// before a ".." makes the lexical form name another one ("link/.." is the folder above the link's
/// target): the path is then kept as given, made absolute. Meant for a path about to be used, so that
/// the one used is the one that was checked.
std::string standardizedExistingPath(std::string_view path);

/// standardizedPath, then symbolic links resolved as far as the path exists. A path that cannot be
/// resolved (a link loop, an unreadable folder) stays in its standardised form.
std::string resolvedPath(std::string_view path);

/// Joins a relative component onto a folder path with exactly one separator.
std::string appendingPathComponent(std::string_view folder, std::string_view component);

/// The rest of `path` after `folder` and one "/" when the path lies strictly under the folder (every
/// other absolute path lies under "/"); nothing otherwise, for the folder itself too. Both are taken as
/// given, so callers pass standardised paths. A sibling that merely shares the folder's text
/// ("/a/bc" and "/a/b") is not under it.
std::optional<std::string_view> pathBelow(std::string_view path, std::string_view folder);

/// The last path component ("" for the root).
std::string lastPathComponent(std::string_view path);

/// The path without its last component ("/" for a top-level entry).
std::string deletingLastPathComponent(std::string_view path);

/// True when something exists at the path (following links); false on any error.
bool pathExists(const std::filesystem::path& path) noexcept;
bool isDirectory(const std::filesystem::path& path) noexcept;
bool isRegularFile(const std::filesystem::path& path) noexcept;
/// True when the path (links followed) names a regular file the current user may execute; a folder
/// with search permission is not executable here. False on any error.
bool isExecutableFile(const std::filesystem::path& path) noexcept;

/// The user's home folder: $HOME, else the password database entry.
std::string homeDirectory();

/// The whole contents of a regular file (links followed) of at most `maxBytes` bytes. Nothing for a
/// missing or unreadable file, a folder, a device, a pipe, a link loop or a larger file; never blocks
/// on a pipe or device and never throws for a file-system error.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

/// Hands the contents of a regular file (links followed) to `visit` in order, in blocks of at most
/// `blockBytes` bytes, so that a file of any size is read in bounded memory. Throws std::system_error
/// carrying the system's error code when the file cannot be opened or read, and with
/// std::errc::invalid_argument for a folder, a device or a pipe (never blocking on one).
void readRegularFileInBlocks(const std::filesystem::path& path, std::size_t blockBytes,
                             const std::function<void(std::string_view)>& visit);

/// Why a file beneath a folder was not read.
enum class FileReadRefusal {
    /// Missing, unreadable, not a regular file, or reached only through a symbolic link or "..".
    unavailable,
    /// A regular file larger than the limit.
    tooLarge,
};

/// The whole contents of the regular file at `relativePath` beneath `folder`, of at most `maxBytes`
/// bytes. The folder itself may be reached through symbolic links; below it no symbolic link is
/// followed and no ".." taken, so a file replaced by a link, or a path that climbs out, is refused as
/// unavailable, and nothing outside the folder is ever opened. Never blocks on a pipe or device and
/// never throws for a file-system error. With `status`, a file read is described there as it was opened.
std::variant<std::string, FileReadRefusal> readRegularFileBeneath(const std::filesystem::path& folder,
                                                                  std::string_view relativePath, std::size_t maxBytes,
                                                                  struct stat* status = nullptr);

/// A folder opened once for reading many files beneath it: its own path (links to it followed) is
/// resolved when it is opened, not again for each file.
class OpenedFolder {
public:
    explicit OpenedFolder(const std::filesystem::path& folder);

    bool isOpen() const { return m_descriptor.isOpen(); }

    /// As `readRegularFileBeneath` of the folder's path. With `enough`, the file is read in blocks and
    /// `enough(status, bytesSoFar)` is asked after each: once it answers true the rest of the file is
    /// left unread and the bytes so far are the contents.
    std::variant<std::string, FileReadRefusal> readFile(
        std::string_view relativePath, std::size_t maxBytes, struct stat* status = nullptr,
        const std::function<bool(const struct stat&, std::string_view)>& enough = {}) const;

private:
    FileDescriptor m_descriptor;
};

}  // namespace tolvarine
