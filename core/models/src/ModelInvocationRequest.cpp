#include "models/ModelInvocationRequest.hpp"

namespace tolvarine {

void to_json(Json& out, const ModelInvocationRequest& request) {
    out = Json::object();
    out["id"] = json::encode(request.id);
    out["role"] = json::encode(request.role);
    out["provider"] = json::encode(request.provider);
    out["modelID"] = request.modelID;
    out["prompt"] = request.prompt;
    out["context"] = json::encode(request.context);
    out["secretReference"] = json::encode(request.secretReference);
    json::setOptional(out, "endpoint", request.endpoint);
}

void from_json(const Json& in, ModelInvocationRequest& request) {
    json::requireObject(in);
    request.id = json::required<Uuid>(in, "id");
    request.role = json::required<AgentRole>(in, "role");
    request.provider = json::required<ModelProvider>(in, "provider");
    request.modelID = json::required<std::string>(in, "modelID");
    request.prompt = json::required<std::string>(in, "prompt");
    request.context = json::required<std::vector<std::string>>(in, "context");
    request.secretReference = json::required<SecretReference>(in, "secretReference");
    request.endpoint = json::optional<UserModelEndpoint>(in, "endpoint");
}

}  // namespace tolvarine
