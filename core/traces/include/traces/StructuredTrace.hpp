// The trace of one governed run of a task: the prompt's fingerprint (never the prompt), its status, the
// model routes in play, the spans and a bounded failure. The run's reports ride along in memory only and are
// never part of the stored or exported form.
#pragma once

#include "foundation/Dates.hpp"
#include "foundation/Json.hpp"
#include "foundation/Uuid.hpp"
#include "governance/TraceStatus.hpp"
#include "models/ModelRoute.hpp"
#include "oversight/ChiefDecisionLedger.hpp"
#include "oversight/RunControlSnapshot.hpp"
#include "review/DiffReviewReport.hpp"
#include "traces/StructuredFailure.hpp"
#include "traces/TraceSpan.hpp"
#include "workflow/AgentWorkResult.hpp"
#include "workflow/VerificationReport.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarine {

struct StructuredTrace {
    Uuid id;
    Uuid taskID;
    std::string promptFingerprint;
    TraceStatus status = TraceStatus::succeeded;
    std::vector<ModelRoute> modelRoutes;
    std::optional<VerificationReport> verification;
    std::optional<DiffReviewReport> review;
    std::vector<AgentWorkResult> agentResults;
    std::optional<ChiefDecisionLedger> decisionLedger;
    std::optional<RunControlSnapshot> runControlSnapshot;
    /// In the order they were added.
    std::vector<TraceSpan> spans;
    std::optional<StructuredFailure> failure;
    Date createdAt;
    /// Absent while running.
    std::optional<Date> completedAt;

    /// The trace of `parts`' id, task, routes, reports, spans and failure (taken as given), with the
    /// fingerprint of the prompt, which is not kept. Without a status the derived one is taken; without a
    /// completion time a terminal trace completes when it was created. Both times are kept to the whole
    /// second, the precision they are stored with. Never fails.
    static StructuredTrace make(StructuredTrace parts, std::string_view prompt, std::optional<TraceStatus> status,
                                Date createdAt, std::optional<Date> completedAt = std::nullopt);
    /// The same, for a fingerprint computed elsewhere, which is stored as given.
    static StructuredTrace makeWithFingerprint(StructuredTrace parts, std::string promptFingerprint,
                                               std::optional<TraceStatus> status, Date createdAt,
                                               std::optional<Date> completedAt = std::nullopt);

    /// `failed` for a failure, a verification command without exit code 0 or a failed agent result;
    /// otherwise `succeeded`.
    static TraceStatus derivedStatus(const std::optional<StructuredFailure>& failure,
                                     const std::optional<VerificationReport>& verification,
                                     const std::vector<AgentWorkResult>& agentResults);

    /// The tolerant reading of a stored or older trace: only `taskID` is required. A missing `id` takes
    /// `fallbackID` when given (the id of the row it was stored under), else a fresh one; a missing
    /// `promptFingerprint` is the fingerprint of the older `prompt` key, whose text is not kept; a missing
    /// `createdAt` is `now` to the whole second. A key that is present must hold a valid value.
    static StructuredTrace decode(const Json& in, std::optional<Uuid> fallbackID = std::nullopt,
                                  std::optional<Date> now = std::nullopt);

    friend bool operator==(const StructuredTrace&, const StructuredTrace&) = default;
};

/// Writes only id, taskID, promptFingerprint, status, modelRoutes, spans, failure (when present),
/// createdAt and completedAt (when present): never a prompt and none of the reports.
void to_json(Json& out, const StructuredTrace& trace);
/// StructuredTrace::decode without a fallback id.
void from_json(const Json& in, StructuredTrace& trace);

}  // namespace tolvarine
