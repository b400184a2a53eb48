// The real process runner, recording its calls, that asks for a stop as one chosen command begins: that
// command then runs already asked to stop, as it would when the user stops the operation during it.
#pragma once

#include "RecordingProcessRunner.hpp"

#include <cstddef>
#include <mutex>
#include <stop_token>

namespace tolvarine::test {

class StoppingProcessRunner final : public ProcessRunning {
public:
    /// Stops as call number `stopAt` (from 1) begins; 0 stops before any call.
    explicit StoppingProcessRunner(std::size_t stopAt) : m_stopAt(stopAt) {
        if (stopAt == 0) m_source.request_stop();
    }

    /// The token to hand the operation under test.
    std::stop_token token() const { return m_source.get_token(); }

    /// Each command as the executable followed by its arguments, in the order they ran.
    std::vector<std::vector<std::string>> commands() const { return m_recording.commands(); }

    using ProcessRunning::run;

    ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& workingDirectory, const ProcessRunOptions& options,
                      std::stop_token stop) override {
        {
            const std::lock_guard lock(m_mutex);
            if (++m_calls == m_stopAt) m_source.request_stop();
        }
        return m_recording.run(executable, arguments, workingDirectory, options, std::move(stop));
    }

private:
    std::size_t m_stopAt;
    std::stop_source m_source;
    RecordingProcessRunner m_recording;
    std::mutex m_mutex;
    std::size_t m_calls = 0;
};

}  // namespace tolvarine::test
