/*
 * Finds the exclude file git uses for a working tree and adds a pattern to it at most once. path
 * follows .git, be it a folder or a pointer file, and then commondir, so linked working trees
 * share one exclude file. addExcludePattern opens that file, locks it, compares its lines with the
 * pattern and appends only when none is equal. anchoredFolderPattern prepares a pattern that names
 * a single folder. File problems are thrown as std::system_error, unusable patterns and comments
 * as std::invalid_argument.
 */
#include "foundation/GitExcludeFile.hpp"

#include "foundation/FileDescriptor.hpp"
#include "foundation/Paths.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace tolvarine {

namespace {

// Git reads at most a megabyte of a gitdir file; the exclude file is the user's and may be longer.
constexpr std::size_t pointerFileLimit = 64 * 1024;
constexpr std::size_t excludeFileLimit = 4 * 1024 * 1024;

[[noreturn]] void throwFileError(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

/// The text of a pointer file without the line breaks git strips from its end.
std::string_view withoutLineBreaks(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

/// A path from a pointer file, joined to `base` when relative. Not standardised: git lets the system
/// resolve "..", which after a symbolic link leads elsewhere than the lexical form.
std::string pathInPointerFile(std::string_view value, std::string_view base) {
    return value.starts_with('/') ? std::string(value) : appendingPathComponent(base, value);
}

bool isOneLine(std::string_view text) {
    // The length 3 is needed because a plain literal would end at its NUL byte, and that byte must
    // be searched for too.
    return text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

/// The line as git compares it: without a carriage return and the spaces at its end.
std::string_view asGitComparesIt(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (line.ends_with(' ') && !line.ends_with("\\ ")) line.remove_suffix(1);
    return line;
}

// write may accept fewer bytes than it was given, so the loop drops the part that was written and
// continues with the rest. An interrupted call is repeated.
void appendToExcludeFile(int descriptor, std::string_view bytes, const std::string& file) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throwFileError(errno, "Cannot write " + file);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

/// The whole file behind an opened descriptor, read from its start.
std::string readExcludeFile(int descriptor, const std::string& file) {
    // The open descriptor is measured, not the path, so the file checked is the very file that is
    // read.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) throwFileError(errno, "Cannot read " + file);
    if (!S_ISREG(status.st_mode)) throwFileError(EINVAL, file + " is not a regular file");
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > excludeFileLimit) {
        throwFileError(EFBIG, "Cannot read " + file);
    }
    std::string contents;
    char buffer[65536];
    // pread takes its own offset, so reading starts at byte 0 wherever the descriptor stands. The
    // end is where a read returns 0, not the size measured above.
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(descriptor, buffer, sizeof buffer, offset);
        if (count < 0) {
            if (errno == EINTR) continue;
            throwFileError(errno, "Cannot read " + file);
        }
        if (count == 0) return contents;
        // The file may have grown since it was measured.
        if (contents.size() + static_cast<std::size_t>(count) > excludeFileLimit)
            throwFileError(EFBIG, "Cannot read " + file);
        contents.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
}

}  // namespace

// Works in two steps: .git gives the git folder, and a commondir file inside it, if there is one,
// gives the common folder that holds info/exclude. For example, /w/.git with "gitdir:
// /r/.git/worktrees/w" and a commondir of "../.." lead to /r/.git/worktrees/w/../../info/exclude.
std::string GitExcludeFile::path(std::string_view workingTree) {
    const auto dotGit = appendingPathComponent(workingTree, ".git");
    if (dotGit.find('\0') != std::string::npos) throwFileError(EINVAL, "Cannot find the repository of " + dotGit);
    std::string gitFolder;
    if (isDirectory(dotGit)) {
        gitFolder = dotGit;
    } else if (const auto pointer = readRegularFile(dotGit, pointerFileLimit)) {
        const auto line = withoutLineBreaks(*pointer);
        constexpr std::string_view prefix = "gitdir: ";
        // A bare prefix names no folder, and a line break or NUL byte inside the text would
        // otherwise be carried into the path.
        if (!line.starts_with(prefix) || line.size() == prefix.size() || !isOneLine(line)) {
            throwFileError(EINVAL, dotGit + " does not name the repository's folder");
        }
        gitFolder = pathInPointerFile(line.substr(prefix.size()), workingTree);
    } else {
        // The error code lets a caller tell a folder without any .git (ENOENT) from one whose .git
        // exists but cannot be used (EINVAL).
        throwFileError(pathExists(dotGit) ? EINVAL : ENOENT, "No repository folder at " + dotGit);
    }
    // Without a commondir file the git folder is itself the common folder, as in an ordinary
    // clone.
    auto common = gitFolder;
    const auto commonFile = appendingPathComponent(gitFolder, "commondir");
    if (const auto pointer = readRegularFile(commonFile, pointerFileLimit)) {
        const auto value = withoutLineBreaks(*pointer);
        if (value.empty() || !isOneLine(value)) throwFileError(EINVAL, commonFile + " does not name a folder");
        common = pathInPointerFile(value, gitFolder);
    }
    return appendingPathComponent(appendingPathComponent(common, "info"), "exclude");
}

// The leading slash ties the pattern to the top of the working tree, and the trailing one limits
// it to folders. Slashes given by the caller are stripped first, so "build/" and "/build" both
// become "/build/".
std::string GitExcludeFile::anchoredFolderPattern(std::string_view relativeFolder) {
    while (relativeFolder.starts_with('/')) relativeFolder.remove_prefix(1);
    while (relativeFolder.ends_with('/')) relativeFolder.remove_suffix(1);
    // A path made of slashes alone is empty by now. It would name the whole working tree, so it is
    // refused.
    if (relativeFolder.empty() || !isOneLine(relativeFolder)) {
        throw std::invalid_argument("A folder of a repository cannot be written as an exclude pattern: " +
                                    std::string(relativeFolder));
    }
    std::string pattern = "/";
    for (const char c : relativeFolder) {
        // A backslash makes git take these characters literally. Without it, a folder named "a*"
        // would also exclude "abc".
        if (c == '*' || c == '?' || c == '[' || c == '\\' || c == '!' || c == '#' || c == ' ') pattern.push_back('\\');
        pattern.push_back(c);
    }
    pattern.push_back('/');
    return pattern;
}

// Returns true when the pattern was appended and false when an equal line was already there. The
// arguments are checked before any file or folder is opened or created.
bool GitExcludeFile::addExcludePattern(std::string_view workingTree, std::string_view pattern,
                                       std::string_view comment) {
    // Git ignores blank lines and reads a line that starts with "#" as a comment, so neither would
    // exclude anything.
    if (asGitComparesIt(pattern).empty() || !isOneLine(pattern) || pattern.starts_with('#')) {
        throw std::invalid_argument("Not a single exclude pattern: " + std::string(pattern));
    }
    if (!isOneLine(comment)) throw std::invalid_argument("An exclude comment must be one line.");

    const auto file = path(workingTree);
    const auto infoFolder = deletingLastPathComponent(file);
    const auto commonFolder = deletingLastPathComponent(infoFolder);
    // The common folder may be reached through links, as git reaches it; below it nothing is.
    const FileDescriptor common(::open(commonFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!common.isOpen()) throwFileError(errno, "Cannot open the repository folder " + commonFolder);
    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor info(::openat(common.get(), "info", folderFlags));
    if (!info.isOpen() && errno == ENOENT) {
        // EEXIST means that another process created the folder after the first open, which serves
        // just as well. The second open then decides whether it can be used.
        if (::mkdirat(common.get(), "info", 0777) != 0 && errno != EEXIST)
            throwFileError(errno, "Cannot create " + infoFolder);
        info = FileDescriptor(::openat(common.get(), "info", folderFlags));
    }
    if (!info.isOpen()) throwFileError(errno, "Cannot open " + infoFolder);
    // Non-blocking, so that a pipe put in the file's place cannot hang the open before the type check.
    const FileDescriptor exclude(::openat(
        info.get(), "exclude", O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!exclude.isOpen()) throwFileError(errno, "Cannot open " + file);
    // The lock is held over both the read and the append. Otherwise two processes running this
    // code could both miss the pattern and both add it.
    while (::flock(exclude.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throwFileError(errno, "Cannot lock " + file);
    }

    const auto existing = readExcludeFile(exclude.get(), file);
    const auto wanted = asGitComparesIt(pattern);
    for (std::size_t start = 0; start < existing.size();) {
        const auto end = existing.find('\n', start);
        // When no line break follows, npos is passed as the length and takes the rest of the text,
        // so an unfinished last line is compared too.
        const auto line = std::string_view(existing).substr(start, end == std::string::npos ? end : end - start);
        if (asGitComparesIt(line) == wanted) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string added;
    // An unfinished last line is ended first. Otherwise "foo" followed by "/build/" would become
    // the single pattern "foo/build/", and both would be lost.
    if (!existing.empty() && existing.back() != '\n') added.push_back('\n');
    if (!comment.empty()) added.append("# ").append(comment).push_back('\n');
    added.append(pattern).push_back('\n');
    appendToExcludeFile(exclude.get(), added, file);
    return true;
}

}  // namespace tolvarine
