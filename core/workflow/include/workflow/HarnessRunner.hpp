// Runs whichever delivery-harness scripts detection finds (task contract, verification, skill check), one
// after another in the project folder, and reports every command it ran and every step it left out.
#pragma once

#include "foundation/HarnessAdapter.hpp"
#include "foundation/ProcessRunning.hpp"
#include "foundation/TaskRun.hpp"
#include "foundation/Uuid.hpp"
#include "workflow/CommandEvidence.hpp"
#include "workflow/HarnessExecutionReport.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

class PromptMask;

/// Holds no mutable state: several runs (for different projects or tasks) may proceed at once. Neither
/// operation throws or stops at a failed command: a command that fails, times out or cannot be started
/// leaves its evidence (a launch failure with exit code 127), and a script that is not there leaves its
/// sentence.
class HarnessRunner {
public:
    /// Seconds each step may take before its command is stopped.
    struct Timeouts {
        double taskContract = 45;
        double verification = 120;
        double skillChecker = 45;

        friend bool operator==(const Timeouts&, const Timeouts&) = default;
    };

    /// Bytes kept of each output stream of a harness command.
    static constexpr std::int64_t outputLimit = 24'000;

    static constexpr std::string_view taskContractNotDetected = "Harness task-contract script not detected.";
    static constexpr std::string_view verificationNotDetected = "Harness verification script not detected.";
    static constexpr std::string_view skillCheckerNotDetected = "Harness skill checker script not detected.";
    /// Closes the skipped checks of a run that the caller stopped before its last step.
    static constexpr std::string_view stoppedBeforeTheEnd =
        "Harness run was stopped; its remaining steps were not run.";

    /// With the standard time-outs: 45 s, 120 s and 45 s.
    HarnessRunner(std::shared_ptr<ProcessRunning> runner, HarnessAdapter adapter);
    HarnessRunner(std::shared_ptr<ProcessRunning> runner, HarnessAdapter adapter, Timeouts timeouts);

    const std::shared_ptr<ProcessRunning>& runner() const { return m_runner; }
    const HarnessAdapter& adapter() const { return m_adapter; }
    const Timeouts& timeouts() const { return m_timeouts; }

    /// The full run: the task contract (only with `includeTaskContract` and a task; the prompt is its
    /// summary, shown as "[prompt redacted]" in the evidence and masked where the script echoes it), the
    /// verification script ("--run" with `includeVerification`, else "--json") and the skill checker,
    /// each when detection found its script, else its sentence; when no command ran, a closing sentence
    /// naming the project's default verification commands. A prompt or title too long for one Linux
    /// command-line argument is refused before launch, as a command with exit code 127 that says so.
    /// A stop request ends the running command; the steps after it are not started and one sentence says
    /// so.
    HarnessExecutionReport run(const TaskRun* task, std::string_view prompt, const std::filesystem::path& projectRoot,
                               bool includeTaskContract, bool includeVerification, std::stop_token stop = {}) const;

    /// The verification script alone, in its "--run" form; without it, only its sentence.
    HarnessExecutionReport runVerificationOnly(const std::optional<Uuid>& taskID,
                                               const std::filesystem::path& projectRoot,
                                               std::stop_token stop = {}) const;

private:
    /// One command through /usr/bin/env in the project folder. `prompt`, when given, is hidden in the
    /// evidence.
    CommandEvidence runStep(const std::vector<std::string>& arguments, const std::filesystem::path& projectRoot,
                            double timeoutSeconds, const PromptMask* prompt, std::stop_token stop) const;

    std::shared_ptr<ProcessRunning> m_runner;
    HarnessAdapter m_adapter;
    Timeouts m_timeouts;
};

}  // namespace tolvarine
