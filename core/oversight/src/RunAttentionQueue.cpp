/*
 * Turns the records of a run into attention items and puts the joined list in order. The builders
 * pick out the entries that call for attention and return a fresh list, while the append helpers
 * add to a list the caller owns, so a caller can filter records itself first. An item's id is
 * usually a prefix plus the record's id, or a position and slug where the entry is plain text.
 * deduplicated belongs before sortQueue, since it keeps the first of several equal items in
 * builder order.
 */
#include "oversight/RunAttentionQueue.hpp"

#include "foundation/LocaleCollator.hpp"
#include "foundation/SecretRedactor.hpp"
#include "foundation/Text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

namespace tolvarine {

namespace {

using Kind = RunAttentionKind;
using Priority = RunAttentionPriority;

// These prefixes and words are shared: appendExternalAgent writes ids and titles with them, and
// agentTitle recognises agent items by them and splits the title again.
constexpr std::string_view agentFailedPrefix = "agent-failed-";
constexpr std::string_view agentInputPrefix = "agent-input-";
constexpr std::string_view agentFailedWords = "failed";
constexpr std::string_view agentInputWords = "needs input";

std::string agentTitleText(const ExternalAgentSession& session, std::string_view words) {
    return session.name + " " + std::string(words);
}

void addAttention(RunAttentionQueue::Items& out, std::string id, Kind kind, Priority priority, std::string title,
                  std::string detail, std::vector<std::string> evidence = {}) {
    out.push_back(
        RunAttentionItem{std::move(id), kind, priority, std::move(title), std::move(detail), std::move(evidence)});
}

// Plain-text entries have no id of their own, so the zero-based position keeps two equal texts
// apart. Prefix "slice-check-skipped-", position 2 and text "Run lint" give
// "slice-check-skipped-2-run-lint" if the slug limit leaves the text whole.
std::string positioned(std::string_view prefix, std::size_t position, std::string_view text) {
    return std::string(prefix) + std::to_string(position) + "-" + RunAttentionQueue::checkSlug(text);
}

// A command without an exit code counts as failed. RunControlSnapshotBuilder applies the same test
// for its blocking evidence, so the two must change together.
bool attentionCommandFailed(const CommandEvidence& command) {
    return !command.exitCode || *command.exitCode != 0;
}

// Failed and skipped results raise an item, other states none. A failure is critical and carries
// its command when one was recorded; a skip is medium, so it does not count as high priority in
// the queue.
void appendSliceResult(RunAttentionQueue::Items& out, const AgentWorkResult& result) {
    if (result.state == AgentWorkState::failed) {
        std::vector<std::string> evidence;
        if (result.command) evidence.push_back(result.command->command);
        addAttention(out, "slice-failed-" + result.id.text(), Kind::failure, Priority::critical,
                     result.sliceTitle.value_or("Agent slice failed"), result.summary, std::move(evidence));
    } else if (result.state == AgentWorkState::skipped) {
        addAttention(out, "slice-skipped-" + result.id.text(), Kind::skippedCheck, Priority::medium,
                     result.sliceTitle.value_or("Agent slice skipped"), result.summary);
    }
}

}  // namespace

// Builds the text part of an id. "Run Lint (fast)" is lowercased, its blanks become hyphens and
// the brackets are dropped, giving "run-lint-fast" if the limit allows 13 characters. Text made up
// of other signs alone gives an empty slug.
std::string RunAttentionQueue::checkSlug(std::string_view text) {
    auto lowered = lowercased(text);
    std::replace(lowered.begin(), lowered.end(), ' ', '-');
    std::string slug;
    std::size_t kept = 0;
    // Walking by grapheme keeps a letter together with its combining marks, so the cut at the
    // limit does not split a character. The test looks at the first scalar, then the whole
    // grapheme is copied.
    forEachGrapheme(lowered, [&](std::string_view character) {
        char32_t first = 0;
        decodeScalar(character, 0, first);
        if (character == "-" || isLetterOrNumber(first)) {
            slug += character;
            ++kept;
        }
        // Returning false ends the walk at the limit, which counts kept graphemes, not bytes or
        // dropped characters.
        return kept < checkSlugCharacters;
    });
    return slug;
}

// A check that is not required stays out of the queue whatever its status. For a required one,
// every status other than passed is raised as a failure. The check's task is not tested here, so
// the caller has to filter by task.
void RunAttentionQueue::appendTaskCheck(Items& out, const TaskCheckResult& check) {
    if (!check.definition.required || check.status == RunAssertionStatus::passed) return;
    addAttention(out, "task-check-" + check.id.text(), Kind::failure, Priority::high,
                 "Plan check: " + std::string(readableCheckName(check.definition.category)), check.reasonCode,
                 check.evidenceFingerprints);
}

// Neither state nor task of the proposal is tested, so a caller that wants this task's pending
// ones must select them first. The summaries of the operations are joined into one detail text.
void RunAttentionQueue::appendUpdateProposal(Items& out, const TaskUpdateProposal& proposal) {
    std::vector<std::string> summaries;
    summaries.reserve(proposal.operations.size());
    for (const auto& operation : proposal.operations) summaries.push_back(operation.summary);
    addAttention(out, "task-update-" + proposal.id.text(), Kind::approval, Priority::high, "Plan update needs review",
                 join(summaries, " "), proposal.reasonCodes);
}

RunAttentionQueue::Items RunAttentionQueue::goalPlanItems(const PlanRevision* plan,
                                                          const PlanReconciliation* reconciliation,
                                                          std::span<const TaskUpdateProposal> proposals) {
    Items out;
    // A plan has one state, so it raises at most one item, and states other than proposed and
    // stale raise none. Stale ranks critical, proposed high.
    if (plan != nullptr && plan->state == PlanRevisionState::proposed) {
        addAttention(
            out, "goal-plan-proposed-" + plan->id.text(), Kind::approval, Priority::high,
            "Goal-driven plan needs activation",
            "Review goals, strategy, task ownership, checks, and model assignments before activating revision " +
                std::to_string(plan->version) + ".",
            {plan->bindingFingerprint()});
    } else if (plan != nullptr && plan->state == PlanRevisionState::stale) {
        addAttention(out, "goal-plan-stale-" + plan->id.text(), Kind::risk, Priority::critical, "Active plan is stale",
                     "Prompt, context, knowledge, policy, tools, sandbox, or model capability drifted.",
                     {plan->bindingFingerprint()});
    }
    if (reconciliation != nullptr) {
        for (const auto& check : reconciliation->checks) appendTaskCheck(out, check);
    }
    for (const auto& proposal : proposals) appendUpdateProposal(out, proposal);
    return out;
}

// A null ledger gives an empty list, as null does in the other builders, so callers need no check
// of their own.
RunAttentionQueue::Items RunAttentionQueue::approvalItems(const ChiefDecisionLedger* from) {
    Items out;
    if (from == nullptr) return out;
    for (const auto& gate : from->approvalGates) {
        if (gate.state != ChiefApprovalGateState::pending) continue;
        addAttention(out, "approval-" + gate.id.text(), Kind::approval, Priority::high, gate.title, gate.reason,
                     gate.requiredEvidence);
    }
    return out;
}

RunAttentionQueue::Items RunAttentionQueue::decisionItems(const ChiefDecisionLedger* from) {
    Items out;
    if (from == nullptr) return out;
    for (const auto& decision : from->decisions) {
        if (decision.state != ChiefDecisionState::needsAttention) continue;
        addAttention(out, "decision-" + decision.id.text(), Kind::risk, Priority::high, decision.title,
                     decision.decision, decision.evidenceTitles);
    }
    return out;
}

RunAttentionQueue::Items RunAttentionQueue::executionItems(const SliceExecutionReport* from,
                                                           std::span<const AgentWorkResult> replayAgentResults) {
    Items out;
    // The report wins over the replayed results and the two are never mixed: even a report with an
    // empty result list shuts the replayed ones out. The span is a view, so no results are copied.
    const std::span<const AgentWorkResult> results =
        from != nullptr ? std::span<const AgentWorkResult>(from->results) : replayAgentResults;
    for (const auto& result : results) appendSliceResult(out, result);
    if (from != nullptr) {
        for (std::size_t position = 0; position < from->skippedChecks.size(); ++position) {
            const auto& check = from->skippedChecks[position];
            addAttention(out, positioned("slice-check-skipped-", position, check), Kind::skippedCheck, Priority::medium,
                         "Slice check skipped", check);
        }
    }
    return out;
}

// Failed commands are critical, skipped checks medium and residual risks low. Only the failed
// commands therefore count as high priority in the builder, and a report with nothing but risks
// does not hold up closeout.
RunAttentionQueue::Items RunAttentionQueue::verificationItems(const VerificationReport* from) {
    Items out;
    if (from == nullptr) return out;
    for (const auto& command : from->commands) {
        if (!attentionCommandFailed(command)) continue;
        std::vector<std::string> evidence;
        if (!command.summary.empty()) evidence.push_back(command.summary);
        addAttention(out, "verification-" + command.id.text(), Kind::failure, Priority::critical,
                     "Verification command failed", command.command, std::move(evidence));
    }
    for (std::size_t position = 0; position < from->skippedChecks.size(); ++position) {
        const auto& check = from->skippedChecks[position];
        addAttention(out, positioned("verification-skipped-", position, check), Kind::skippedCheck, Priority::medium,
                     "Verification check skipped", check);
    }
    for (std::size_t position = 0; position < from->residualRisks.size(); ++position) {
        const auto& risk = from->residualRisks[position];
        addAttention(out, positioned("verification-risk-", position, risk), Kind::risk, Priority::low,
                     "Residual verification risk", risk);
    }
    return out;
}

RunAttentionQueue::Items RunAttentionQueue::reviewItems(const DiffReviewReport* from) {
    Items out;
    if (from == nullptr) return out;
    for (const auto& finding : from->findings) {
        // Severity is text here, so it is lowercased first: "High" and "HIGH" both give critical.
        // Any other word, even "low", gives high, so every finding counts as high priority in the
        // builder.
        const auto priority = lowercased(finding.severity) == "high" ? Priority::critical : Priority::high;
        addAttention(out, "review-" + finding.id.text(), Kind::review, priority, "Diff review finding",
                     finding.file + ": " + finding.message, {finding.severity, finding.file});
    }
    return out;
}

// Expects an open comment, because the evidence says "state=open" without testing the state.
// RunControlSnapshotBuilder filters by task and state before it calls this.
void RunAttentionQueue::appendReviewComment(Items& out, const DiffReviewComment& comment) {
    const auto location =
        comment.line ? enumString(comment.side) + " line " + std::to_string(*comment.line) : std::string("file-level");
    // Medium is the starting value, which warning and blocking raise. A severity added later stays
    // medium unless it gets a line here.
    Priority priority = Priority::medium;
    if (comment.severity == DiffReviewCommentSeverity::warning) priority = Priority::high;
    if (comment.severity == DiffReviewCommentSeverity::blocking) priority = Priority::critical;
    // A missing count and a count of 0 both read as "dispatch=pending"; a count of 2 gives
    // "dispatch-count=2".
    const bool dispatched = comment.dispatchCount && *comment.dispatchCount >= 1;
    addAttention(out, "review-comment-" + comment.id.text(), Kind::review, priority,
                 enumString(comment.severity) + " review comment",
                 comment.file + " \u00b7 " + location + ": " + comment.message,
                 {comment.file, location, "state=open",
                  dispatched ? "dispatch-count=" + std::to_string(*comment.dispatchCount) : "dispatch=pending"});
}

RunAttentionQueue::Items RunAttentionQueue::reviewCommentItems(std::span<const DiffReviewComment> from) {
    Items out;
    for (const auto& comment : from) appendReviewComment(out, comment);
    return out;
}

// Statuses other than failed and needsInput add nothing. Waiting for input is critical and a
// failure high, so an agent that needs an answer sorts above one that has failed.
void RunAttentionQueue::appendExternalAgent(Items& out, const ExternalAgentSession& session) {
    const auto& transcript = session.transcript;
    if (transcript.status == CodexAppServerTranscriptStatus::failed) {
        // The transcript keeps the agent's own error text as it came; it is shown, so it is redacted.
        const auto detail = transcript.errorMessage
                                ? SecretRedactor{}.redact(*transcript.errorMessage).text
                                : std::string("The persistent external agent stopped without completion.");
        addAttention(out, std::string(agentFailedPrefix) + session.id.text(), Kind::failure, Priority::high,
                     agentTitleText(session, agentFailedWords), detail, {session.projectPath});
    } else if (transcript.status == CodexAppServerTranscriptStatus::needsInput) {
        const auto request = transcript.pendingRequestMethod.value_or("unspecified interactive request");
        const auto thread = session.persistentThreadID().value_or("unavailable");
        addAttention(
            out, std::string(agentInputPrefix) + session.id.text(), Kind::agentInput, Priority::critical,
            agentTitleText(session, agentInputWords),
            "Review " + request + " and send an explicit follow-up in the persistent session. No approval is inferred.",
            {session.projectPath, "thread=" + thread});
    }
}

// Splits the title of an agent item into the session name and the fixed words. "Atlas failed" has
// 12 characters and "failed" has 6, so the blank must be at index 5 and the name is the first 5
// characters, "Atlas". Items whose id has neither prefix give nothing.
std::optional<RunAttentionQueue::AgentTitle> RunAttentionQueue::agentTitle(const RunAttentionItem& item) {
    for (const auto& [prefix, words] :
         {std::pair(agentFailedPrefix, agentFailedWords), std::pair(agentInputPrefix, agentInputWords)}) {
        // Id and title must fit the same pair, so a title that merely ends in "failed" is not
        // enough. The size test comes before the index, so the subtraction cannot wrap below zero.
        const std::string_view title = item.title;
        // The name, a blank, the words.
        if (!startsWith(item.id, prefix) || !endsWith(title, words) || title.size() <= words.size() ||
            title[title.size() - words.size() - 1] != ' ')
            continue;
        return AgentTitle{title.substr(0, title.size() - words.size() - 1), words};
    }
    return std::nullopt;
}

RunAttentionQueue::Items RunAttentionQueue::externalAgentItems(std::span<const ExternalAgentSession> from) {
    Items out;
    for (const auto& session : from) appendExternalAgent(out, session);
    return out;
}

RunAttentionQueue::Items RunAttentionQueue::crossProjectItems(const CrossProjectOrchestrationPlan* from) {
    Items out;
    if (from == nullptr || !from->projectRuns) return out;
    for (const auto& run : *from->projectRuns) {
        const bool blocked = run.status == CrossProjectProjectRunStatus::blocked;
        if (!blocked && run.status != CrossProjectProjectRunStatus::needsAttention) continue;
        const auto results = run.gateResults.value_or(std::vector<CrossProjectGateResult>{});
        // Failed gates are gathered first because their number goes into the evidence ahead of the
        // lines themselves. Two failures give "failed-gates=2", and their two lines follow the six
        // fixed entries.
        std::vector<std::string> failedLines;
        for (const auto& result : results) {
            if (result.status == CrossProjectGateResultStatus::failed)
                failedLines.push_back(std::string(displayName(result.kind)) + ": " + result.summary);
        }
        // A missing list counts as 0 and a missing wave as "unassigned", so the fixed entries keep
        // their places.
        std::vector<std::string> evidence = {
            "project=" + run.projectID.text(),
            "wave=" + (run.wave ? std::to_string(*run.wave) : std::string("unassigned")),
            "dependencies=" + std::to_string(run.dependencyProjectIDs.size()),
            "completion-gates=" + std::to_string(run.completionGates ? run.completionGates->size() : 0),
            "failed-gates=" + std::to_string(failedLines.size()),
            "gate-attempts=" + std::to_string(run.gateAttempts ? run.gateAttempts->size() : 0),
        };
        evidence.insert(evidence.end(), failedLines.begin(), failedLines.end());
        addAttention(out, "cross-project-" + run.projectID.text(), blocked ? Kind::risk : Kind::failure, Priority::high,
                     blocked ? "Cross-project dependency blocked" : "Cross-project run needs attention", run.message,
                     std::move(evidence));
    }
    return out;
}

// One item stands for all issues: a count of 3 gives "reports 3 issue(s)" and "docsIssueCount=3".
// Zero and negative counts give nothing.
std::optional<RunAttentionItem> RunAttentionQueue::docsGovernanceItem(std::int64_t docsIssueCount) {
    if (docsIssueCount <= 0) return std::nullopt;
    const auto count = std::to_string(docsIssueCount);
    return RunAttentionItem{"docs-governance-issues",
                            Kind::failure,
                            Priority::high,
                            "Documentation governance needs attention",
                            "The governed documentation check reports " + count + " issue(s).",
                            {"docsIssueCount=" + count}};
}

// Items with the same kind, title and detail count as one; id, priority and evidence are not
// compared. Two sessions of the same name that failed with the same error thus leave one item,
// with the id and evidence of the first.
RunAttentionQueue::Items RunAttentionQueue::deduplicated(Items items) {
    Items kept;
    kept.reserve(items.size());
    std::unordered_set<std::string> keys;
    keys.reserve(items.size());
    for (auto& item : items) {
        auto key = enumString(item.kind) + "|" + item.title + "|" + item.detail;
        if (keys.insert(std::move(key)).second) kept.push_back(std::move(item));
    }
    return kept;
}

void RunAttentionQueue::sortQueue(Items& items) {
    // Made once: building a collator costs far more than the comparisons of one queue.
    static const LocaleCollator collator({.ignoreCase = true, .rootLocale = true});
    // Higher priority comes first, which relies on the enumerators growing with urgency. Equal
    // priorities go by title, regardless of case and in the root locale, so the order does not
    // follow the user's language. The stable sort leaves full ties in builder order.
    std::stable_sort(items.begin(), items.end(), [](const RunAttentionItem& left, const RunAttentionItem& right) {
        if (left.priority != right.priority) return left.priority > right.priority;
        return collator.compare(left.title, right.title) < 0;
    });
}

}  // namespace tolvarine
