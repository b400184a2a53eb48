/*
 * Decides which blocked project runs can be started again and words the prompt for repairing
 * failed gates. Both recovery methods rest on one rule, judged against a table of project statuses
 * built once per call, so the order of the runs in the list does not affect whether a prerequisite
 * is found. The planner works on copies and returns the result, and the caller has to store it.
 */
#include "orchestration/CrossProjectRecoveryPlanner.hpp"

#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tolvarine {

namespace {

// The status of the first run of each project.
using FirstRunStatuses = std::unordered_map<Uuid, CrossProjectProjectRunStatus>;

FirstRunStatuses firstRunStatuses(const std::vector<CrossProjectProjectRun>& projectRuns) {
    FirstRunStatuses statuses;
    // emplace leaves an existing key alone, so a project listed as blocked and later as completed
    // stays blocked in this table.
    for (const auto& run : projectRuns) statuses.emplace(run.projectID, run.status);
    return statuses;
}

// A run qualifies only while it is blocked, has a wave and has no session yet. With no
// dependencies, all_of is true and the run qualifies at once.
bool recoverableRun(const CrossProjectProjectRun& run, const FirstRunStatuses& statuses) {
    if (run.status != CrossProjectProjectRunStatus::blocked || !run.wave || run.sessionID) return false;
    return std::all_of(run.dependencyProjectIDs.begin(), run.dependencyProjectIDs.end(), [&](const Uuid& dependency) {
        const auto found = statuses.find(dependency);
        // A dependency that has no run in the list counts as unfinished, so it keeps the run
        // blocked.
        return found != statuses.end() && found->second == CrossProjectProjectRunStatus::completed;
    });
}

}  // namespace

std::vector<Uuid> CrossProjectRecoveryPlanner::recoverableProjectIDs(
    const std::vector<CrossProjectProjectRun>& projectRuns) const {
    const auto statuses = firstRunStatuses(projectRuns);
    std::vector<Uuid> recoverable;
    for (const auto& run : projectRuns) {
        if (recoverableRun(run, statuses)) recoverable.push_back(run.projectID);
    }
    return recoverable;
}

std::vector<CrossProjectProjectRun> CrossProjectRecoveryPlanner::rearmRecoverableRuns(
    std::vector<CrossProjectProjectRun> projectRuns) const {
    // The choice is made from the statuses as passed in, before the loop changes them. If A is
    // blocked without prerequisites and B is blocked on A, only A is queued; B needs a later call,
    // once A has completed.
    const auto recoverable = recoverableProjectIDs(projectRuns);
    const std::unordered_set<Uuid> rearmed(recoverable.begin(), recoverable.end());
    for (auto& run : projectRuns) {
        if (!rearmed.contains(run.projectID)) continue;
        run.status = CrossProjectProjectRunStatus::queued;
        run.message = run.dependencyProjectIDs.empty() ? readyAfterInterruption : prerequisitesRecovered;
    }
    return projectRuns;
}

std::optional<std::string> CrossProjectRecoveryPlanner::gateRemediationPrompt(const CrossProjectProjectRun& run,
                                                                              std::string_view projectName) const {
    std::vector<std::string> evidence;
    for (const auto& result : run.results()) {
        if (result.status != CrossProjectGateResultStatus::failed) continue;
        // Tested after the status filter, so passed gates use up none of the limit and the
        // earliest failures are the ones kept.
        if (evidence.size() == remediationEvidenceLimit) break;
        evidence.push_back("- " + std::string(displayName(result.kind)) + ": " + result.summary);
    }
    // Without a failed gate there is nothing to repair, so the caller gets no prompt rather than
    // one with an empty evidence list.
    if (evidence.empty()) return std::nullopt;
    std::vector<std::string> lines{
        "The governed completion gates for " + std::string(projectName) + " did not pass.",
        "Fix only the local project issues supported by this evidence, then run the relevant verification.",
        "Do not approve requests, push, provision remote resources, or weaken/remove the configured gates.",
        "",
        "Gate evidence:",
    };
    lines.insert(lines.end(), evidence.begin(), evidence.end());
    // Redaction comes before the cut, because a secret cut in half might no longer be recognised.
    // It covers the project name and the gate summaries alike, and the limit counts the redacted
    // text.
    return graphemePrefix(SecretRedactor().redact(join(lines, "\n")).text, remediationCharacterLimit);
}

}  // namespace tolvarine
