/*
 * Checks how the chief agent turns a task, a request, an evidence pack, model routes and user
 * endpoints into a brief with a ready model invocation. The tests follow that path: first the
 * exact prompt text, then the whole brief, the choice of route, endpoint and secret, and the
 * trimming and redaction of the request. The invocation is then handed to the model adapter to see
 * the HTTP request it builds, and the brief is sent through JSON and back. Times are passed in, so
 * just the ids vary between runs.
 */
#include "oversight/ProjectChiefAgent.hpp"

#include "OversightFixtures.hpp"

#include "foundation/EnvironmentSecretResolver.hpp"
#include "models/ModelInvocationAdapter.hpp"
#include "models/NativeOrchestratorAdapter.hpp"

#include <map>
#include <memory>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvarine;
namespace fx = tolvarine::oversight_fixtures;

namespace {

// Model id and credential variable are both derived from the name: "usable" gives "usable-model"
// and "usable_KEY". Tests below spell out these derived values, so the suffixes can't change
// alone.
UserModelEndpoint chiefEndpoint(ModelProvider provider, std::string name, bool enabled = true) {
    return UserModelEndpoint::make({.id = Uuid::random(),
                                    .provider = provider,
                                    .displayName = name,
                                    .modelID = name + "-model",
                                    .baseURL = "https://models.example.com",
                                    .credentialEnv = name + "_KEY",
                                    .enabled = enabled});
}

// The order of the environment names matters, because the brief takes its secret from the first
// one.
ModelRoute routeOf(AgentRole role, ModelProvider provider, std::vector<std::string> environment) {
    ModelRoute route;
    route.role = role;
    route.provider = provider;
    route.displayName = enumString(role) + " route";
    route.modelID = enumString(role) + "-model";
    route.requiredEnvironment = std::move(environment);
    return route;
}

TEST(ProjectChiefAgent, ModelPromptIsExact) {
    auto task = fx::task();
    // Starts empty so that the two items pushed below are numbered 1 and 2 in the prompt.
    auto pack = fx::contextPack(task.id, 0);
    // The spaces and line break around this excerpt must be gone in the prompt, which shows it as
    // "# Title".
    pack.evidence.push_back(fx::evidence("README.md", "  # Title\n", TrustTier::governedDocumentation));
    // One character over the limit: 241 letters come out as 240 followed by "...".
    pack.evidence.push_back(fx::evidence("git diff", std::string(241, 'd'), TrustTier::gitDiffOrRuntime));
    const auto prompt = ProjectChiefAgent::modelPrompt(task, "  Add CSV export.\nKeep JSON.  ", pack);
    // The whole text is compared, so a change to any word or blank line of the prompt has to be
    // made here too. The request keeps its outer spaces and inner line break, unlike the evidence
    // excerpts, which are trimmed.
    EXPECT_EQ(prompt,
              "You are the Tolvarine Chief Agent. Produce a concise project-control brief grounded in the provided "
              "evidence.\n"
              "Required sections: background, goals, constraints, resources, complete plan, MVP, roadmap, business "
              "decoupling, system decoupling, business architecture, system architecture, PDCA loop, STAR frame, "
              "Rovero capabilities.\n"
              "Across those sections, explicitly cover Tools, Repair, Alternatives, Coherence, Evidence, and Scope "
              "without inventing a score or verification result.\n"
              "Keep remote provisioning approval-gated. Do not request or reveal secrets.\n"
              "\n"
              "Task: Add the export\n"
              "Type: implementation\n"
              "Project: /home/dev/project\n"
              "\n"
              "Original request:\n"
              "  Add CSV export.\nKeep JSON.  \n"
              "\n"
              "Evidence:\n"
              "1. README.md [governedDocumentation] # Title\n"
              "2. git diff [gitDiffOrRuntime] " +
                  std::string(240, 'd') + "...");
    // Three line breaks in a row: one ends the heading, one ends the empty request line, and one
    // makes the blank line before the evidence. An empty pack gets a sentence in place of a list.
    const auto empty = ProjectChiefAgent::modelPrompt(task, "", fx::contextPack(task.id, 0));
    EXPECT_TRUE(empty.ends_with("Original request:\n\n\nEvidence:\nNo evidence collected.")) << empty;
}

TEST(ProjectChiefAgent, BriefCarriesRouteRequestBackgroundAndSections) {
    const auto task = fx::task();
    const auto pack = fx::contextPack(task.id, 12);
    const auto now = fx::fixedDate();
    // A planner route comes first and a second chief route last, so picking routes[1] shows that
    // the role is matched and that the first match wins.
    const std::vector<ModelRoute> routes = {routeOf(AgentRole::planner, ModelProvider::openAI, {}),
                                            routeOf(AgentRole::chief, ModelProvider::openAI, {"FIRST_KEY", "SECOND"}),
                                            routeOf(AgentRole::chief, ModelProvider::mistral, {})};
    const auto brief = ProjectChiefAgent{}.brief(task, "Ship it", pack, routes, {}, now);
    EXPECT_EQ(brief.taskID, task.id);
    EXPECT_EQ(brief.title, "Chief control brief for Add the export");
    EXPECT_EQ(brief.route, routes[1]);
    EXPECT_EQ(brief.modelInvocation.role, AgentRole::chief);
    EXPECT_EQ(brief.modelInvocation.provider, ModelProvider::openAI);
    EXPECT_EQ(brief.modelInvocation.modelID, "chief-model");
    // The route asks for two variables, and the first becomes the secret reference.
    EXPECT_EQ(brief.modelInvocation.secretReference, SecretReference::environment("FIRST_KEY"));
    EXPECT_FALSE(brief.modelInvocation.endpoint);
    EXPECT_EQ(brief.modelInvocation.prompt, ProjectChiefAgent::modelPrompt(task, "Ship it", pack));
    // The prompt lists at most ten items: with twelve in the pack, number 10 is there and number
    // 11 is not. The invocation's context and the evidence titles still carry all twelve.
    EXPECT_NE(brief.modelInvocation.prompt.find("10. Evidence 10 [currentFileFact] excerpt 10"), std::string::npos);
    EXPECT_EQ(brief.modelInvocation.prompt.find("11. Evidence 11"), std::string::npos);
    ASSERT_EQ(brief.modelInvocation.context.size(), 12U);
    EXPECT_EQ(brief.modelInvocation.context[11], "Evidence 12: excerpt 12");
    EXPECT_EQ(brief.evidenceTitles.size(), 12U);
    // Of the twelve titles five are named, while the count in front stays at the full 12.
    EXPECT_EQ(
        brief.background,
        (std::vector<std::string>{
            "Project path: /home/dev/project", "Task type: implementation", "Request: Ship it",
            "Evidence available: 12 item(s) including Evidence 1, Evidence 2, Evidence 3, Evidence 4, Evidence 5.",
            "Evaluation baseline: Tools, Repair, Alternatives, Coherence, Evidence, and Scope are six required "
            "delivery lenses."}));
    EXPECT_EQ(brief.goals.size(), 4U);
    EXPECT_EQ(brief.completePlan.size(), 8U);
    EXPECT_EQ(brief.mvp.size(), 5U);
    EXPECT_EQ(brief.roveroCapabilities.back(),
              "Escalation: stop or request approval when remote resources, secrets, or destructive actions appear.");
    EXPECT_EQ(brief.createdAt, now);

    // Rebuilt from the same inputs, only the identities differ.
    auto again = ProjectChiefAgent{}.brief(task, "Ship it", pack, routes, {}, now);
    // Both ids are made afresh on each call. Copying them over lets the full comparison below
    // cover the remaining fields at once.
    EXPECT_NE(again.id, brief.id);
    EXPECT_NE(again.modelInvocation.id, brief.modelInvocation.id);
    again.id = brief.id;
    again.modelInvocation.id = brief.modelInvocation.id;
    EXPECT_EQ(again, brief);
}

TEST(ProjectChiefAgent, RouteAndEndpointChoice) {
    const auto task = fx::task();
    const auto pack = fx::contextPack(task.id, 0);
    // The first two entries must be passed over for different reasons, one for its provider and
    // one for being disabled. Of the two usable ones the earlier wins, which makes endpoints[2]
    // the answer.
    const std::vector<UserModelEndpoint> endpoints = {chiefEndpoint(ModelProvider::openAI, "other provider"),
                                                      chiefEndpoint(ModelProvider::deepSeek, "disabled", false),
                                                      chiefEndpoint(ModelProvider::deepSeek, "usable"),
                                                      chiefEndpoint(ModelProvider::deepSeek, "later")};
    // No chief route in the table: the built-in one, with the user's endpoints the table allows.
    const auto brief = ProjectChiefAgent{}.brief(
        task, "x", pack, {routeOf(AgentRole::planner, ModelProvider::openAI, {})}, endpoints, fx::fixedDate());
    EXPECT_EQ(brief.route, NativeOrchestratorAdapter{}.route(AgentRole::chief, endpoints));
    ASSERT_TRUE(brief.modelInvocation.endpoint);
    EXPECT_EQ(*brief.modelInvocation.endpoint, endpoints[2]);
    EXPECT_EQ(brief.modelInvocation.provider, ModelProvider::deepSeek);
    // With an endpoint chosen, its model and credential take the place of the route's own.
    EXPECT_EQ(brief.modelInvocation.modelID, "usable-model");
    EXPECT_EQ(brief.modelInvocation.secretReference, endpoints[2].credentialReference);

    // Only an endpoint of another provider: the route's own model and its first variable; none without one.
    const auto withoutEndpoint = ProjectChiefAgent{}.brief(task, "x", pack, {}, {endpoints[0]}, fx::fixedDate());
    EXPECT_FALSE(withoutEndpoint.modelInvocation.endpoint);
    EXPECT_EQ(withoutEndpoint.modelInvocation.modelID, "deepseek-reasoner");
    EXPECT_EQ(withoutEndpoint.modelInvocation.secretReference, SecretReference::environment("DEEPSEEK_API_KEY"));
    // This route needs no variables, so there is no first one to refer to and the reference must
    // be none.
    const auto keyless = ProjectChiefAgent{}.brief(
        task, "x", pack, {routeOf(AgentRole::chief, ModelProvider::localRules, {})}, {}, fx::fixedDate());
    EXPECT_EQ(keyless.modelInvocation.secretReference, SecretReference::none());
}

TEST(ProjectChiefAgent, RequestLineIsTrimmedCutAndRedacted) {
    const auto task = fx::task();
    const auto pack = fx::contextPack(task.id, 0);
    // Index 2 of the background is the request line, so reordering the background entries breaks
    // this helper.
    const auto requestLine = [&](const std::string& prompt) {
        return ProjectChiefAgent{}.brief(task, prompt, pack, {}, {}, fx::fixedDate()).background[2];
    };
    const std::string exact(220, 'a');
    // Exactly 220 characters fit. The raw text here is 225 long with its white space, and the
    // missing "..." shows that trimming comes before measuring.
    EXPECT_EQ(requestLine("\n  " + exact + "\t\n"), "Request: " + exact);
    // At 221 characters the last one is dropped and "..." is added.
    EXPECT_EQ(requestLine(exact + "b"), "Request: " + exact + "...");
    EXPECT_EQ(requestLine(" \n\t "), "Request: ");
    // With nothing to name, the "including" part of the sentence is left out.
    EXPECT_EQ(ProjectChiefAgent{}.brief(task, "", pack, {}, {}, fx::fixedDate()).background[3],
              "Evidence available: 0 item(s).");

    // A word shaped like an API key must be masked in both places the request reaches: the
    // background line and the prompt.
    const auto brief = ProjectChiefAgent{}.brief(task, "Use sk-abcdefghijklmnopqrstuvwxyz012345 to deploy", pack, {},
                                                 {}, fx::fixedDate());
    EXPECT_EQ(brief.background[2], "Request: Use [REDACTED] to deploy");
    // Searches for the start of the key alone, so a key that was cut short and not masked would be
    // found as well.
    EXPECT_EQ(brief.modelInvocation.prompt.find("sk-abcdefghij"), std::string::npos);
    EXPECT_NE(brief.modelInvocation.prompt.find("Original request:\nUse [REDACTED] to deploy\n"), std::string::npos);
}

TEST(ProjectChiefAgent, TheRequestIsWhatTheCompatibleClientWouldSend) {
    const auto task = fx::task();
    const auto endpoint = chiefEndpoint(ModelProvider::deepSeek, "usable");
    const auto brief = ProjectChiefAgent{}.brief(task, "Line one\nline two", fx::contextPack(task.id, 2), {},
                                                 {endpoint}, fx::fixedDate());
    ModelInvocationAdapter adapter;
    // The map holds the variable name that chiefEndpoint derives from "usable"; under another name
    // the adapter would have no key to resolve from it.
    adapter.secretResolver =
        std::make_shared<EnvironmentSecretResolver>(std::map<std::string, std::string>{{"usable_KEY", "test-key"}});
    // The request is built and inspected but not sent. The endpoint's base URL gains the
    // "/v1/chat/completions" path.
    const auto request = adapter.buildOpenAICompatibleURLRequest(brief.modelInvocation);
    EXPECT_EQ(request.url, "https://models.example.com/v1/chat/completions");
    const auto body = json::parse(request.body);
    EXPECT_EQ(body["model"], "usable-model");
    // The prompt goes into the second message. The test looks for it at the start and not for
    // equality, because the context lines follow it in the same message.
    const auto content = body["messages"][1]["content"].get<std::string>();
    EXPECT_TRUE(content.starts_with(brief.modelInvocation.prompt)) << content;
    EXPECT_NE(content.find("Evidence 2: excerpt 2"), std::string::npos);
}

TEST(ProjectChiefBrief, JsonRoundTripsAndRequiresEveryKey) {
    // An endpoint is supplied so that the nested invocation takes its optional endpoint through
    // the round trip too.
    const auto task = fx::task();
    const auto brief = ProjectChiefAgent{}.brief(task, "Ship it", fx::contextPack(task.id, 2), {},
                                                 {chiefEndpoint(ModelProvider::deepSeek, "usable")}, fx::fixedDate());
    const auto encoded = json::encode(brief);
    // Adding or removing a top-level field changes this number, a reminder that briefs stored
    // without the new key will no longer decode.
    EXPECT_EQ(encoded.size(), 21U);
    // Goes through text and not just the JSON tree, so numbers, dates and escapes are tested as
    // they would be stored.
    EXPECT_EQ(json::decode<ProjectChiefBrief>(json::parse(json::dump(encoded))), brief);
    // Drops one top-level key at a time from a fresh copy, so the key printed on failure is the
    // one the decoder let pass.
    for (const auto& [key, value] : encoded.items()) {
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(json::decode<ProjectChiefBrief>(missing), JsonDecodeError) << key;
    }
    // A string where a list belongs must be refused, not wrapped into a list of one.
    auto wrongType = encoded;
    wrongType["mvp"] = "one";
    EXPECT_THROW(json::decode<ProjectChiefBrief>(wrongType), JsonDecodeError);
}

}  // namespace
