// A project whose origin is a GitHub address but whose pushes really go to a local bare repository, and
// the fake gh with the behaviours a test asks for.
#pragma once

#include "FixedClock.hpp"
#include "RecordingProcessRunner.hpp"
#include "ScratchGitRepository.hpp"
#include "TemporaryDirectory.hpp"
#include "foundation/Text.hpp"
#include "review/GitHubPullRequestAdapter.hpp"
#include "review/GitHubPullRequestError.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvarine::test {

inline constexpr std::string_view origin = "https://github.com/octo/widgets.git";

struct GitHubProject {
    TemporaryDirectory folder;
    std::filesystem::path bare = folder.path() / "remote.git";
    ScratchGitRepository repository;

    /// "main" with one commit on the remote, and the branch "feature" one commit ahead of it.
    GitHubProject() {
        repository.git({"init", "-q", "--bare", "-b", "main", bare.string()});
        repository.write("src/app.py", "print('hello')\n");
        repository.write(".gitignore", "*.log\n");
        repository.commitAll("Initial commit");
        repository.git({"remote", "add", "origin", std::string(origin)});
        // Fetches name GitHub; pushes go to the bare repository.
        repository.git({"config", "remote.origin.pushurl", bare.string()});
        repository.git({"push", "-q", "origin", "main"});
        repository.git({"checkout", "-q", "-b", "feature"});
        repository.write("src/app.py", "print('hello, upload')\n");
        repository.commitAll("Retry the upload");
    }

    std::string head() const { return trimmed(repository.git({"rev-parse", "HEAD"})); }
    /// The commit the bare repository holds for the branch, or "" when it has none.
    std::string remoteHead(const std::string& branch) const {
        try {
            return trimmed(repository.git({"--git-dir", bare.string(), "rev-parse", "--verify", "-q", branch}));
        } catch (const std::exception&) {
            return "";
        }
    }
};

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
                                                   TOLVARINE_TEST_SUPPORT_DIR "/fake-gh' \"$@\"\n");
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

/// The time the adapters of the tests stamp their records with: whole seconds, as the stored form keeps.
inline const Date gitHubTestTime = std::chrono::sys_days{std::chrono::year{2026} / 4 / 2} + std::chrono::hours{12};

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
