#include "ScratchGitRepository.hpp"

#include "foundation/ProcessRunner.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tolvarine::test {

namespace fs = std::filesystem;

fs::path copyOfTemplate(const std::string& key, const fs::path& target,
                        const std::function<void(const fs::path&)>& build) {
    // Kept until the process ends, when their folders are removed.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<TemporaryDirectory>> templates;
    fs::path folder;
    {
        const std::lock_guard lock(mutex);
        auto& made = templates[key];
        if (made == nullptr) {
            auto fresh = std::make_unique<TemporaryDirectory>();
            build(fresh->path());
            made = std::move(fresh);
        }
        folder = made->path();
    }
    fs::create_directories(target);
    fs::copy(folder, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return folder;
}

void replaceInFile(const fs::path& file, const std::string& from, const std::string& to) {
    std::string text = readFile(file);
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

ScratchGitRepository::ScratchGitRepository() : ScratchGitRepository(".") {}

ScratchGitRepository::ScratchGitRepository(std::string_view relativePath)
    : m_relativePath(relativePath), m_path((m_directory.path() / m_relativePath).lexically_normal()) {
    if (m_path.filename().empty()) m_path = m_path.parent_path();
    // What git init makes, copied from one made once: many tests make several repositories, and a git process
    // costs more than the copy.
    copyOfTemplate("empty repository", m_path, [](const fs::path& folder) {
        gitOutput(folder, {"init", "-q", "-b", "main"});
        // Written as `git config` would write them. No maintenance after each commit, which would start one
        // more git process for every commit a test makes.
        std::ofstream(folder / ".git" / "config", std::ios::app) << "[user]\n"
                                                                 << "\tname = Scratch Tester\n"
                                                                 << "\temail = scratch@example.invalid\n"
                                                                 << "[commit]\n"
                                                                 << "\tgpgsign = false\n"
                                                                 << "[maintenance]\n"
                                                                 << "\tauto = false\n";
    });
}

ScratchGitRepository::ScratchGitRepository(const CopyOf& source) : m_relativePath("."), m_path(m_directory.path()) {
    fs::copy(source.folder, m_path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

namespace {

/// The git that /usr/bin/env would start (the first on PATH, which a test may have changed), looked up
/// here so that each call starts one process, not two.
std::string gitProgram() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const auto end = rest.find(':');
        const std::string folder(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (folder.empty()) continue;
        const std::string candidate = folder + "/git";
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
    }
    return "git";
}

}  // namespace

std::string gitOutput(const std::filesystem::path& folder, const std::vector<std::string>& arguments) {
    std::string program = gitProgram();
    std::vector<std::string> command{"-C", folder.string()};
    if (program == "git") {
        program = "/usr/bin/env";
        command.insert(command.begin(), "git");
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessRunOptions options;
    options.timeoutSeconds = 60;
    options.outputLimit = 1024 * 1024;
    const auto result = ProcessRunner().run(program, command, std::nullopt, options);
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
