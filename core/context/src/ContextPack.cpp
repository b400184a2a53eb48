/*
 * Saves and restores a context pack with its evidence, retrieval results and optional manifest. On
 * reading, taskID is the one key that must exist; the others fall back to a default or stay empty.
 */
#include "context/ContextPack.hpp"

#include <chrono>

namespace tolvarine {

void to_json(Json& out, const ContextPack& pack) {
    out = Json::object();
    out["id"] = json::encode(pack.id);
    out["taskID"] = json::encode(pack.taskID);
    out["generatedAt"] = json::encode(pack.generatedAt);
    out["tokenBudget"] = pack.tokenBudget;
    // Evidence goes through its own to_json, which omits the excerpt, so a pack written here and
    // read back has evidence with empty excerpts.
    out["evidence"] = json::encode(pack.evidence);
    json::setOptional(out, "queryPlanSummary", pack.queryPlanSummary);
    json::setOptional(out, "indexFingerprint", pack.indexFingerprint);
    out["retrievalStatus"] = json::encode(pack.retrievalStatus);
    json::setOptional(out, "retrievalDiagnostics", pack.retrievalDiagnostics);
    json::setOptional(out, "degradedReason", pack.degradedReason);
    json::setOptional(out, "manifest", pack.manifest);
}

void from_json(const Json& in, ContextPack& pack) {
    json::requireObject(in);
    auto id = json::optional<Uuid>(in, "id");
    // Without a stored id or date, the random id and the current time differ from one read to the
    // next, so such a record does not reload as an equal pack.
    pack.id = id ? *id : Uuid::random();
    pack.taskID = json::required<Uuid>(in, "taskID");
    auto generatedAt = json::optional<Date>(in, "generatedAt");
    pack.generatedAt = generatedAt ? *generatedAt : currentDate();
    pack.tokenBudget = json::valueOr<std::int64_t>(in, "tokenBudget", ContextBudgetPlan::defaultTotalTokens);
    pack.evidence = json::valueOr<std::vector<ContextEvidence>>(in, "evidence", {});
    pack.queryPlanSummary = json::optional<RAGQueryPlanSummary>(in, "queryPlanSummary");
    pack.indexFingerprint = json::optional<std::string>(in, "indexFingerprint");
    // A record that names no retrieval status is marked legacy, not complete or failed.
    pack.retrievalStatus = json::valueOr<RAGRetrievalStatus>(in, "retrievalStatus", RAGRetrievalStatus::legacy);
    pack.retrievalDiagnostics = json::optional<RAGRetrievalDiagnostics>(in, "retrievalDiagnostics");
    pack.degradedReason = json::optional<std::string>(in, "degradedReason");
    pack.manifest = json::optional<ContextManifest>(in, "manifest");
}

}  // namespace tolvarine
