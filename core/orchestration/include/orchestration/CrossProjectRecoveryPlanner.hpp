// Lets an interrupted cross-project plan continue without rerunning completed work, and turns a
// project's failed completion gates into a bounded remediation prompt for its agent.
#pragma once

#include "foundation/Uuid.hpp"
#include "orchestration/CrossProjectProjectRun.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

/// Stateless; sends nothing and changes no stored record: callers apply and save what it returns.
class CrossProjectRecoveryPlanner {
public:
    static constexpr std::string_view readyAfterInterruption = "Ready to continue after interruption.";
    static constexpr std::string_view prerequisitesRecovered =
        "Prerequisites recovered; ready to continue without rerunning completed projects.";
    /// Failed gate results a remediation prompt lists at most.
    static constexpr std::size_t remediationEvidenceLimit = 8;
    /// User-perceived characters of a remediation prompt, after redaction.
    static constexpr std::size_t remediationCharacterLimit = 4'000;

    /// The projects of the recoverable runs, in the order of the runs: blocked, with a wave, without a
    /// session, and every dependency's first run completed (a dependency without a run is not).
    std::vector<Uuid> recoverableProjectIDs(const std::vector<CrossProjectProjectRun>& projectRuns) const;

    /// The same runs in the same order, the recoverable ones queued again with their message; everything
    /// else of them is kept. Recoverability is decided on the runs as given, before any is re-armed.
    std::vector<CrossProjectProjectRun> rearmRecoverableRuns(std::vector<CrossProjectProjectRun> projectRuns) const;

    /// The prompt asking the project's agent to fix what its first eight failed gate results show,
    /// redacted and cut to 4,000 characters; nothing when no result failed.
    std::optional<std::string> gateRemediationPrompt(const CrossProjectProjectRun& run,
                                                     std::string_view projectName) const;
};

}  // namespace tolvarine
