/*
 * Starts the Claude Code process for one turn, hands it the prompt and gives back its output
 * lines. A stop before or during the start shows as an empty result, a failed prompt write as an
 * exception.
 */
#include "claude/ClaudeCodeSessionProcessController.hpp"

#include <system_error>

namespace tolvarine {

std::shared_ptr<ClaudeCodeSessionProcessController> ClaudeCodeSessionProcessController::make() {
    return std::shared_ptr<ClaudeCodeSessionProcessController>(new ClaudeCodeSessionProcessController());
}

ClaudeCodeSessionProcessController::ClaudeCodeSessionProcessController()
    : m_process(AgentProcess::Settings{"Claude Code", stopGrace}) {}

std::optional<AgentOutputLines> ClaudeCodeSessionProcessController::start(
    const std::string& executable, const std::vector<std::string>& arguments,
    const std::filesystem::path& workingDirectory, const std::optional<std::string>& standardInput) {
    auto lines = m_process.start(executable, arguments, workingDirectory);
    if (!lines) return std::nullopt;
    if (standardInput) {
        std::string text = *standardInput;
        text.push_back('\n');
        if (const auto error = m_process.write(text)) {
            // A stop that came during the write is the stop, not a failure of the write.
            if (m_process.terminated()) return std::nullopt;
            // The process is already running here and would outlive the failed start if it were
            // not stopped before the throw.
            m_process.terminate();
            throw std::system_error(error, "Could not write the prompt to Claude Code");
        }
    }
    // Input is closed even when no prompt was written, so a program that reads it meets the end
    // instead of waiting.
    m_process.closeInput();
    return lines;
}

void ClaudeCodeSessionProcessController::terminate() {
    m_process.terminate();
}

bool ClaudeCodeSessionProcessController::terminated() const {
    return m_process.terminated();
}

std::string ClaudeCodeSessionProcessController::stderrTail() const {
    return m_process.stderrTail();
}

}  // namespace tolvarine
