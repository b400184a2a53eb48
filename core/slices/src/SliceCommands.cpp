/*
 * Runs one outside command through the given runner and turns whatever happens, a launch error
 * included, into evidence, then turns evidence into a slice outcome. A std::exception from the
 * runner does not reach the caller: it becomes evidence with the launch failure exit code, which
 * passed() reads as a failure like any other nonzero code.
 */
#include "SliceCommands.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "slices/SliceRunExecutor.hpp"

#include <exception>
#include <utility>

namespace tolvarine::slicecommands {

CommandEvidence refused(std::string command, std::string_view reason) {
    return CommandEvidence{Uuid::random(), SecretRedactor().redact(command).text,
                           SliceRunExecutor::launchFailureExitCode, SecretRedactor().redact(reason).text,
                           currentDate()};
}

CommandEvidence run(ProcessRunning& runner, const SliceCommand& command, std::stop_token stop) {
    // An executable without words is still a command and runs with no arguments; only the lack of
    // both counts as empty.
    if (command.words.empty() && !command.executable) {
        return CommandEvidence{Uuid::random(), "", SliceRunExecutor::launchFailureExitCode, "Empty slice command.",
                               currentDate()};
    }
    const auto executable = command.executable.value_or(std::string(SliceRunExecutor::commandEnvironment));
    ProcessRunOptions options;
    options.timeoutSeconds = command.timeoutSeconds;
    options.outputLimit = command.outputLimit;
    try {
        const auto result = runner.run(executable, command.words, command.workingDirectory, options, std::move(stop));
        return command.prompt != nullptr ? commandEvidence(result, *command.prompt) : commandEvidence(result);
    } catch (const std::exception& error) {
        // Rebuilds the command text for the evidence: words {"npm", "test"} give "npm test", and a
        // direct executable is put in front. With a prompt, the mask writes the text instead of a
        // plain join.
        std::vector<std::string> words = command.words;
        if (command.executable) words.insert(words.begin(), *command.executable);
        const auto text = command.prompt != nullptr ? command.prompt->commandText(words) : join(words, " ");
        return refused(text, error.what());
    }
}

bool passed(const CommandEvidence& evidence) {
    return evidence.exitCode && *evidence.exitCode == 0;
}

SliceOutcome oneCommandOutcome(CommandEvidence evidence, std::string_view defaultSummary,
                               std::string_view failureRisk) {
    SliceOutcome outcome;
    // Both this check and the summary are read before the evidence is moved into the outcome
    // below.
    const bool ok = passed(evidence);
    outcome.state = ok ? AgentWorkState::succeeded : AgentWorkState::failed;
    outcome.summary = trimmed(evidence.summary).empty() ? std::string(defaultSummary) : evidence.summary;
    if (!ok) outcome.residualRisks.emplace_back(failureRisk);
    outcome.commands.push_back(std::move(evidence));
    return outcome;
}

}  // namespace tolvarine::slicecommands
