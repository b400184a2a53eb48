// A git repository in a temporary folder, made with the real git program, for tests of code that reads
// git state.
#pragma once

#include "TemporaryDirectory.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine::test {

/// Runs git with these arguments in `folder` (a repository or one of its worktrees); returns its standard
/// output and throws with its standard error when it fails.
std::string gitOutput(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

class ScratchGitRepository {
public:
    /// An empty repository on the branch "main", with its own committer identity and no signing, so the
    /// machine's git configuration cannot make its commits fail.
    ScratchGitRepository();
    /// The same in a folder at `relativePath` inside the temporary folder (for instance below a folder
    /// with a telling name).
    explicit ScratchGitRepository(std::string_view relativePath);

    const std::filesystem::path& path() const { return m_path; }
    std::string string() const { return m_path.string(); }

    std::filesystem::path write(std::string_view relativePath, std::string_view contents) const {
        return m_directory.write((m_relativePath / relativePath).string(), contents);
    }

    /// Runs git with these arguments in the repository; returns its standard output and throws with its
    /// standard error when it fails.
    std::string git(const std::vector<std::string>& arguments) const;

    /// Stages everything and commits it.
    void commitAll(std::string_view message) const;

private:
    TemporaryDirectory m_directory;
    std::filesystem::path m_relativePath;
    std::filesystem::path m_path;
};

}  // namespace tolvarine::test
