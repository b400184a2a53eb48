/*
 * Builds the JSON messages of the conversation with the app-server: initialize, initialized,
 * thread start or resume, then turn start. The request ids are fixed at 1, 2 and 3, and the runner
 * picks its next step from the id of the reply, so the numbers here and its switch must agree. The
 * functions hold no state; callers pass in the thread id, working directory and sandbox.
 */
#include "codex/AppServerLiveMessages.hpp"

#include "codex/AppServerInitializeParams.hpp"
#include "codex/AppServerThreadStartParams.hpp"
#include "codex/AppServerTurnInput.hpp"
#include "codex/JSONRPCMethodNotification.hpp"
#include "codex/JSONRPCRequest.hpp"
#include "foundation/Paths.hpp"

namespace tolvarine {

namespace {

// The agent is told not to ask for approval; the runner ends the run if a server request arrives
// all the same.
constexpr std::string_view approvalPolicy = "never";
constexpr std::string_view approvalsReviewer = "user";

// Params is deduced, so a typed struct and a plain Json object both go through the same envelope.
template <typename Params>
Json request(std::string method, std::int64_t id, Params params, const std::optional<W3CTraceContext>& trace) {
    JSONRPCRequest<Params> message;
    message.method = std::move(method);
    message.id = id;
    message.params = std::move(params);
    message.trace = trace;
    return json::encode(message);
}

}  // namespace

Json AppServerLiveMessages::initializeRequest(const std::optional<W3CTraceContext>& trace) {
    return request("initialize", 1, AppServerInitializeParams::tolvarine(), trace);
}

Json AppServerLiveMessages::initializedNotification() {
    return json::encode(JSONRPCMethodNotification{.method = "initialized"});
}

// The sandbox is the short name from sandboxValue, while the turn request takes the object form
// from sandboxPolicyObject.
Json AppServerLiveMessages::threadStartRequest(const std::filesystem::path& cwd, std::string_view sandbox,
                                               bool ephemeral, const std::optional<std::string>& model,
                                               const std::optional<W3CTraceContext>& trace) {
    const AppServerThreadStartParams params{
        .model = model,
        .cwd = cwd.string(),
        .approvalPolicy = std::string(approvalPolicy),
        .approvalsReviewer = std::string(approvalsReviewer),
        .sandbox = std::string(sandbox),
        .ephemeral = ephemeral,
    };
    return request("thread/start", 2, params, trace);
}

Json AppServerLiveMessages::threadResumeRequest(std::string_view threadID, const std::filesystem::path& cwd,
                                                std::string_view sandbox, const std::optional<std::string>& model,
                                                const std::optional<W3CTraceContext>& trace) {
    Json params = Json::object();
    params["threadId"] = threadID;
    params["cwd"] = cwd.string();
    params["approvalPolicy"] = approvalPolicy;
    params["approvalsReviewer"] = approvalsReviewer;
    params["sandbox"] = sandbox;
    json::setOptional(params, "model", model);
    // Shares id 2 with thread/start because a run sends one or the other, and the reply to both is
    // read for a thread id.
    return request("thread/resume", 2, std::move(params), trace);
}

Json AppServerLiveMessages::turnStartRequest(std::string_view threadID, std::string_view prompt,
                                             const std::filesystem::path& cwd, const std::optional<std::string>& model,
                                             const std::optional<Json>& sandboxPolicy,
                                             const std::optional<W3CTraceContext>& trace) {
    const AppServerTurnInput input{.type = "text", .text = std::string(prompt), .textElements = {}};
    Json params = Json::object();
    params["threadId"] = threadID;
    // The input field is an array, so the single prompt is wrapped in one.
    params["input"] = Json::array({json::encode(input)});
    params["cwd"] = cwd.string();
    params["approvalPolicy"] = approvalPolicy;
    json::setOptional(params, "model", model);
    json::setOptional(params, "sandboxPolicy", sandboxPolicy);
    return request("turn/start", 3, std::move(params), trace);
}

// A missing profile counts as workspace-write; read-only needs a profile that asks for it.
std::string_view AppServerLiveMessages::sandboxValue(const std::optional<SandboxProfile>& typedProfile) {
    return typedProfile && typedProfile->mode == SandboxMode::readOnly ? "read-only" : "workspace-write";
}

Json AppServerLiveMessages::sandboxPolicyObject(const SandboxProfile& profile,
                                                const std::filesystem::path& projectRoot) {
    // Used for the read side in both modes; they differ in the writable roots and the network
    // setting.
    const Json fullAccess = Json::object({{"type", "fullAccess"}});
    Json policy = Json::object();
    if (profile.mode == SandboxMode::workspaceWrite) {
        policy["type"] = "workspaceWrite";
        policy["writableRoots"] = Json::array({standardizedPath(projectRoot.string())});
        policy["networkAccess"] = profile.commandNetworkEnabled;
        policy["readOnlyAccess"] = fullAccess;
    } else {
        policy["type"] = "readOnly";
        policy["access"] = fullAccess;
    }
    return policy;
}

// The newline ends the message, as the agent's stream carries one JSON document per line.
std::string AppServerLiveMessages::encodeLine(const Json& message) {
    auto line = json::dumpSorted(message, true);
    line.push_back('\n');
    return line;
}

}  // namespace tolvarine
