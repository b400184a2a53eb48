// What the workflow tests share: whether node can run the scripts of scratch projects, and a process
// runner that notes how each command was asked for before the real runner runs it.
#pragma once

#include "foundation/ProcessRunner.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine::test {

inline bool nodeAvailable() {
    static const bool available = [] {
        try {
            return ProcessRunner().run("/usr/bin/env", {"node", "--version"}).exitCode == 0;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return available;
}

#define REQUIRE_NODE()                       \
    if (!::tolvarine::test::nodeAvailable()) \
    GTEST_SKIP() << "node is not on the PATH: the project scripts cannot run here"

// The real runner, noting how it was asked to run each command.
class RecordingRunner final : public ProcessRunning {
public:
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        std::optional<std::string> workingDirectory;
        ProcessRunOptions options;
    };

    using ProcessRunning::run;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        {
            const std::lock_guard lock(m_mutex);
            m_calls.push_back({executable, arguments, workingDirectory, options});
        }
        return m_real.run(executable, arguments, workingDirectory, options, stop);
    }

    std::vector<Call> calls() const {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    ProcessRunner m_real;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

}  // namespace tolvarine::test
