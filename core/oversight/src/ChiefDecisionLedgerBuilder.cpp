/*
 * Condenses a project brief, and whatever plan, execution, verification and review records exist,
 * into one ledger of decisions, approval gates and residual risks. The build method caps the
 * evidence titles, then asks one helper per topic for a finished decision and appends the results
 * in a fixed order. Along the way it gathers risk lines from the same records, and it removes the
 * repeats at the end. Approval gates depend on the brief alone. The helpers share no state and
 * receive what they need as arguments, so an absent record simply means its decision is left out
 * or worded as a proposal.
 */
#include "oversight/ChiefDecisionLedgerBuilder.hpp"

#include "foundation/Text.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvarine {

namespace {

using LedgerLines = std::vector<std::string>;

// A command without an exit code counts as failing, just like a non-zero one, so evidence with no
// recorded outcome cannot lead to acceptance.
bool ledgerCommandFails(const CommandEvidence& command) {
    return !command.exitCode || *command.exitCode != 0;
}

// One matching term is enough. The term lists below are in lower case, so the caller has to lower
// the text first.
bool containsAny(std::string_view text, std::span<const std::string_view> terms) {
    return std::any_of(terms.begin(), terms.end(), [&](std::string_view term) { return contains(text, term); });
}

/// The texts in order, without empty ones and without repeats (exact comparison).
LedgerLines uniqueLedgerLines(const LedgerLines& lines) {
    LedgerLines kept;
    // The views point into the input lines, which stay put during the loop. Views into the kept
    // list would dangle once that vector grew and moved its strings.
    std::unordered_set<std::string_view> seen;
    for (const auto& line : lines) {
        // The insertion doubles as the repeat test: "a", "", "b", "a" gives "a", "b", with the
        // first occurrence fixing the position.
        if (line.empty() || !seen.insert(line).second) continue;
        kept.push_back(line);
    }
    return kept;
}

// These two decisions need nothing but the brief and are accepted from the start. The accepted
// scope decision is also what the scope lens of the delivery evaluation looks for before it can
// report ready.
std::vector<ChiefDecision> baselineDecisions(const ProjectChiefBrief& brief, const LedgerLines& evidence) {
    // The fields are set by position. Title, decision and rationale are neighbouring texts, so
    // swapping two of them, here or in the struct, would still compile and put the wrong text in
    // the ledger.
    ChiefDecision boundary{Uuid::random(),
                           ChiefDecisionScope::scope,
                           "MVP boundary",
                           join(brief.mvp, " "),
                           "The Chief brief fixes the smallest locally verifiable outcome before role-owned execution "
                           "begins.",
                           AgentRole::chief,
                           ChiefDecisionState::accepted,
                           evidence,
                           {"Work outside this boundary stays on the roadmap or requires a new decision."},
                           brief.roadmap};
    ChiefDecision architecture{
        Uuid::random(),
        ChiefDecisionScope::architecture,
        "Execution architecture",
        "Keep Chief planning, native orchestration, delegated Codex execution, local persistence, "
        "and verification as explicit boundaries.",
        join(brief.systemDecoupling, " "),
        AgentRole::chief,
        ChiefDecisionState::accepted,
        evidence,
        brief.systemArchitecture,
        {"A provider, storage, or remote sync boundary changes."}};
    return {std::move(boundary), std::move(architecture)};
}

// The state follows how far the work has come: proposed without a plan or with a plan that has not
// run, accepted once a slice report exists without failed results, and needing attention as soon
// as one result failed.
ChiefDecision executionDecision(const MultiAgentCodingPlan* plan, const SliceExecutionReport* sliceExecution,
                                const LedgerLines& evidence) {
    ChiefDecision decision;
    decision.id = Uuid::random();
    decision.scope = ChiefDecisionScope::execution;
    decision.title = "Role-owned execution";
    decision.owner = AgentRole::planner;
    decision.evidenceTitles = evidence;
    if (plan == nullptr) {
        decision.decision = "Create a contract-first coding plan before implementation begins.";
        decision.rationale = "The Chief brief exists, but no owned slice plan has been recorded yet.";
        decision.state = ChiefDecisionState::proposed;
        decision.revisitWhen = {"A MultiAgentCodingPlan is generated."};
        return decision;
    }
    decision.decision = "Use " + std::to_string(plan->slices.size()) + " owned slice(s) with maximum parallelism " +
                        std::to_string(plan->maxParallelism) + " and " +
                        (plan->requiresWorktreeIsolation ? "recommended" : "optional") + " worktree isolation.";
    // Strategy and checklist are copied from the plan, so the ledger keeps its text even if the
    // plan is later replaced.
    decision.rationale = plan->strategy;
    decision.consequences = plan->integrationChecklist;
    LedgerLines failed;
    if (sliceExecution != nullptr) {
        for (const auto& result : sliceExecution->results) {
            // Only failed results are listed here; a skipped slice does not change the state. A
            // result without a slice title is named by its role instead.
            if (result.state == AgentWorkState::failed)
                failed.push_back(result.sliceTitle ? *result.sliceTitle : enumString(result.role));
        }
    }
    if (!failed.empty()) {
        decision.state = ChiefDecisionState::needsAttention;
        // The failed slices take the place of the plan's warnings as the reasons to revisit. The
        // warnings are not lost, because the build method also adds them to the residual risks.
        decision.revisitWhen = std::move(failed);
    } else {
        decision.state = sliceExecution != nullptr ? ChiefDecisionState::accepted : ChiefDecisionState::proposed;
        decision.revisitWhen = plan->warnings;
    }
    return decision;
}

ChiefDecision verificationDecision(const VerificationReport& verification, const LedgerLines& evidence) {
    LedgerLines failing;
    for (const auto& command : verification.commands) {
        if (ledgerCommandFails(command)) failing.push_back(command.command);
    }
    // Taken before the list is moved away below. The initialiser runs its elements from left to
    // right, so the failure count in the rationale is also read before the final element empties
    // the list. With exit codes 0, 1 and none, the text says 3 results and 2 failures.
    const bool clean = failing.empty();
    return ChiefDecision{Uuid::random(),
                         ChiefDecisionScope::verification,
                         "Verification acceptance",
                         clean ? "Accept the current local verification evidence."
                               : "Hold closeout until failing verification commands are resolved.",
                         "Verification has " + std::to_string(verification.commands.size()) + " command result(s), " +
                             std::to_string(failing.size()) + " failure(s), and " +
                             std::to_string(verification.skippedChecks.size()) + " skipped check(s).",
                         AgentRole::reviewer,
                         clean ? ChiefDecisionState::accepted : ChiefDecisionState::needsAttention,
                         evidence,
                         verification.skippedChecks,
                         std::move(failing)};
}

// Used both for the review decision's consequences and for the residual risks, so a finding reads
// the same in both places, for example "high: a.cpp - missing check".
std::string findingLine(const DiffReviewFinding& finding) {
    return finding.severity + ": " + finding.file + " - " + finding.message;
}

// A single finding of whatever severity keeps the release open. The files to revisit get one entry
// per finding, so a file with two findings is named twice.
ChiefDecision reviewDecision(const DiffReviewReport& review) {
    LedgerLines findingLines;
    LedgerLines files;
    for (const auto& finding : review.findings) {
        findingLines.push_back(findingLine(finding));
        files.push_back(finding.file);
    }
    const bool clean = review.findings.empty();
    // The evidence here is the list of changed files, not the brief's evidence titles that the
    // other decisions carry.
    return ChiefDecision{Uuid::random(),
                         ChiefDecisionScope::release,
                         "Diff review disposition",
                         clean ? "The inspected diff has no recorded blocking finding."
                               : "Keep release closeout open until diff findings are resolved.",
                         "Diff review inspected " + std::to_string(review.changedFiles.size()) +
                             " changed file(s) and recorded " + std::to_string(review.findings.size()) + " finding(s).",
                         AgentRole::reviewer,
                         clean ? ChiefDecisionState::accepted : ChiefDecisionState::needsAttention,
                         review.changedFiles,
                         std::move(findingLines),
                         std::move(files)};
}

// Kept apart from the live model terms, so that a request can raise one gate without the other.
// New terms have to be in lower case, because they are compared with a lowered request line.
constexpr std::array<std::string_view, 11> remoteTriggerTerms = {
    "deploy",     "publish", "push",    "cloudflare", "github",    "remote",
    "cloud sync", "plugin",  "install", "provision",  "migration",
};
constexpr std::array<std::string_view, 6> liveModelTriggerTerms = {
    "deepseek", "live model", "model call", "provider call", "api request", "invoke model",
};

// Returns the same three gates in the same order for every brief. The request's wording moves the
// first two between pending and not required, while the gate for destructive operations is blocked
// whatever the request says.
std::vector<ChiefApprovalGate> approvalGates(const ProjectChiefBrief& brief) {
    // The background keeps the request cut to its first characters, so words further in are not seen.
    std::string requestLine;
    const auto line = std::find_if(brief.background.begin(), brief.background.end(),
                                   [](const std::string& text) { return startsWith(text, "Request:"); });
    // Only the first line with the prefix is searched. If there is none, the text stays empty, no
    // term matches and neither of the first two gates becomes pending.
    if (line != brief.background.end()) requestLine = lowercased(*line);
    const bool remote = containsAny(requestLine, remoteTriggerTerms);
    const bool liveModel = containsAny(requestLine, liveModelTriggerTerms);
    return {
        ChiefApprovalGate{Uuid::random(),
                          "Remote resource changes",
                          remote ? ChiefApprovalGateState::pending : ChiefApprovalGateState::notRequired,
                          "Cloudflare, GitHub, external plugins, and other remote mutations require explicit user "
                          "approval.",
                          {"Requested remote scope", "Rollback plan", "Secret and cost boundary"},
                          {"Provision", "Deploy", "Migrate", "Install"}},
        ChiefApprovalGate{Uuid::random(),
                          "Live Chief model invocation",
                          liveModel ? ChiefApprovalGateState::pending : ChiefApprovalGateState::notRequired,
                          "The current Chief output is locally constructed; live provider execution requires a "
                          "configured endpoint and credential reference.",
                          {brief.route.displayName, brief.modelInvocation.modelID,
                           "Credential reference available without plaintext persistence"},
                          {"Provider network request"}},
        ChiefApprovalGate{
            Uuid::random(),
            "Destructive operations",
            ChiefApprovalGateState::blocked,
            "Destructive commands stay blocked unless the user explicitly requests and approves the exact "
            "operation.",
            {"Exact command", "Affected paths", "Recovery path"},
            {"Delete", "Reset", "Overwrite"}},
    };
}

}  // namespace

ChiefDecisionLedger ChiefDecisionLedgerBuilder::build(const ProjectChiefBrief& brief, const MultiAgentCodingPlan* plan,
                                                      const SliceExecutionReport* sliceExecution,
                                                      const VerificationReport* verification,
                                                      const DiffReviewReport* review, Date now) const {
    // The smaller of the two numbers keeps the end iterator inside the list: a brief with fewer
    // titles than the limit contributes all of them.
    const auto evidenceCount = std::min(brief.evidenceTitles.size(), decisionEvidenceTitles);
    const LedgerLines evidence(brief.evidenceTitles.begin(),
                               brief.evidenceTitles.begin() + static_cast<std::ptrdiff_t>(evidenceCount));

    // The order is fixed: scope, architecture and execution come first, followed by verification
    // and review if those records exist.
    auto decisions = baselineDecisions(brief, evidence);
    decisions.push_back(executionDecision(plan, sliceExecution, evidence));
    // Risks are collected in the order plan, verification, review, slice results, skipped checks.
    // Since the first occurrence survives the later clean-up, a line found in both plan and
    // verification keeps its place among the plan's warnings.
    LedgerLines risks = plan != nullptr ? plan->warnings : LedgerLines{};
    if (verification != nullptr) {
        decisions.push_back(verificationDecision(*verification, evidence));
        risks.insert(risks.end(), verification->residualRisks.begin(), verification->residualRisks.end());
    }
    if (review != nullptr) {
        decisions.push_back(reviewDecision(*review));
        for (const auto& finding : review->findings) risks.push_back(findingLine(finding));
    }
    if (sliceExecution != nullptr) {
        for (const auto& result : sliceExecution->results)
            risks.insert(risks.end(), result.residualRisks.begin(), result.residualRisks.end());
        risks.insert(risks.end(), sliceExecution->skippedChecks.begin(), sliceExecution->skippedChecks.end());
    }

    ChiefDecisionLedger ledger;
    // Ledger, decisions and gates get fresh random identifiers on each build, so two builds from
    // equal inputs do not compare equal.
    ledger.id = Uuid::random();
    ledger.taskID = brief.taskID;
    ledger.briefID = brief.id;
    if (plan != nullptr) ledger.planID = plan->id;
    ledger.decisions = std::move(decisions);
    ledger.approvalGates = approvalGates(brief);
    ledger.residualRisks = uniqueLedgerLines(risks);
    // Held to the whole second the stored form keeps, so a ledger read back equals the one built.
    ledger.createdAt = wholeSeconds(now);
    return ledger;
}

}  // namespace tolvarine
