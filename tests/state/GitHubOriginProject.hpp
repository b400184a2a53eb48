// A project repository whose origin is the GitHub address "git@github.com:octo/widgets.git", whose pushes
// land in a local bare repository: git's ssh transport runs the fake ssh, which serves the bare repository
// as that address. With the git steps a pull-request test takes in the project.
#pragma once

#include "ScratchGitRepository.hpp"

#include "foundation/Text.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "TestPaths.hpp"

namespace tolvarine::test {

class GitHubOriginProject {
public:
    /// Gives `folder` (a repository on "main") its origin, served from `hosts`, pushes "main" and checks
    /// out a new branch "feature".
    void attach(const std::string& folder, const std::filesystem::path& hosts) {
        project = folder;
        bare = hosts / "github.com/octo/widgets.git";
        git({"init", "-q", "--bare", "-b", "main", bare.string()});
        git({"remote", "add", "origin", "git@github.com:octo/widgets.git"});
        // git runs the ssh command through the shell; "simple" passes it only the host and the command.
        git({"config", "core.sshCommand",
             "FAKE_SSH_ROOT='" + hosts.string() + "' '" + test::supportDirectory() + "/fake-ssh'"});
        git({"config", "ssh.variant", "simple"});
        git({"push", "-q", "origin", "main"});
        git({"checkout", "-q", "-b", "feature"});
    }

    /// Takes `folder`, a copy of a project that attach() gave the origin `templateHosts`, with its origin
    /// copied to `hosts`: the ssh command is made to name `hosts`.
    void adoptCopy(const std::string& folder, const std::filesystem::path& hosts,
                   const std::filesystem::path& templateHosts) {
        project = folder;
        bare = hosts / "github.com/octo/widgets.git";
        replaceInFile(std::filesystem::path(project) / ".git" / "config", templateHosts.string(), hosts.string());
    }

    std::string git(const std::vector<std::string>& arguments) const { return gitOutput(project, arguments); }
    void commitAll(const std::string& message) const {
        git({"add", "-A"});
        git({"-c", "user.name=Hub Tester", "-c", "user.email=hub@example.invalid", "-c", "commit.gpgsign=false",
             "commit", "-q", "--no-verify", "-m", message});
    }
    std::string head() const { return trimmed(git({"rev-parse", "HEAD"})); }
    /// The commit the bare repository holds for the branch, "" when none.
    std::string remoteHead(const std::string& branch) const {
        try {
            return trimmed(git({"--git-dir", bare.string(), "rev-parse", "--verify", "-q", branch}));
        } catch (const std::exception&) {
            return "";
        }
    }
    void write(const std::string& relative, const std::string& contents) const {
        const auto path = std::filesystem::path(project) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    }

    std::string project;
    std::filesystem::path bare;
};

}  // namespace tolvarine::test
