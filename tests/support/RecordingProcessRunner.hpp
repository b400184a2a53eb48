// The real process runner, noting how it was asked to run each command.
#pragma once

#include "foundation/ProcessRunner.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvarine::test {

/// Runs every command for real and keeps what it was asked; it can give a run a shorter time-out than
/// asked, so that a hanging program needs no long test.
class RecordingProcessRunner final : public ProcessRunning {
public:
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        std::optional<std::string> workingDirectory;
        ProcessRunOptions options;
    };

    RecordingProcessRunner() = default;
    /// Runs with a longer pause between the stop's steps, for a test that needs a program's own handling of
    /// SIGTERM to finish before the kill on a busy machine.
    explicit RecordingProcessRunner(std::chrono::milliseconds escalationDelay) : m_real(escalationDelay) {}

    /// Replaces the time-out of every run when set (the recorded options keep the one asked for).
    std::optional<double> timeoutOverride;

    using ProcessRunning::run;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        {
            const std::lock_guard lock(m_mutex);
            m_calls.push_back({executable, arguments, workingDirectory, options});
        }
        auto given = options;
        if (timeoutOverride) given.timeoutSeconds = timeoutOverride;
        return m_real.run(executable, arguments, workingDirectory, given, std::move(stop));
    }

    std::vector<Call> calls() const {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

    /// Each command as the executable followed by its arguments, in the order they ran.
    std::vector<std::vector<std::string>> commands() const {
        std::vector<std::vector<std::string>> commands;
        for (const auto& call : calls()) {
            auto& command = commands.emplace_back(1, call.executable);
            command.insert(command.end(), call.arguments.begin(), call.arguments.end());
        }
        return commands;
    }

    /// The options each command was asked to run with, in the order they ran.
    std::vector<ProcessRunOptions> options() const {
        std::vector<ProcessRunOptions> options;
        for (const auto& call : calls()) options.push_back(call.options);
        return options;
    }

private:
    ProcessRunner m_real;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

}  // namespace tolvarine::test
