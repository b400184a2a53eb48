/*
 * Plans a turn as the JSON lines a client would send, and reads a recorded transcript back into
 * messages. Nothing is sent from here: startTurnPlan returns the four lines in conversation order,
 * with ids 1 to 3 on the requests. The live conversation builds its messages in
 * AppServerLiveMessages, so a change to one does not reach the other.
 */
#include "codex/CodexAppServerAdapter.hpp"

#include "codex/AppServerInitializeParams.hpp"
#include "codex/AppServerThreadStartParams.hpp"
#include "codex/AppServerTurnStartParams.hpp"
#include "codex/JSONRPCMethodNotification.hpp"
#include "codex/JSONRPCRequest.hpp"

namespace tolvarine {

namespace {

template <typename Params>
std::string previewRequest(std::string method, std::int64_t id, Params params) {
    JSONRPCRequest<Params> request;
    request.method = std::move(method);
    request.id = id;
    request.params = std::move(params);
    // Invalid UTF-8 in the prompt is written as U+FFFD, so every line is valid text.
    return json::dump(json::encode(request));
}

}  // namespace

CodexAppServerTurnPlan CodexAppServerAdapter::startTurnPlan(const std::optional<std::string>& model,
                                                            const std::filesystem::path& cwd,
                                                            const std::string& prompt) const {
    const AppServerThreadStartParams threadStart{
        .model = model,
        .cwd = cwd.string(),
        .approvalPolicy = "never",
        .approvalsReviewer = "user",
        .sandbox = "workspace-write",
        .ephemeral = true,
    };
    // The real thread id is known only once thread/start is answered, so the plan carries the
    // literal $threadId in its place.
    const AppServerTurnStartParams turnStart{
        .threadId = "$threadId",
        .input = {AppServerTurnInput{.type = "text", .text = prompt, .textElements = {}}},
    };

    CodexAppServerTurnPlan plan;
    plan.id = Uuid::random();
    plan.model = model;
    plan.cwd = cwd.string();
    plan.prompt = prompt;
    // The initialized line has no id because a notification gets no reply.
    plan.messages = {
        previewRequest("initialize", 1, AppServerInitializeParams::tolvarine()),
        json::dump(json::encode(JSONRPCMethodNotification{.method = "initialized"})),
        previewRequest("thread/start", 2, threadStart),
        previewRequest("turn/start", 3, turnStart),
    };
    return plan;
}

std::vector<AppServerMessage> CodexAppServerAdapter::parseTranscript(const std::vector<std::string>& lines) const {
    std::vector<AppServerMessage> messages;
    messages.reserve(lines.size());
    // One message per line, unknown included, so positions match the input.
    for (const auto& line : lines) messages.push_back(AppServerMessage::parseLine(line));
    return messages;
}

}  // namespace tolvarine
