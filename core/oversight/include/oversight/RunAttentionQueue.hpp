// How each kind of record about a task becomes entries of its attention queue, and the queue's order.
// Each builder turns exactly what it is given into items, in the order of its input, without looking at
// task identities: the snapshot builder narrows the records to the task first.
#pragma once

#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/RunAttentionItem.hpp"
#include "planning/PlanReconciliation.hpp"
#include "planning/PlanRevision.hpp"
#include "planning/TaskUpdateProposal.hpp"
#include "review/DiffReviewComment.hpp"
#include "review/DiffReviewReport.hpp"
#include "sessions/ExternalAgentSession.hpp"
#include "workflow/AgentWorkResult.hpp"
#include "workflow/SliceExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct RunAttentionQueue {
    using Items = std::vector<RunAttentionItem>;

    /// Characters a check slug keeps.
    static constexpr std::size_t checkSlugCharacters = 48;

    /// A proposed or stale plan, then every required check that did not pass, then every proposal.
    static Items goalPlanItems(const PlanRevision* plan, const PlanReconciliation* reconciliation,
                               std::span<const TaskUpdateProposal> proposals);
    /// Pending approval gates.
    static Items approvalItems(const ChiefDecisionLedger* from);
    /// Decisions that need attention.
    static Items decisionItems(const ChiefDecisionLedger* from);
    /// Failed and skipped results (the report's, else the replayed ones), then the report's skipped checks.
    static Items executionItems(const SliceExecutionReport* from, std::span<const AgentWorkResult> replayAgentResults);
    /// Failed commands, skipped checks, residual risks.
    static Items verificationItems(const VerificationReport* from);
    static Items reviewItems(const DiffReviewReport* from);
    /// Every comment given.
    static Items reviewCommentItems(std::span<const DiffReviewComment> from);
    /// Sessions that failed or wait for input.
    static Items externalAgentItems(std::span<const ExternalAgentSession> from);
    /// Project runs that need attention or are blocked.
    static Items crossProjectItems(const CrossProjectOrchestrationPlan* from);
    /// One item when the count is above 0.
    static std::optional<RunAttentionItem> docsGovernanceItem(std::int64_t docsIssueCount);

    // The items of one record, appended: what the list builders above do per entry, for a caller that
    // filters its records without copying them.
    static void appendTaskCheck(Items& out, const TaskCheckResult& check);
    static void appendUpdateProposal(Items& out, const TaskUpdateProposal& proposal);
    static void appendReviewComment(Items& out, const DiffReviewComment& comment);
    static void appendExternalAgent(Items& out, const ExternalAgentSession& session);

    /// The items without a repeated kind, title and detail; the first of each stays, in order.
    static Items deduplicated(Items items);
    /// Highest priority first; at equal priority by title, ignoring case, by the root locale's collation
    /// (never the machine's); items that still tie keep their order.
    static void sortQueue(Items& items);

    /// The two parts of a title the queue composed around an external agent's name.
    struct AgentTitle {
        /// As the user named the agent.
        std::string_view name;
        /// The queue's own: "failed" or "needs input".
        std::string_view words;
    };
    /// The name and the words of an item's title that the queue composed as "<name> failed" or "<name> needs
    /// input"; nothing for any other item.
    static std::optional<AgentTitle> agentTitle(const RunAttentionItem& item);

    /// Lower-cased, blanks made "-", only letters, numbers and "-" kept, at most 48 characters; may be
    /// empty.
    static std::string checkSlug(std::string_view text);
};

}  // namespace tolvarine
