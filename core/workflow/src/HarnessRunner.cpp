/*
 * Runs the harness commands that the adapter detects in a project and gathers their evidence in a
 * report. Both public runs detect the manifest first, ask the adapter for the command of each step
 * and pass it to runStep, which returns evidence even when the command could not be started. A
 * step without a command becomes a skipped check instead. Steps run one after another, and a
 * failed one does not keep the later ones from running.
 */
#include "workflow/HarnessRunner.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"
#include "workflow/PromptMask.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace tolvarine {

namespace {

// The env program looks the command up in PATH, so a step may name its program without a path, as
// the skill checker does with "node".
constexpr std::string_view environmentProgram = "/usr/bin/env";
// Shells report a command that was not found with this code; here it marks every step that did not
// start.
constexpr std::int32_t notStartedExitCode = 127;

CommandEvidence notStarted(std::string command, std::string summary) {
    return CommandEvidence{Uuid::random(), std::move(command), notStartedExitCode, std::move(summary), currentDate()};
}

// Why the system would refuse to start the command, said before it is tried; nothing when it would not.
std::optional<std::string> oversizedArgument(const std::vector<std::string>& arguments, const PromptMask* prompt) {
    // Only the first oversized argument is reported, and each is measured alone, not the sum of
    // them.
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const auto size = arguments[index].size();
        // An argument of exactly the maximum is refused too, because its terminating NUL needs one
        // byte; hence the "- 1" in the message.
        if (size < ProcessRunning::maximumArgumentBytes) continue;
        const bool isPrompt = prompt != nullptr && prompt->isPrompt(arguments[index]);
        const std::string what = isPrompt ? "The prompt" : "Argument " + std::to_string(index + 1);
        // Gives only a label and sizes, never the argument's text, so the caller can use the
        // message without masking it. Positions count from 1: the program name itself is "Argument
        // 1".
        return what + " is too long to pass to the harness script as one command-line argument (" +
               std::to_string(size) + " bytes; Linux allows at most " +
               std::to_string(ProcessRunning::maximumArgumentBytes - 1) + ").";
    }
    return std::nullopt;
}

}  // namespace

HarnessRunner::HarnessRunner(std::shared_ptr<ProcessRunning> runner, HarnessAdapter adapter)
    : HarnessRunner(std::move(runner), std::move(adapter), Timeouts{}) {}

// Every step goes through the runner, so it must not be null.
HarnessRunner::HarnessRunner(std::shared_ptr<ProcessRunning> runner, HarnessAdapter adapter, Timeouts timeouts)
    : m_runner(std::move(runner)), m_adapter(std::move(adapter)), m_timeouts(timeouts) {
    assert(m_runner != nullptr);
}

// An empty command, an oversized argument and an exception from the runner all come back as
// evidence with the not-started code, so the caller can go on to its next step.
CommandEvidence HarnessRunner::runStep(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& projectRoot, double timeoutSeconds,
                                       const PromptMask* prompt, std::stop_token stop) const {
    if (arguments.empty()) return notStarted("", "Empty harness command.");
    // Needed only where no process result exists; otherwise commandEvidence builds the command
    // text itself. Masking comes before redaction here as well.
    const auto shown = [&] { return prompt != nullptr ? prompt->commandText(arguments) : join(arguments, " "); };
    const SecretRedactor redactor;
    if (auto refusal = oversizedArgument(arguments, prompt)) return notStarted(redactor.redact(shown()).text, *refusal);

    ProcessRunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.outputLimit = outputLimit;
    try {
        const auto result =
            m_runner->run(std::string(environmentProgram), arguments, projectRoot.string(), options, stop);
        return prompt != nullptr ? commandEvidence(result, *prompt) : commandEvidence(result);
    } catch (const std::exception& error) {
        // The system's reason may quote the command, which holds the project's paths and the task title.
        return notStarted(redactor.redact(shown()).text, redactor.redact(error.what()).text);
    }
}

// The steps run in a fixed order: task contract, verification, skill checker. The prompt is used
// only by the first.
HarnessExecutionReport HarnessRunner::run(const TaskRun* task, std::string_view prompt,
                                          const std::filesystem::path& projectRoot, bool includeTaskContract,
                                          bool includeVerification, std::stop_token stop) const {
    HarnessExecutionReport report;
    report.id = Uuid::random();
    if (task != nullptr) report.taskID = task->id;
    report.manifest = m_adapter.detect(projectRoot.string());
    const auto& manifest = report.manifest;

    bool stopped = false;
    // Runs one detected step's command, unless the caller has asked the run to stop.
    const auto step = [&](const std::vector<std::string>& arguments, double timeoutSeconds, const PromptMask* mask) {
        // Looked at only when a step is about to start. A stop that arrives during the last step
        // therefore leaves the flag false, and the report does not claim that a step was left out.
        if (stop.stop_requested()) {
            stopped = true;
            return;
        }
        report.commands.push_back(runStep(arguments, projectRoot, timeoutSeconds, mask, stop));
    };

    // Without a task, or when the caller did not ask for the contract, the step is left out
    // without a note; only a contract that was wanted but has no command is listed as skipped.
    if (includeTaskContract && task != nullptr) {
        if (const auto command = m_adapter.taskContractCommand(task->title, prompt, manifest)) {
            // This is the only command given the prompt, so it is the only one run with a mask.
            const PromptMask mask(prompt);
            step(*command, m_timeouts.taskContract, &mask);
        } else {
            report.skippedChecks.emplace_back(taskContractNotDetected);
        }
    }
    // The caller's wish goes to the adapter rather than being tested here, so any answer without a
    // command is listed with the same message.
    if (const auto command = m_adapter.verificationCommand(includeVerification, manifest)) {
        step(*command, m_timeouts.verification, nullptr);
    } else {
        report.skippedChecks.emplace_back(verificationNotDetected);
    }
    if (manifest.skillCheckerScript) {
        step({"node", *manifest.skillCheckerScript}, m_timeouts.skillChecker, nullptr);
    } else {
        report.skippedChecks.emplace_back(skillCheckerNotDetected);
    }

    // The stop comes first because an empty command list then says nothing about what was
    // detected. The default commands are only named, not run, and only when no step has left
    // evidence: two of them, "a" and "b", end the sentence as "a, b."
    if (stopped) {
        report.skippedChecks.emplace_back(stoppedBeforeTheEnd);
    } else if (report.commands.empty() && !manifest.projectVerificationCommands.empty()) {
        report.skippedChecks.push_back("Only default project verification commands were detected: " +
                                       join(manifest.projectVerificationCommands, ", ") + ".");
    }
    // Taken after the steps, so it marks the end of the run rather than its start.
    report.createdAt = currentDate();
    return report;
}

// Takes just the task's id, since the verification command needs neither title nor prompt, and
// does not look at the skill checker.
HarnessExecutionReport HarnessRunner::runVerificationOnly(const std::optional<Uuid>& taskID,
                                                          const std::filesystem::path& projectRoot,
                                                          std::stop_token stop) const {
    HarnessExecutionReport report;
    report.id = Uuid::random();
    report.taskID = taskID;
    report.manifest = m_adapter.detect(projectRoot.string());
    if (const auto command = m_adapter.verificationCommand(true, report.manifest)) {
        // Checked only once a command is known, so a project without one is reported as not
        // detected even if a stop was requested.
        if (stop.stop_requested()) {
            report.skippedChecks.emplace_back(stoppedBeforeTheEnd);
        } else {
            report.commands.push_back(runStep(*command, projectRoot, m_timeouts.verification, nullptr, stop));
        }
    } else {
        report.skippedChecks.emplace_back(verificationNotDetected);
    }
    report.createdAt = currentDate();
    return report;
}

}  // namespace tolvarine
