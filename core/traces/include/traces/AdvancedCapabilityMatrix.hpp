// The capability board: the workbench's 24 advanced capabilities, each rated from the records of the open
// project and task. Pure presentation: it reads what it is given, changes and stores nothing, and cannot fail.
#pragma once

#include "codex/CodexAppServerTranscript.hpp"
#include "models/ModelRoute.hpp"
#include "models/UserModelEndpoint.hpp"
#include "orchestration/CrossProjectOrchestrationPlan.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/ProjectChiefBrief.hpp"
#include "planning/MultiAgentCodingPlan.hpp"
#include "review/DiffReviewReport.hpp"
#include "sync/SyncRecord.hpp"
#include "traces/AdvancedCapabilityStatus.hpp"
#include "traces/StructuredTrace.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvarine {

class AdvancedCapabilityMatrix {
public:
    /// What the board reads of the task's multi-agent coding plan.
    struct CodingPlanSummary {
        std::int64_t sliceCount = 0;
        std::int64_t maxParallelism = 0;
        bool requiresWorktreeIsolation = false;

        static CodingPlanSummary of(const MultiAgentCodingPlan& plan);
    };

    /// What the board reads of the chief agent's brief for the task.
    struct ChiefBriefSummary {
        std::int64_t evidenceTitleCount = 0;
        /// The display name of the brief's route, shown as it is.
        std::string routeDisplayName;
        std::int64_t roveroCapabilityCount = 0;

        static ChiefBriefSummary of(const ProjectChiefBrief& brief);
    };

    /// What the board reads of the cross-project plan: its status's case name and its counts.
    struct CrossProjectPlanSummary {
        std::string status;
        std::int64_t executionWaveCount = 0;
        std::int64_t blockedProjectCount = 0;
        std::int64_t maxParallelism = 0;
        std::int64_t completionGateCount = 0;
        std::int64_t failedGateCount = 0;
        std::int64_t gateAttemptCount = 0;
        std::int64_t recoverableProjectCount = 0;

        /// The counts of the plan's waves, runs, gates, results and attempts; recoverable projects as the
        /// recovery planner finds them.
        static CrossProjectPlanSummary of(const CrossProjectOrchestrationPlan& plan);
    };

    struct Inputs {
        std::vector<UserModelEndpoint> customModels;
        /// The whole role route table.
        std::vector<ModelRoute> routes;
        std::optional<DiffReviewReport> lastReview;
        /// The current task's structured trace.
        std::optional<StructuredTrace> lastEval;
        std::optional<CodingPlanSummary> codingPlan;
        std::optional<ChiefBriefSummary> chiefBrief;
        std::optional<ChiefDecisionLedger> decisionLedger;
        /// The current task's first sync record.
        std::optional<SyncRecord> cloudSyncRecord;
        std::optional<CodexAppServerTranscript> appServerTranscript;
        std::int64_t externalSessionCount = 0;
        std::int64_t queuedFollowUpCount = 0;
        std::optional<CrossProjectPlanSummary> crossProjectPlan;
    };

    /// Exactly 24 rows, always in the same order. Never fails.
    std::vector<AdvancedCapabilityStatus> statuses(const Inputs& inputs) const;
};

}  // namespace tolvarine
