#include "evidence/GitRepositoryProblem.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

namespace tolvarine {

namespace {

constexpr std::string_view safeDirectory = "safe.directory ";

// The folder and those above it, as the folder's text names them (a link is not followed out).
template <typename Visit>
bool anyFolderUp(const std::filesystem::path& folder, Visit visit) {
    std::filesystem::path current = standardizedPath(folder.string());
    for (;;) {
        if (visit(current)) return true;
        if (!current.has_relative_path()) return false;
        current = current.parent_path();
    }
}

bool holdsWorkTree(const std::filesystem::path& folder) {
    // A linked worktree or submodule has a ".git" file; an empty ".git" folder is no repository.
    const auto dotGit = folder / ".git";
    return isRegularFile(dotGit) || isRegularFile(dotGit / "HEAD");
}

bool isRepositoryFolder(const std::filesystem::path& folder) {
    return isRegularFile(folder / "HEAD") && isDirectory(folder / "objects") && isDirectory(folder / "refs");
}

}  // namespace

GitRepositoryProblem GitRepositoryProblem::of(const ProcessResult& failed, const std::filesystem::path& folder) {
    // git prints the command that marks the repository safe untranslated, after a sentence that may be.
    const auto& message = failed.stderr;
    if (const auto at = message.rfind(safeDirectory); at != std::string::npos) {
        const auto rest = std::string_view(message).substr(at + safeDirectory.size());
        auto named = trimmed(rest.substr(0, rest.find('\n')));
        if (named.empty()) named = folder.string();
        return {Kind::notTrusted, std::string(notTrustedPrefix) + named};
    }
    if (failed.timedOut || anyFolderUp(folder, holdsWorkTree)) return unreadable();
    if (bareRepositoryAround(folder)) return {Kind::bareRepository, std::string(bareRepositoryMessage)};
    return {Kind::notRepository, std::string(notRepositoryMessage)};
}

GitRepositoryProblem GitRepositoryProblem::noCommits() {
    return {Kind::noCommits, std::string(noCommitsMessage)};
}

GitRepositoryProblem GitRepositoryProblem::unreadable() {
    return {Kind::unreadable, std::string(unreadableMessage)};
}

std::optional<std::filesystem::path> GitRepositoryProblem::bareRepositoryAround(const std::filesystem::path& folder) {
    if (anyFolderUp(folder, holdsWorkTree)) return std::nullopt;
    std::optional<std::filesystem::path> found;
    anyFolderUp(folder, [&](const std::filesystem::path& current) {
        if (!isRepositoryFolder(current)) return false;
        found = current;
        return true;
    });
    return found;
}

}  // namespace tolvarine
