/*
 * Answers process runs from a table of prepared results keyed by command line, without starting
 * any process.
 */
#include "foundation/StubProcessRunner.hpp"

namespace tolvarine {

// Arguments are joined without quoting, so the single argument "a b" and the two arguments "a" and
// "b" give the same key.
std::string StubProcessRunner::commandLine(const std::string& executable, const std::vector<std::string>& arguments) {
    std::string line = executable;
    for (const auto& argument : arguments) {
        line += ' ';
        line += argument;
    }
    return line;
}

ProcessResult StubProcessRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                     const std::optional<std::string>&, const ProcessRunOptions&, std::stop_token) {
    const auto line = commandLine(executable, arguments);
    if (const auto found = responses.find(line); found != responses.end()) return found->second;

    ProcessResult result;
    result.command.reserve(arguments.size() + 1);
    result.command.push_back(executable);
    result.command.insert(result.command.end(), arguments.begin(), arguments.end());
    result.stderr = "No stub response for " + line;
    // An unknown command is a normal result, not an exception; 127 is the shell's status for a
    // command not found.
    result.exitCode = 127;
    return result;
}

}  // namespace tolvarine
