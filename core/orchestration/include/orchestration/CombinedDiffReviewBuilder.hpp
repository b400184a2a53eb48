// Reviews what a project changed since a baseline (commits up to HEAD, plus staged, unstaged and
// untracked work) with thirteen read-only git commands, and decides whether the combined change passes.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/ProcessRunning.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Uuid.hpp"
#include "orchestration/CombinedDiffReviewReport.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

namespace tolvarine {

class CombinedDiffReviewBuilder {
public:
    static constexpr double timeoutSeconds = 30;
    static constexpr std::int64_t outputLimit = 24'000;
    static constexpr std::size_t summaryCharacterLimit = 24'000;
    static constexpr std::string_view unresolvedFinding =
        "Could not resolve the combined review baseline or current HEAD.";
    static constexpr std::string_view whitespaceFinding =
        "Combined diff contains whitespace or patch integrity errors.";
    static constexpr std::string_view sensitivePrefix = "Combined diff touches blocked sensitive paths: ";
    static constexpr std::string_view migrationFinding =
        "Combined diff includes a migration; runtime compatibility needs explicit review.";
    static constexpr std::string_view packageFinding = "Combined diff changes dependency or package configuration.";
    static constexpr std::string_view workingTreeFinding =
        "Combined review includes uncommitted or untracked working-tree changes.";
    /// Added last when a listing of changed files failed or was cut at its cap: the report did not see
    /// everything, so it must not pass.
    static constexpr std::string_view incompleteFinding = "Combined review evidence is incomplete.";
    /// The one finding of a build that was stopped: it never passes.
    static constexpr std::string_view cancelledFinding = "Combined review was cancelled before it finished.";

    CombinedDiffReviewBuilder(std::shared_ptr<ProcessRunning> runner, SecretRedactor redactor,
                              std::shared_ptr<const Clock> clock = nullptr);

    /// Never throws. When the baseline or HEAD does not resolve (or the baseline begins with "-", which
    /// is never passed to git) the report holds only that finding and the commands that ran. A stop ends
    /// the running command's group at once and starts no other: the report then holds only
    /// `cancelledFinding`, the baseline as passed and the evidence of the commands that ran (the stopped
    /// one last), and does not pass.
    CombinedDiffReviewReport build(const Uuid& taskID, std::string_view projectRoot, std::string_view baseRevision,
                                   std::stop_token stop = {}) const;

private:
    std::shared_ptr<ProcessRunning> m_runner;
    SecretRedactor m_redactor;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace tolvarine
