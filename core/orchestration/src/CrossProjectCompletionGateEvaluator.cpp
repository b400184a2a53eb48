/*
 * Checks completion gates against one project directory and gives a result for each. A gate whose
 * kind has a command runs it through the process runner and is judged by how it ended, while other
 * gates name a path that must exist below the project root. The gates are handled one at a time
 * and in order, so results match gates by index, and a failed gate does not end the loop. Both
 * kinds of check build their results through CrossProjectGateResult::make.
 */
#include "orchestration/CrossProjectCompletionGateEvaluator.hpp"

#include "JoinedOutputStreams.hpp"

#include "foundation/Paths.hpp"
#include "foundation/Text.hpp"

#include <exception>
#include <utility>

namespace tolvarine {

CrossProjectCompletionGateEvaluator::CrossProjectCompletionGateEvaluator(std::shared_ptr<ProcessRunning> runner,
                                                                         SecretRedactor redactor,
                                                                         std::shared_ptr<const Clock> clock)
    : m_runner(std::move(runner)),
      m_redactor(redactor),
      m_clock(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

// After a stop the remaining command gates fail without being started, while artifact gates are
// still looked up, since they take no stop token.
std::vector<CrossProjectGateResult> CrossProjectCompletionGateEvaluator::evaluate(
    const std::vector<CrossProjectCompletionGate>& gates, const std::filesystem::path& projectRoot,
    std::stop_token stop) const {
    std::vector<CrossProjectGateResult> results;
    results.reserve(gates.size());
    for (const auto& gate : gates) {
        if (auto words = command(gate.kind)) {
            results.push_back(evaluatePreset(gate, *words, projectRoot, stop));
        } else {
            results.push_back(evaluateArtifact(gate, projectRoot));
        }
    }
    return results;
}

// Returns the first rule the path breaks, or nullopt if it breaks none. It works on the text alone
// and does not touch the disk; links are dealt with later, in evaluateArtifact.
std::optional<std::string> CrossProjectCompletionGateEvaluator::artifactPathIssue(std::string_view path) const {
    const auto candidate = trimmed(path);
    if (candidate.empty()) return std::string(emptyPath);
    if (graphemeCount(candidate) > artifactPathCharacterLimit) return std::string(overlongPath);
    if (startsWith(candidate, "/")) return std::string(absolutePath);
    // Entire components are compared, so "a/../b" is refused while "a..b/c" is not.
    for (const auto component : splitAt(candidate, "/")) {
        if (component == "..") return std::string(traversingPath);
    }
    if (m_redactor.status(candidate) == RedactionStatus::blocked) return std::string(sensitivePath);
    return std::nullopt;
}

CrossProjectGateResult CrossProjectCompletionGateEvaluator::evaluateArtifact(
    const CrossProjectCompletionGate& gate, const std::filesystem::path& projectRoot) const {
    // Nothing is run for an artifact, so its result has neither a command nor an exit code.
    const auto finish = [&](CrossProjectGateResultStatus status, std::string_view summary) {
        return CrossProjectGateResult::make(gate.id, gate.kind, status, std::nullopt, std::nullopt, summary,
                                            m_clock->now());
    };
    // An unset value turns into an empty string, which artifactPathIssue then reports as
    // emptyPath.
    const auto value = gate.value.value_or(std::string());
    if (auto issue = artifactPathIssue(value)) return finish(CrossProjectGateResultStatus::failed, *issue);
    const auto relativePath = trimmed(value);

    // The root is resolved as well as the candidate, because both must be in the same form to be
    // compared. If "/tmp/p" is a link to "/data/p", the candidate becomes "/data/p/a", which is
    // not below "/tmp/p".
    const auto root = resolvedPath(projectRoot.string());
    const auto candidate = resolvedPath(appendingPathComponent(root, relativePath));
    // The project root itself ("." or "./") is not an artifact inside it, and neither is anything a link
    // leads to outside it.
    if (!pathBelow(candidate, root)) return finish(CrossProjectGateResultStatus::failed, outsideRoot);
    // No file name holds a NUL byte; the system calls would read the path only up to it.
    const bool exists = relativePath.find('\0') == std::string::npos && pathExists(candidate);
    if (exists) return finish(CrossProjectGateResultStatus::passed, std::string(artifactExists) + relativePath);
    return finish(CrossProjectGateResultStatus::failed, std::string(artifactMissing) + relativePath);
}

CrossProjectGateResult CrossProjectCompletionGateEvaluator::evaluatePreset(const CrossProjectCompletionGate& gate,
                                                                           const std::vector<std::string>& words,
                                                                           const std::filesystem::path& projectRoot,
                                                                           std::stop_token stop) const {
    // After a stop the project's tools are not started at all, rather than started and ended at once.
    if (stop.stop_requested()) {
        // The missing command and exit code set this result apart from the failures below, where a
        // launch was at least tried.
        return CrossProjectGateResult::make(gate.id, gate.kind, CrossProjectGateResultStatus::failed, std::nullopt,
                                            std::nullopt, commandFailed, m_clock->now());
    }
    const auto shownCommand = join(words, " ");
    ProcessRunOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.outputLimit = outputLimit;
    try {
        const auto result =
            m_runner->run(std::string(executable), words, projectRoot.string(), options, std::move(stop));
        // A command ended at its time-out or by a stop did not finish its work, whatever status it left.
        const bool passed = result.succeeded();
        auto summary = orchestration_detail::joinedOutputStreams(result);
        // A command that prints nothing would leave the result without a summary, so a fixed text
        // stands in for it.
        if (summary.empty()) summary = passed ? commandPassed : commandFailed;
        // The exit code is recorded as it was left, so a command ended at its time-out can be
        // failed whatever number stands beside it.
        return CrossProjectGateResult::make(
            gate.id, gate.kind, passed ? CrossProjectGateResultStatus::passed : CrossProjectGateResultStatus::failed,
            shownCommand, result.exitCode, summary, m_clock->now());
    } catch (const std::exception& error) {
        // A throwing runner is turned into a failed result, so the gates after this one are still
        // evaluated. launchFailureExitCode takes the place of the status that no process
        // delivered.
        return CrossProjectGateResult::make(gate.id, gate.kind, CrossProjectGateResultStatus::failed, shownCommand,
                                            launchFailureExitCode, error.what(), m_clock->now());
    }
}

}  // namespace tolvarine
