/*
 * Fixes the exact bytes of the lines sent to the app server, from the handshake through starting
 * or resuming a thread to starting a turn. Builder functions return a Json message and encodeLine
 * turns it into one line of text, so the tests compare whole strings. In that text the keys are in
 * alphabetical order, slashes are written as \/ and a line feed closes the line. The request ids
 * are fixed by step: 1 for initialize, 2 for thread start or resume, 3 for turn start. Optional
 * values that are absent leave no key behind.
 */
#include "codex/AppServerLiveMessages.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvarine {
namespace {

// Without a tracestate the trace object must hold traceparent alone, not a null tracestate.
const W3CTraceContext traceWithoutState{.traceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01",
                                        .tracestate = std::nullopt};
const W3CTraceContext traceWithState{.traceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01",
                                     .tracestate = "vendor=a/b"};

// The result includes the closing line feed, which is why the expected strings end in "\n".
std::string line(const Json& message) {
    return AppServerLiveMessages::encodeLine(message);
}

// Only the mode and the network flag vary between tests. The profile's own root stays
// /work/project, which lets a test tell it apart from a path passed separately.
SandboxProfile profile(SandboxMode mode, bool network) {
    return SandboxProfile::make(mode, "/work/project", {"/work/project"}, network, std::string(64, 'a'));
}

TEST(AppServerLiveMessagesTests, InitializeAndInitializedLines) {
    EXPECT_EQ(line(AppServerLiveMessages::initializeRequest(std::nullopt)),
              R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":false,)"
              R"("mcpServerOpenaiFormElicitation":false,"optOutNotificationMethods":[],"requestAttestation":false},)"
              R"("clientInfo":{"name":"Tolvarine","title":"Tolvarine","version":"v0.37.8"}}})"
              "\n");
    EXPECT_EQ(line(AppServerLiveMessages::initializeRequest(traceWithoutState)),
              R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":false,)"
              R"("mcpServerOpenaiFormElicitation":false,"optOutNotificationMethods":[],"requestAttestation":false},)"
              R"("clientInfo":{"name":"Tolvarine","title":"Tolvarine","version":"v0.37.8"}},)"
              R"("trace":{"traceparent":"00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"}})"
              "\n");
    // A notification carries no id, and this one has no params key either.
    EXPECT_EQ(line(AppServerLiveMessages::initializedNotification()), "{\"method\":\"initialized\"}\n");
}

TEST(AppServerLiveMessagesTests, ThreadStartAndResumeLines) {
    EXPECT_EQ(line(AppServerLiveMessages::threadStartRequest("/work/project", "workspace-write", true, std::nullopt,
                                                             std::nullopt)),
              R"({"id":2,"method":"thread\/start","params":{"approvalPolicy":"never","approvalsReviewer":"user",)"
              R"("cwd":"\/work\/project","ephemeral":true,"sandbox":"workspace-write"}})"
              "\n");
    // An empty model is still a given model.
    EXPECT_EQ(line(AppServerLiveMessages::threadStartRequest("/work/project", "read-only", false, std::string(),
                                                             traceWithState)),
              R"({"id":2,"method":"thread\/start","params":{"approvalPolicy":"never","approvalsReviewer":"user",)"
              R"("cwd":"\/work\/project","ephemeral":false,"model":"","sandbox":"read-only"},)"
              R"("trace":{"traceparent":"00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01",)"
              R"("tracestate":"vendor=a\/b"}})"
              "\n");
    // Unlike a start, a resume names the thread and sends no ephemeral key.
    EXPECT_EQ(line(AppServerLiveMessages::threadResumeRequest("thr_1", "/work/project", "workspace-write",
                                                              std::string("gpt-5"), std::nullopt)),
              R"({"id":2,"method":"thread\/resume","params":{"approvalPolicy":"never","approvalsReviewer":"user",)"
              R"("cwd":"\/work\/project","model":"gpt-5","sandbox":"workspace-write","threadId":"thr_1"}})"
              "\n");
    // An absent model leaves the key out, whereas the empty string above is written as "model":"".
    // The blank thread id is accepted by the builder.
    EXPECT_FALSE(
        AppServerLiveMessages::threadResumeRequest("  ", "/p", "read-only", std::nullopt, std::nullopt)["params"]
            .contains("model"));
}

TEST(AppServerLiveMessagesTests, TurnStartLinesWithAndWithoutSandboxPolicy) {
    // Holds a slash, quotes, a line feed and a backslash, each of which must come out escaped in
    // the line below.
    const std::string prompt = "Fix a/b \"now\"\nthen \\ stop";
    EXPECT_EQ(line(AppServerLiveMessages::turnStartRequest("thr_1", prompt, "/work/project", std::nullopt, std::nullopt,
                                                           std::nullopt)),
              R"({"id":3,"method":"turn\/start","params":{"approvalPolicy":"never","cwd":"\/work\/project",)"
              R"("input":[{"text":"Fix a\/b \"now\"\nthen \\ stop","text_elements":[],"type":"text"}],)"
              R"("threadId":"thr_1"}})"
              "\n");
    // The path is normalized before it becomes a writable root: "." is dropped, "other/.." cancels
    // out and the trailing slash goes, which leaves /work/project.
    const auto writable = AppServerLiveMessages::sandboxPolicyObject(profile(SandboxMode::workspaceWrite, true),
                                                                     "/work/./other/../project/");
    EXPECT_EQ(line(AppServerLiveMessages::turnStartRequest("thr_1", "go", "/work/project", std::string("gpt-5"),
                                                           writable, traceWithoutState)),
              R"({"id":3,"method":"turn\/start","params":{"approvalPolicy":"never","cwd":"\/work\/project",)"
              R"("input":[{"text":"go","text_elements":[],"type":"text"}],"model":"gpt-5",)"
              R"("sandboxPolicy":{"networkAccess":true,"readOnlyAccess":{"type":"fullAccess"},)"
              R"("type":"workspaceWrite","writableRoots":["\/work\/project"]},"threadId":"thr_1"},)"
              R"("trace":{"traceparent":"00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"}})"
              "\n");
}

TEST(AppServerLiveMessagesTests, SandboxValueAndPolicyByMode) {
    // No profile at all gives the same value as workspaceWrite.
    EXPECT_EQ(AppServerLiveMessages::sandboxValue(std::nullopt), "workspace-write");
    // The sandbox value and the policy object do not always agree. dangerFullAccess and
    // externalSandbox are never passed on as such: their value falls back to workspace-write,
    // while their policy is the read-only one.
    const struct {
        SandboxMode mode;
        std::string_view value;
        const char* policyLine;
    } cases[] = {
        {SandboxMode::readOnly, "read-only", R"({"access":{"type":"fullAccess"},"type":"readOnly"})"},
        {SandboxMode::workspaceWrite, "workspace-write",
         R"({"networkAccess":false,"readOnlyAccess":{"type":"fullAccess"},"type":"workspaceWrite","writableRoots":["\/r"]})"},
        {SandboxMode::dangerFullAccess, "workspace-write", R"({"access":{"type":"fullAccess"},"type":"readOnly"})"},
        {SandboxMode::externalSandbox, "workspace-write", R"({"access":{"type":"fullAccess"},"type":"readOnly"})"},
    };
    for (const auto& testCase : cases) {
        const auto typed = profile(testCase.mode, false);
        EXPECT_EQ(AppServerLiveMessages::sandboxValue(typed), testCase.value) << enumName(testCase.mode);
        // The writable root is "/r", the second argument, and not the /work/project held by the
        // profile.
        EXPECT_EQ(line(AppServerLiveMessages::sandboxPolicyObject(typed, "/r")),
                  std::string(testCase.policyLine) + "\n")
            << enumName(testCase.mode);
    }
}

TEST(AppServerLiveMessagesTests, EncodedLinesEndInOneLineFeedAndHoldNoOther) {
    // Puts line breaks into both the prompt and the path. A raw one would split the message in two
    // for a peer that reads line by line.
    const auto message = AppServerLiveMessages::turnStartRequest("t", "one\ntwo\r\nthree\u2028", "/p\nq", std::nullopt,
                                                                 std::nullopt, std::nullopt);
    const auto text = line(message);
    // Calling back() on an empty string is undefined, so the test must stop here if nothing was
    // written.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The single line feed is the closing one; those from the prompt and the path must appear as
    // the two characters \n.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0);
    // Parsing back shows that escaping lost nothing. The closing line feed is whitespace to the
    // parser and needs no stripping.
    EXPECT_EQ(Json::parse(text)["params"]["input"][0]["text"], "one\ntwo\r\nthree\u2028");

    // JSON has no way to write infinity, and encodeLine must report that by throwing instead of
    // sending some substitute.
    Json nonFinite = Json::object();
    nonFinite["x"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(AppServerLiveMessages::encodeLine(nonFinite), JsonEncodeError);
}

}  // namespace
}  // namespace tolvarine
