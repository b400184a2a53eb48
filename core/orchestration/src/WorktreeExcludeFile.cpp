/*
 * Builds one exclude pattern from the project's place in the repository, finds the git folder that
 * all worktrees share, and appends the pattern there if it is not yet listed. Failures come back
 * as text, and an empty optional means the line is in place, whether found or just written.
 * Everything is resolved and read first, so a failure up to that point leaves the disk untouched.
 */
#include "WorktreeExcludeFile.hpp"
#include "WorktreeGit.hpp"

#include "orchestration/WorktreeManager.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tolvarine::orchestration_detail {

namespace {

constexpr std::size_t gitPointerFileLimit = 64 * 1024;
constexpr std::size_t excludeFileLimit = 4 * 1024 * 1024;

std::string escapedForPattern(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\' || c == '!' || c == '#' || c == ' ') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

/// A path from a git pointer file, taken against the folder that holds the file when relative.
std::string pointedPath(std::string_view text, std::string_view base) {
    auto value = trimmed(text);
    return value.starts_with('/') ? standardizedPath(value) : standardizedPath(appendingPathComponent(base, value));
}

// Sets problem only when it returns nothing. A .git folder is taken directly; otherwise .git must
// be a pointer file.
std::optional<std::string> commonGitDirectory(const std::string& topLevel, std::string& problem) {
    const auto dotGit = appendingPathComponent(topLevel, ".git");
    std::string gitDirectory;
    if (isDirectory(dotGit)) {
        gitDirectory = dotGit;
    } else if (const auto pointer = readRegularFile(dotGit, gitPointerFileLimit)) {
        const auto line = firstLine(*pointer);
        if (!line.starts_with("gitdir:")) {
            problem = dotGit + " does not name the repository's folder";
            return std::nullopt;
        }
        // Seven is the length of "gitdir:"; the blank that follows it is trimmed in pointedPath.
        gitDirectory = pointedPath(line.substr(7), topLevel);
    } else {
        problem = "no repository folder at " + dotGit;
        return std::nullopt;
    }
    const auto commonFile = appendingPathComponent(gitDirectory, "commondir");
    // In a linked worktree this file leads back to the shared folder: "../.." read in
    // /r/.git/worktrees/a gives /r/.git. An ordinary repository has no such file, and its own
    // folder is the answer.
    if (const auto common = readRegularFile(commonFile, gitPointerFileLimit)) {
        return pointedPath(firstLine(*common), gitDirectory);
    }
    return gitDirectory;
}

}  // namespace

std::optional<std::string> excludeManagedFolder(std::string_view projectRoot, std::string_view topLevel) {
    // Both paths are resolved the same way, since they are then compared as text.
    const auto top = resolvedPath(topLevel);
    const auto root = resolvedPath(projectRoot);
    std::string prefix = "/";
    // With top /r and root /r/apps/web the prefix is "/apps/web/"; when both are the same it stays
    // "/". The leading slash ties the pattern to the top level.
    if (root != top) {
        const auto below = pathBelow(root, top);
        if (!below) return "the project folder " + root + " is not inside the repository's top level " + top;
        prefix += escapedForPattern(*below) + "/";
    }
    // The closing slash limits the pattern to folders.
    const auto pattern = prefix + escapedForPattern(WorktreeManager::managedFolder) + "/";

    std::string problem;
    const auto common = commonGitDirectory(top, problem);
    if (!common) return problem;
    const auto infoFolder = appendingPathComponent(*common, "info");
    const auto excludeFile = appendingPathComponent(infoFolder, "exclude");

    std::string existing;
    if (pathExists(excludeFile)) {
        auto contents = readRegularFile(excludeFile, excludeFileLimit);
        if (!contents) return excludeFile + " is not a readable regular file";
        existing = std::move(*contents);
        for (const auto line : nonEmptyLinePieces(existing)) {
            if (trimmed(line) == pattern) return std::nullopt;
        }
    }
    std::error_code error;
    std::filesystem::create_directories(infoFolder, error);
    if (error) return "cannot create " + infoFolder + ": " + error.message();
    std::ofstream out(excludeFile, std::ios::app | std::ios::binary);
    if (!out) return "cannot open " + excludeFile + ": " + std::strerror(errno);
    // Without this break, a last line such as "*.log" would run into the comment written below and
    // stop working as a pattern.
    if (!existing.empty() && existing.back() != '\n') out << '\n';
    out << "# Worktrees managed by Tolvarine\n" << pattern << '\n';
    // Writes are buffered, so a full disk may show only after the flush; the check must follow it.
    out.flush();
    if (!out) return "cannot write " + excludeFile;
    return std::nullopt;
}

}  // namespace tolvarine::orchestration_detail
