// Derives a task's decision ledger from its chief brief and, when they exist, its coding plan, slice
// execution report, local verification and diff review: the decisions the chief stands behind, three
// approval gates keyed on words of the user's request, and the residual risks of every input. Calls no
// model, runs nothing and reads nothing but its arguments.
#pragma once

#include "foundation/Dates.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "review/DiffReviewReport.hpp"
#include "workflow/SliceExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <cstddef>

namespace tolvarine {

class ChiefDecisionLedgerBuilder {
public:
    /// Evidence titles of the brief that every decision but the review disposition carries.
    static constexpr std::size_t decisionEvidenceTitles = 6;

    /// The caller passes each report only when it belongs to the brief's task (a verification report
    /// only when it holds a command). Never fails.
    ChiefDecisionLedger build(const ProjectChiefBrief& brief, const MultiAgentCodingPlan* plan,
                              const SliceExecutionReport* sliceExecution, const VerificationReport* verification,
                              const DiffReviewReport* review, Date now = currentDate()) const;
};

}  // namespace tolvarine
