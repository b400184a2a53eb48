// The real process runner, with git taking every repository for one another user owns: what git says in a
// repository the user does not own (its "dubious ownership" refusal), without a second user or root.
#pragma once

#include "foundation/ProcessRunner.hpp"

#include <stop_token>
#include <string>
#include <vector>

namespace tolvarine::test {

/// Runs every program through /usr/bin/env with git's own switch for its ownership check set, and with the
/// system's and the user's git configuration left unread, so that no safe.directory there lets git on.
class ForeignOwnerGitRunner final : public ProcessRunning {
public:
    using ProcessRunning::run;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        std::vector<std::string> words{"GIT_TEST_ASSUME_DIFFERENT_OWNER=1", "GIT_CONFIG_NOSYSTEM=1",
                                       "GIT_CONFIG_GLOBAL=/dev/null", executable};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return m_real.run("/usr/bin/env", words, workingDirectory, options, std::move(stop));
    }

private:
    ProcessRunner m_real;
};

}  // namespace tolvarine::test
