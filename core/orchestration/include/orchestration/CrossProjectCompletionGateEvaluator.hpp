// Decides whether a roster project passes its completion gates: runs each preset command in the project
// folder and checks each required artifact inside it, one gate after another.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/ProcessRunning.hpp"
#include "foundation/SecretRedactor.hpp"
#include "orchestration/CrossProjectCompletionGate.hpp"
#include "orchestration/CrossProjectGateResult.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Holds no mutable state: any number of evaluations may run at once. Never throws: a refused path, a
/// missing artifact, a failing, hanging or unlaunchable command each become a failed result.
class CrossProjectCompletionGateEvaluator {
public:
    static constexpr std::string_view executable = "/usr/bin/env";
    static constexpr double timeoutSeconds = 180;
    /// Bytes kept of each of standard output and standard error.
    static constexpr std::int64_t outputLimit = 4'000;
    static constexpr std::int64_t launchFailureExitCode = 127;
    /// The longest accepted artifact path, in user-perceived characters.
    static constexpr std::size_t artifactPathCharacterLimit = 512;

    static constexpr std::string_view commandPassed = "Verification command passed.";
    static constexpr std::string_view commandFailed = "Verification command failed.";
    static constexpr std::string_view emptyPath = "Artifact path is empty.";
    static constexpr std::string_view overlongPath = "Artifact path exceeds the 512-character limit.";
    static constexpr std::string_view absolutePath = "Artifact path must be project-relative.";
    static constexpr std::string_view traversingPath = "Artifact path cannot traverse outside the project.";
    static constexpr std::string_view sensitivePath =
        "Artifact path is sensitive and cannot become persisted evidence.";
    static constexpr std::string_view outsideRoot = "Artifact resolved outside the project root.";
    static constexpr std::string_view artifactExists = "Required artifact exists: ";
    static constexpr std::string_view artifactMissing = "Required artifact is missing: ";

    /// `clock` stamps the results (the system clock when null).
    CrossProjectCompletionGateEvaluator(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor,
                                        std::shared_ptr<const Clock> clock = nullptr);

    const std::shared_ptr<ProcessRunning>& runner() const { return m_runner; }
    const SecretRedactor& redactor() const { return m_redactor; }

    /// One result per gate, in gate order, each gate finished (its command included) before the next
    /// starts; a failed gate never stops the ones after it. A preset runs "/usr/bin/env" with the kind's
    /// words in `projectRoot` (180 s, 4,000 bytes per stream, no standard input) and passes only when it
    /// exits with 0 by itself: a command stopped at its time-out, or through `stop`, fails whatever its
    /// exit code. Once `stop` is requested, the running preset is ended and no later one starts: each
    /// fails without a command or exit code. Artifacts are still checked.
    std::vector<CrossProjectGateResult> evaluate(const std::vector<CrossProjectCompletionGate>& gates,
                                                 const std::filesystem::path& projectRoot,
                                                 std::stop_token stop = {}) const;

    /// The message of the first rule the trimmed path breaks (empty, longer than 512 characters,
    /// absolute, a ".." component, a secret-bearing fragment anywhere in its lower-cased text), or
    /// nothing. Looks at the text only.
    std::optional<std::string> artifactPathIssue(std::string_view path) const;

private:
    CrossProjectGateResult evaluateArtifact(const CrossProjectCompletionGate& gate,
                                            const std::filesystem::path& projectRoot) const;
    CrossProjectGateResult evaluatePreset(const CrossProjectCompletionGate& gate, const std::vector<std::string>& words,
                                          const std::filesystem::path& projectRoot, std::stop_token stop) const;

    std::shared_ptr<ProcessRunning> m_runner;
    SecretRedactor m_redactor;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace tolvarine
