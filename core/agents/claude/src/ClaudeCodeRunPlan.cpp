/*
 * Renders a planned command as one line for the record, with the prompt hidden.
 */
#include "claude/ClaudeCodeRunPlan.hpp"

namespace tolvarine {

namespace {

constexpr std::string_view hiddenPrompt = "[prompt redacted]";

}  // namespace

std::string ClaudeCodeRunPlan::evidenceCommand() const {
    std::string command = executable;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        command.push_back(' ');
        // Without standard input the last argument is the prompt: `claude` with {"-p", "hi"} gives
        // "claude -p [prompt redacted]".
        const bool prompt = !standardInput && index + 1 == arguments.size();
        command.append(prompt ? hiddenPrompt : std::string_view(arguments[index]));
    }
    if (standardInput) {
        command.append(" < ");
        command.append(hiddenPrompt);
    }
    return command;
}

}  // namespace tolvarine
