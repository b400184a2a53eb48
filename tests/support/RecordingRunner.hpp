// A process runner that runs every command for real and remembers the argument lists, for tests that
// check which commands a service ran.
#pragma once

#include "foundation/ProcessRunner.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace tolvarine::test {

class RecordingRunner final : public ProcessRunning {
public:
    using ProcessRunning::run;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        {
            std::lock_guard guard(m_mutex);
            std::vector<std::string> command{executable};
            command.insert(command.end(), arguments.begin(), arguments.end());
            m_commands.push_back(std::move(command));
            m_options.push_back(options);
        }
        return ProcessRunner().run(executable, arguments, workingDirectory, options, stop);
    }

    /// Each command as the executable followed by its arguments, in the order they ran.
    std::vector<std::vector<std::string>> commands() const {
        std::lock_guard guard(m_mutex);
        return m_commands;
    }
    std::vector<ProcessRunOptions> options() const {
        std::lock_guard guard(m_mutex);
        return m_options;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_commands;
    std::vector<ProcessRunOptions> m_options;
};

}  // namespace tolvarine::test
