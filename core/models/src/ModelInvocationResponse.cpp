#include "models/ModelInvocationResponse.hpp"

namespace tolvarine {

void to_json(Json& out, const ModelInvocationResponse& response) {
    out = Json::object();
    out["id"] = json::encode(response.id);
    out["requestID"] = json::encode(response.requestID);
    out["provider"] = json::encode(response.provider);
    out["modelID"] = response.modelID;
    out["output"] = response.output;
    out["rawSummary"] = response.rawSummary;
    out["succeeded"] = response.succeeded;
    out["createdAt"] = json::encode(response.createdAt);
}

void from_json(const Json& in, ModelInvocationResponse& response) {
    json::requireObject(in);
    response.id = json::required<Uuid>(in, "id");
    response.requestID = json::required<Uuid>(in, "requestID");
    response.provider = json::required<ModelProvider>(in, "provider");
    response.modelID = json::required<std::string>(in, "modelID");
    response.output = json::required<std::string>(in, "output");
    response.rawSummary = json::required<std::string>(in, "rawSummary");
    response.succeeded = json::required<bool>(in, "succeeded");
    response.createdAt = json::required<Date>(in, "createdAt");
}

}  // namespace tolvarine
