// Rates one task's delivery along the six lenses from the task's current artifacts: each lens looks only
// at what concerns it and yields one item. Stateless and deterministic: it reads no clock, file, store or
// network, and the same inputs always give the same report.
#pragma once

#include "context/ContextPack.hpp"
#include "foundation/TaskRun.hpp"
#include "governance/ExecutionEvent.hpp"
#include "governance/ExecutionRun.hpp"
#include "governance/RunEvaluationReport.hpp"
#include "models/ModelRoute.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/DeliveryEvaluationReport.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "review/DiffReviewComment.hpp"
#include "review/DiffReviewReport.hpp"
#include "workflow/SliceExecutionReport.hpp"
#include "workflow/VerificationReport.hpp"

#include <span>

namespace tolvarine {

class DeliveryEvaluationBuilder {
public:
    /// What the state hub holds for the task; a null pointer is an absent artifact. Artifacts of another
    /// task are not filtered out here: the coherence and evidence lenses judge them.
    struct Inputs {
        const TaskRun& task;
        std::span<const ModelRoute> routes{};
        const ContextPack& contextPack;
        const ProjectChiefBrief* chiefBrief = nullptr;
        const ChiefDecisionLedger* decisionLedger = nullptr;
        const MultiAgentCodingPlan* plan = nullptr;
        const SliceExecutionReport* sliceExecution = nullptr;
        /// The hub passes its verification report only when it holds a command.
        const VerificationReport* verification = nullptr;
        const DiffReviewReport* review = nullptr;
        /// The hub passes the comments of the task only.
        std::span<const DiffReviewComment> reviewComments{};
        const ExecutionRun* executionRun = nullptr;
        std::span<const ExecutionEvent> executionEvents{};
        const RunEvaluationReport* runEvaluation = nullptr;
    };

    /// The six items, tools, repair, alternatives, coherence, evidence and scope, for the task's id.
    /// Never fails.
    DeliveryEvaluationReport build(const Inputs& inputs) const;

    /// The dependency problems of a coding plan, in the order found: "duplicate slice title" once, then per
    /// slice "self dependency: <title>" and "missing dependency: <entry>" per unknown entry, then
    /// "dependency cycle". The cycle search keeps its own stack, so a chain of any length is safe.
    static std::vector<std::string> dependencyIssues(const MultiAgentCodingPlan& plan);
};

}  // namespace tolvarine
