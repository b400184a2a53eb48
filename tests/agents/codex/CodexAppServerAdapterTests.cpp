/*
 * Checks the preview of an app-server conversation that the adapter builds from a model, a
 * directory and a prompt, and the reading of transcript lines into messages. No server is
 * involved: a plan's lines are compared as text, decoded again as JSON, and handed to
 * parseTranscript as if they had been received.
 */
#include "codex/AppServerTurnStartParams.hpp"
#include "codex/CodexAppServerAdapter.hpp"
#include "codex/JSONRPCRequest.hpp"

#include <gtest/gtest.h>

namespace tolvarine {
namespace {

const std::string initializeLine =
    R"({"method":"initialize","id":1,"params":{"clientInfo":{"name":"Tolvarine","title":"Tolvarine","version":"v0.37.8"},)"
    R"("capabilities":{"experimentalApi":false,"requestAttestation":false,"mcpServerOpenaiFormElicitation":false,)"
    R"("optOutNotificationMethods":[]}}})";

TEST(CodexAppServerAdapterTests, TurnPlanPreviewsTheFourOpeningLines) {
    const CodexAppServerAdapter adapter;
    const std::string prompt = "Fix \"it\"\nin src/a.cpp";
    const auto plan = adapter.startTurnPlan(std::nullopt, "/work/project", prompt);
    EXPECT_FALSE(plan.model);
    EXPECT_EQ(plan.cwd, "/work/project");
    EXPECT_EQ(plan.prompt, prompt);
    // The turn line holds the literal text $threadId, because the plan is made before a thread
    // exists. The ids 1, 2 and 3 belong to initialize, thread/start and turn/start; initialized is
    // a notification and has none.
    const std::vector<std::string> expected = {
        initializeLine,
        R"({"method":"initialized"})",
        R"({"method":"thread/start","id":2,"params":{"cwd":"/work/project","approvalPolicy":"never",)"
        R"("approvalsReviewer":"user","sandbox":"workspace-write","ephemeral":true}})",
        R"({"method":"turn/start","id":3,"params":{"threadId":"$threadId","input":[{"type":"text",)"
        R"("text":"Fix \"it\"\nin src/a.cpp","text_elements":[]}]}})",
    };
    EXPECT_EQ(plan.messages, expected);

    const auto withModel = adapter.startTurnPlan(std::string("gpt-5-codex"), "/work/project", prompt);
    EXPECT_EQ(withModel.model, "gpt-5-codex");
    EXPECT_EQ(withModel.messages[2],
              R"({"method":"thread/start","id":2,"params":{"model":"gpt-5-codex","cwd":"/work/project",)"
              R"("approvalPolicy":"never","approvalsReviewer":"user","sandbox":"workspace-write","ephemeral":true}})");
    // Equal arguments still give plans that compare unequal, so the round trips below compare a
    // plan with its own decoded copy and not with a second plan.
    EXPECT_NE(adapter.startTurnPlan(std::nullopt, "/work/project", prompt), plan);
}

TEST(CodexAppServerAdapterTests, PromptTravelsUnchangedThroughTheTurnLine) {
    // Outer spaces, multi-byte characters, a tab, a backslash, a control character and markup
    // would each expose a different mistake in trimming or escaping, and the long run of letters
    // would expose a length limit.
    std::string prompt = "  émoji 😀 \t\\ \u0001 </script> ";
    prompt.append(50'000, 'p');
    const auto plan = CodexAppServerAdapter{}.startTurnPlan(std::nullopt, "/p", prompt);
    const auto turn = json::decode<JSONRPCRequest<AppServerTurnStartParams>>(Json::parse(plan.messages[3]));
    ASSERT_EQ(turn.params.input.size(), 1u);
    EXPECT_EQ(turn.params.input[0].text, prompt);
    EXPECT_EQ(plan.prompt, prompt);
    // A raw line break inside a message would split it in two for a reader that takes one message
    // per line.
    for (const auto& line : plan.messages) EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(CodexAppServerAdapterTests, PlanJSONLeavesOutAnAbsentModel) {
    const auto plan = CodexAppServerAdapter{}.startTurnPlan(std::nullopt, "/p", "hi");
    const auto encoded = json::encode(plan);
    EXPECT_FALSE(encoded.contains("model"));
    EXPECT_EQ(json::decode<CodexAppServerTurnPlan>(encoded), plan);
    const auto withModel = CodexAppServerAdapter{}.startTurnPlan(std::string("m"), "/p", "hi");
    EXPECT_EQ(json::decode<CodexAppServerTurnPlan>(json::encode(withModel)), withModel);
    for (const char* key : {"id", "cwd", "prompt", "messages"}) {
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<CodexAppServerTurnPlan>(missing), JsonDecodeError) << key;
    }
}

TEST(CodexAppServerAdapterTests, TranscriptKeepsOneMessagePerLine) {
    const CodexAppServerAdapter adapter;
    EXPECT_TRUE(adapter.parseTranscript({}).empty());
    const auto plan = adapter.startTurnPlan(std::nullopt, "/p", "hi");
    std::vector<std::string> lines = plan.messages;
    lines.insert(lines.begin() + 1, "not json");
    lines.push_back(R"({"method":"item/agentMessage/delta","params":{"delta":"x"}})");
    lines.push_back("");
    // A line with an id becomes a response with that id even if it also has a method, as the three
    // requests do; a method alone gives a notification. Text that is not JSON and an empty line
    // become unknown instead of being dropped, so results keep the positions of their lines.
    const std::vector<AppServerMessage> expected = {
        AppServerMessage::response(1),
        AppServerMessage::unknown(),
        AppServerMessage::notification("initialized"),
        AppServerMessage::response(2),
        AppServerMessage::response(3),
        AppServerMessage::notification("item/agentMessage/delta"),
        AppServerMessage::unknown(),
    };
    EXPECT_EQ(adapter.parseTranscript(lines), expected);
}

}  // namespace
}  // namespace tolvarine
