/*
 * Runs the Codex app-server as a child process and sends it JSON, one object per line. The work is
 * forwarded to an AgentProcess that owns the process; what is added here is the line framing and
 * the exception on a failed write. start hands back the output lines, and write throws when the
 * process does not take the line.
 */
#include "codex/CodexAppServerProcessController.hpp"

#include "foundation/TolvarineError.hpp"

namespace tolvarine {

std::shared_ptr<CodexAppServerProcessController> CodexAppServerProcessController::make() {
    return std::shared_ptr<CodexAppServerProcessController>(new CodexAppServerProcessController());
}

CodexAppServerProcessController::CodexAppServerProcessController()
    : m_process(AgentProcess::Settings{"Codex app-server", stopGrace}) {}

std::optional<AgentOutputLines> CodexAppServerProcessController::start(const std::string& executable,
                                                                       const std::vector<std::string>& arguments,
                                                                       const std::filesystem::path& workingDirectory) {
    return m_process.start(executable, arguments, workingDirectory);
}

void CodexAppServerProcessController::write(const Json& object) {
    // Callers pass the bare object, as the newline is added here.
    std::string line = json::dumpSorted(object, true);
    line.push_back('\n');
    if (m_process.write(line)) throw TolvarineError::commandFailed("Codex app-server is not running.");
}

void CodexAppServerProcessController::terminate() {
    m_process.terminate();
}

bool CodexAppServerProcessController::terminated() const {
    return m_process.terminated();
}

std::string CodexAppServerProcessController::stderrTail() const {
    return m_process.stderrTail();
}

}  // namespace tolvarine
