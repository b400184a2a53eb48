// A git repository in a temporary folder, made with the real git program, for tests of code that reads
// git state.
#pragma once

#include "TemporaryDirectory.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine::test {

/// Runs git with these arguments in `folder` (a repository or one of its worktrees); returns its standard
/// output and throws with its standard error when it fails.
std::string gitOutput(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

/// Copies into `target` (made if missing) the folder that `build` filled once in this process under the name
/// `key`: for a start that many tests share, such as a repository a dozen git commands make, each test gets
/// fresh files of its own at the cost of a copy. `build` is given an empty folder and must not depend on the
/// test that asks first; paths of the template's folder in the files are the caller's to change.
/// Returns the template's folder.
std::filesystem::path copyOfTemplate(const std::string& key, const std::filesystem::path& target,
                                     const std::function<void(const std::filesystem::path&)>& build);

/// Writes `to` in place of every `from` in the file (a template's folder named in a copy's git configuration).
void replaceInFile(const std::filesystem::path& file, const std::string& from, const std::string& to);

class ScratchGitRepository {
public:
    /// An empty repository on the branch "main", with its own committer identity and no signing, so the
    /// machine's git configuration cannot make its commits fail.
    ScratchGitRepository();
    /// The same in a folder at `relativePath` inside the temporary folder (for instance below a folder
    /// with a telling name).
    explicit ScratchGitRepository(std::string_view relativePath);

    struct CopyOf {
        std::filesystem::path folder;
    };
    /// A copy of the work tree and repository at `source.folder` (a template of copyOfTemplate).
    explicit ScratchGitRepository(const CopyOf& source);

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
