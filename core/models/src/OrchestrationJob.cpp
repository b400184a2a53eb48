/*
 * Writes an orchestration job to JSON and reads it back under the same six keys, all of them
 * required. The environment requirements hold the names of variables and not their values, so that
 * field stores no key itself.
 */
#include "models/OrchestrationJob.hpp"

namespace tolvarine {

void to_json(Json& out, const OrchestrationJob& job) {
    out = Json::object();
    out["id"] = job.id;
    out["role"] = job.role;
    out["provider"] = job.provider;
    out["modelID"] = job.modelID;
    out["prompt"] = job.prompt;
    out["environmentRequirements"] = json::encode(job.environmentRequirements);
}

void from_json(const Json& in, OrchestrationJob& job) {
    job.id = json::required<Uuid>(in, "id");
    job.role = json::required<AgentRole>(in, "role");
    job.provider = json::required<ModelProvider>(in, "provider");
    job.modelID = json::required<std::string>(in, "modelID");
    job.prompt = json::required<std::string>(in, "prompt");
    job.environmentRequirements = json::required<std::vector<std::string>>(in, "environmentRequirements");
}

}  // namespace tolvarine
