// A project whose origin is a GitHub address whose pushes land in a local bare repository (git's ssh
// transport runs the fake ssh, which serves the bare repository as that address), and the fake gh with
// the behaviours a test asks for.
#pragma once

#include "FixedClock.hpp"
#include "RecordingProcessRunner.hpp"
#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/Text.hpp"
#include "review/GitHubPullRequestAdapter.hpp"
#include "review/GitHubPullRequestError.hpp"
#include "review/RemoteActionApproval.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "TestPaths.hpp"

namespace tolvarine::test {

inline constexpr std::string_view origin = "git@github.com:octo/widgets.git";

/// The time the adapters of the tests stamp their records with: whole seconds, as the stored form keeps.
inline const Date gitHubTestTime = std::chrono::sys_days{std::chrono::year{2026} / 4 / 2} + std::chrono::hours{12};

struct GitHubProject {
    TemporaryDirectory folder;
    /// What the fake ssh serves as "git@github.com:<path>": the folder's "github.com/<path>".
    std::filesystem::path hosts = folder.path() / "hosts";
    std::filesystem::path bare = hosts / "github.com/octo/widgets.git";
    ScratchGitRepository repository;

    /// "main" with one commit on the remote, and the branch "feature" one commit ahead of it: a copy of the
    /// one the git commands below made once in this process, with its own paths.
    GitHubProject() : repository(ScratchGitRepository::CopyOf{made().repository.path()}) {
        std::filesystem::copy(made().hosts, hosts, std::filesystem::copy_options::recursive);
        // The fake ssh's folder, which the ssh command names, is this project's own.
        replaceInFile(repository.path() / ".git" / "config", made().hosts.string(), hosts.string());
    }

    std::string head() const { return trimmed(repository.git({"rev-parse", "HEAD"})); }
    /// The commit the bare repository `at` (the origin's by default) holds for the branch, or "" when it
    /// has none.
    std::string remoteHead(const std::string& branch, const std::filesystem::path& at = {}) const {
        try {
            return trimmed(repository.git(
                {"--git-dir", (at.empty() ? bare : at).string(), "rev-parse", "--verify", "-q", branch}));
        } catch (const std::exception&) {
            return "";
        }
    }

private:
    struct Build {};
    explicit GitHubProject(Build) {
        repository.git({"init", "-q", "--bare", "-b", "main", bare.string()});
        repository.write("src/app.py", "print('hello')\n");
        repository.write(".gitignore", "*.log\n");
        repository.commitAll("Initial commit");
        repository.git({"remote", "add", "origin", std::string(origin)});
        // git runs the ssh command through the shell; "simple" passes it only the host and the command.
        repository.git({"config", "core.sshCommand",
                        "FAKE_SSH_ROOT='" + hosts.string() + "' '" + test::supportDirectory() + "/fake-ssh'"});
        repository.git({"config", "ssh.variant", "simple"});
        repository.git({"push", "-q", "origin", "main"});
        repository.git({"checkout", "-q", "-b", "feature"});
        repository.write("src/app.py", "print('hello, upload')\n");
        repository.commitAll("Retry the upload");
    }
    /// Made once, when the first test asks; the tests' projects are copies of it.
    static const GitHubProject& made() {
        static const GitHubProject once{Build{}};
        return once;
    }
};

/// The proof that an approval of `intent` was consumed, made the one way there is.
inline ConsumedRemoteActionApproval consumedApproval(const RemoteActionIntent& intent) {
    auto approval = RemoteActionApproval::make(Uuid::random(), intent, gitHubTestTime);
    return approval.consume(intent, gitHubTestTime);
}

/// The fake gh behind a wrapper that gives it `behaviour`, a state folder and a log of its calls.
struct FakeGitHubCLI {
    TemporaryDirectory folder;
    std::filesystem::path state = folder.path() / "state";
    std::filesystem::path log = folder.path() / "calls.log";
    std::filesystem::path program;

    explicit FakeGitHubCLI(const std::string& behaviour = "") {
        std::filesystem::create_directories(state);
        program = folder.writeExecutable("gh", "#!/bin/sh\nFAKE_GH_BEHAVIOUR='" + behaviour + "' FAKE_GH_STATE='" +
                                                   state.string() + "' FAKE_GH_LOG='" + log.string() + "' exec '" +
                                                   test::supportDirectory() + "/fake-gh' \"$@\"\n");
    }

    /// Each call's arguments joined by spaces, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    /// What the n-th call (from 1) read on its standard input.
    std::string input(int call) const { return readFile(state / ("stdin-" + std::to_string(call))); }
};

inline GitHubPullRequestAdapter adapterFor(const FakeGitHubCLI& gh,
                                           std::shared_ptr<ProcessRunning> runner = std::make_shared<ProcessRunner>()) {
    return GitHubPullRequestAdapter(std::move(runner), "/usr/bin/git", gh.program.string(),
                                    std::make_shared<FixedClock>(gitHubTestTime));
}

/// The error the call throws; a failure of the test when it throws none.
template <typename Call>
GitHubPullRequestError thrownError(Call call) {
    try {
        call();
    } catch (const GitHubPullRequestError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return GitHubPullRequestError::commandFailed("no error");
}

}  // namespace tolvarine::test
