#include "ScratchGitRepository.hpp"

#include "foundation/ProcessRunner.hpp"

#include <stdexcept>

namespace tolvarine::test {

ScratchGitRepository::ScratchGitRepository() : ScratchGitRepository(".") {}

ScratchGitRepository::ScratchGitRepository(std::string_view relativePath)
    : m_relativePath(relativePath), m_path((m_directory.path() / m_relativePath).lexically_normal()) {
    if (m_path.filename().empty()) m_path = m_path.parent_path();
    std::filesystem::create_directories(m_path);
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Scratch Tester"});
    git({"config", "user.email", "scratch@example.invalid"});
    git({"config", "commit.gpgsign", "false"});
}

std::string gitOutput(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"git", "-C", folder.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessRunOptions options;
    options.timeoutSeconds = 60;
    options.outputLimit = 1024 * 1024;
    const auto result = ProcessRunner().run("/usr/bin/env", command, std::nullopt, options);
    if (!result.succeeded()) throw std::runtime_error("git failed: " + result.stderr);
    return result.stdout;
}

std::string ScratchGitRepository::git(const std::vector<std::string>& arguments) const {
    return gitOutput(m_path, arguments);
}

void ScratchGitRepository::commitAll(std::string_view message) const {
    git({"add", "-A"});
    git({"commit", "-q", "--no-verify", "-m", std::string(message)});
}

}  // namespace tolvarine::test
