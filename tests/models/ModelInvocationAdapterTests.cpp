/*
 * Tests how the adapter turns a role, a route and an optional endpoint into an invocation request,
 * reports on the request's credential in masked form, and builds an OpenAI-style chat HTTP request
 * from it. Each test gets a request from the adapter first, then passes it on, sometimes after
 * changing one field, and compares the result or the thrown message. Helpers supply a route, an
 * endpoint and evidence items whose fixed values the expectations repeat, so both must change
 * together. The test keeps a pointer to the resolver it gives the adapter, which lets it count
 * credential lookups. The last test covers JSON forms.
 */
#include "models/ModelInvocationAdapter.hpp"

#include "foundation/EnvironmentSecretResolver.hpp"
#include "foundation/TolvarineError.hpp"
#include "models/ModelInvocationResponse.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace tolvarine;

namespace {

// Counts how often it is asked, so tests can see that no credential was resolved.
class CountingResolver final : public SecretResolving {
public:
    explicit CountingResolver(std::map<std::string, std::string> values) : m_values(std::move(values)) {}
    std::optional<std::string> resolve(const SecretReference& reference) const override {
        // Counted before the reference is examined, so a lookup that finds nothing still shows up
        // in the total.
        ++calls;
        const auto* environment = reference.asEnvironment();
        if (environment == nullptr) return std::nullopt;
        const auto found = m_values.find(environment->name);
        // A variable set to an empty string counts as found and comes back as an engaged optional;
        // only an absent name gives nullopt. The EMPTY and UNSET cases below depend on that
        // difference.
        return found == m_values.end() ? std::nullopt : std::optional(found->second);
    }
    mutable int calls = 0;

private:
    std::map<std::string, std::string> m_values;
};

// Calling route() names two variables, and the request is expected to refer to the first. Calling
// route({}) passes an empty list, not the default argument, and so gives a route that needs no
// credential.
ModelRoute route(std::vector<std::string> environment = {"OPENAI_API_KEY", "OTHER_KEY"}) {
    ModelRoute out;
    out.role = AgentRole::chief;
    out.provider = ModelProvider::openAI;
    // The surrounding spaces are there to show that the request copies the model ID without
    // trimming it.
    out.modelID = " gpt-route ";
    out.requiredEnvironment = std::move(environment);
    return out;
}

UserModelEndpoint endpoint(std::string baseURL, std::optional<SecretReference> credential) {
    return UserModelEndpoint::make({.id = Uuid::random(),
                                    .provider = ModelProvider::deepSeek,
                                    .displayName = "Custom",
                                    .modelID = "deepseek-chat",
                                    .baseURL = std::move(baseURL),
                                    .credentialReference = std::move(credential)});
}

ContextEvidence item(std::string title, std::string excerpt) {
    ContextEvidence evidence;
    evidence.title = std::move(title);
    evidence.excerpt = std::move(excerpt);
    return evidence;
}

// Returns the error text so that a test can compare it directly. If nothing is thrown, "no error"
// makes that comparison fail; an exception of another type is not caught here and fails the test
// through GoogleTest.
std::string failure(const ModelInvocationAdapter& adapter, const ModelInvocationRequest& request) {
    try {
        adapter.buildOpenAICompatibleURLRequest(request);
    } catch (const TolvarineError& error) {
        return error.what();
    }
    return "no error";
}

TEST(ModelInvocationAdapter, RequestsTakeRouteOrEndpointValuesAndOneLinePerEvidenceItem) {
    const auto resolver = std::make_shared<CountingResolver>(std::map<std::string, std::string>{});
    const ModelInvocationAdapter adapter{resolver};

    // The route is for chief but planner is passed, so the first expectation shows that the
    // argument decides the role.
    const auto fromRoute = adapter.request(AgentRole::planner, route(), "Plan it");
    EXPECT_EQ(fromRoute.role, AgentRole::planner);
    EXPECT_EQ(fromRoute.provider, ModelProvider::openAI);
    EXPECT_EQ(fromRoute.modelID, " gpt-route ");
    EXPECT_EQ(fromRoute.secretReference, SecretReference::environment("OPENAI_API_KEY"));
    EXPECT_TRUE(fromRoute.context.empty());
    EXPECT_FALSE(fromRoute.endpoint);
    EXPECT_EQ(adapter.request(AgentRole::planner, route({}), "x").secretReference, SecretReference::none());
    EXPECT_NE(adapter.request(AgentRole::planner, route(), "x").id, fromRoute.id);

    ContextPack pack;
    pack.evidence = {item("README.md", "Build with cmake."), item("Empty", "")};
    const auto custom = endpoint("https://api.deepseek.example", SecretReference::keychain("svc", "acct"));
    // The endpoint differs from the route in provider, model and credential, so each expectation
    // below can only hold if the endpoint's value replaces the route's.
    const auto overridden = adapter.request(AgentRole::chief, route(), "Brief", pack, custom);
    EXPECT_EQ(overridden.provider, ModelProvider::deepSeek);
    EXPECT_EQ(overridden.modelID, "deepseek-chat");
    EXPECT_EQ(overridden.secretReference, SecretReference::keychain("svc", "acct"));
    // An empty excerpt does not drop the item: its title, colon and space remain.
    EXPECT_EQ(overridden.context, (std::vector<std::string>{"README.md: Build with cmake.", "Empty: "}));
    EXPECT_EQ(overridden.endpoint, custom);
    EXPECT_TRUE(adapter.request(AgentRole::chief, route(), "x", ContextPack{}).context.empty());
    // Making requests only passes credential references along; no value has been looked up by this
    // point.
    EXPECT_EQ(resolver->calls, 0);
}

TEST(ModelInvocationAdapter, SecretStatusMasksTheValue) {
    const auto resolver = std::make_shared<CountingResolver>(
        std::map<std::string, std::string>{{"SIX", "abcdef"}, {"SEVEN", "abcdefg"}, {"EMPTY", ""}});
    const ModelInvocationAdapter adapter{resolver};
    // With no required variable the reference is none, so the status is settled without asking the
    // resolver.
    auto request = adapter.request(AgentRole::chief, route({}), "x");
    const auto status = adapter.secretStatus(request);
    EXPECT_EQ(status.status, SecretResolutionStatus::notRequired);
    EXPECT_FALSE(status.redactedPreview);
    EXPECT_EQ(resolver->calls, 0);

    // The preview shows three characters from each end. For "abcdef" that would reveal the whole
    // value, so six characters are hidden completely, while "abcdefg" gives "abc...efg" and hides
    // only the "d". An empty value still counts as available here, although building a request
    // with one is refused in a later test.
    const struct {
        std::string variable;
        SecretResolutionStatus status;
        std::optional<std::string> preview;
    } cases[] = {
        {"SIX", SecretResolutionStatus::available, "[redacted]"},
        {"SEVEN", SecretResolutionStatus::available, "abc...efg"},
        {"EMPTY", SecretResolutionStatus::available, "[redacted]"},
        {"UNSET", SecretResolutionStatus::missing, std::nullopt},
    };
    for (const auto& [variable, expectedStatus, preview] : cases) {
        request.secretReference = SecretReference::environment(variable);
        const auto resolved = adapter.secretStatus(request);
        EXPECT_EQ(resolved.reference, request.secretReference);
        EXPECT_EQ(resolved.status, expectedStatus) << variable;
        EXPECT_EQ(resolved.redactedPreview, preview) << variable;
    }
}

TEST(ModelInvocationAdapter, BuildsTheCustomEndpointRequestWithoutSendingIt) {
    const auto resolver = std::make_shared<CountingResolver>(std::map<std::string, std::string>{{"DS_KEY", "sk-ds"}});
    const ModelInvocationAdapter adapter{resolver};
    ContextPack pack;
    pack.evidence = {item("A", "one"), item("B", "two")};
    const auto request =
        adapter.request(AgentRole::reviewer, route(), "Review this", pack,
                        endpoint("https://api.deepseek.example/v1", SecretReference::environment("DS_KEY")));
    const auto built = adapter.buildOpenAICompatibleURLRequest(request);
    EXPECT_EQ(built.method, "POST");
    // The base address already ends in /v1, and the segment must not be doubled when the chat path
    // is added.
    EXPECT_EQ(built.url, "https://api.deepseek.example/v1/chat/completions");
    EXPECT_EQ(built.timeoutSeconds, 60.0);
    // The headers are a vector of pairs, so their order is part of the comparison.
    EXPECT_EQ(built.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"},
                                                                               {"Authorization", "Bearer sk-ds"}}));
    // Both sides are parsed, so key order and spacing in the body do not matter, but the order of
    // the messages does. The system text names reviewer, the request's role, not the route's
    // chief. The prompt and the evidence lines are joined by blank lines.
    const auto body = nlohmann::json::parse(built.body);
    EXPECT_EQ(body, nlohmann::json::parse(R"({"model":"deepseek-chat","messages":[
        {"role":"system","content":"You are reviewer. Use only provided context when possible."},
        {"role":"user","content":"Review this\n\nA: one\n\nB: two"}]})"));

    // With neither prompt nor context the user message is still sent, with empty content and no
    // stray separators.
    auto bare = request;
    bare.prompt = "";
    bare.context = {};
    EXPECT_EQ(nlohmann::json::parse(adapter.buildOpenAICompatibleURLRequest(bare).body)["messages"][1]["content"], "");
}

TEST(ModelInvocationAdapter, RefusesUnallowedAddressesAndMissingCredentials) {
    // SPLIT contains a line break, which would end the Authorization header early and start
    // another one if it were copied in.
    const auto resolver =
        std::make_shared<CountingResolver>(std::map<std::string, std::string>{{"SPLIT", "sk\nX: y"}, {"EMPTY", ""}});
    const ModelInvocationAdapter adapter{resolver};
    const std::string notAllowed(ModelInvocationAdapter::endpointNotAllowed);
    const std::string missing = "Model credential is missing for deepSeek.";

    // The endpoint is made without a credential and the reference is set on the request
    // afterwards, so the outcomes below depend on the request's own reference.
    const auto withEndpoint = [&](std::string baseURL, SecretReference reference) {
        auto request =
            adapter.request(AgentRole::chief, route(), "x", std::nullopt, endpoint(std::move(baseURL), std::nullopt));
        request.secretReference = std::move(reference);
        return request;
    };
    // Without an endpoint there is no address to call, so a plain route request is refused with
    // the same message as a forbidden address.
    EXPECT_EQ(failure(adapter, adapter.request(AgentRole::chief, route(), "x")), notAllowed);
    // Refused before any credential is looked up.
    EXPECT_EQ(failure(adapter, withEndpoint("http://api.example.com", SecretReference::environment("SPLIT"))),
              notAllowed);
    // SPLIT would be refused as a credential too, but with the other message. Getting notAllowed
    // together with a count of zero shows that the address check runs first.
    EXPECT_EQ(resolver->calls, 0);
    EXPECT_EQ(failure(adapter, withEndpoint("https://api.example.com", SecretReference::none())),
              ModelInvocationAdapter::remoteRequiresCredential);
    // Plain http is accepted for a loopback address, so these cases reach the credential check. A
    // reference that is given must yield a usable value even locally; unset, empty and line-broken
    // values end in the same message.
    for (const auto* variable : {"UNSET", "EMPTY", "SPLIT"}) {
        EXPECT_EQ(failure(adapter, withEndpoint("http://127.0.0.1:11434", SecretReference::environment(variable))),
                  missing)
            << variable;
    }
    const auto local =
        adapter.buildOpenAICompatibleURLRequest(withEndpoint("http://localhost:11434", SecretReference::none()));
    // A local address with a none reference needs no credential, so one header remains where the
    // custom endpoint request had two.
    EXPECT_EQ(local.headers.size(), 1U);
}

TEST(ModelInvocationRecords, JsonFormsReadBackAndRequireTheirKeys) {
    const ModelInvocationAdapter adapter{
        std::make_shared<EnvironmentSecretResolver>(std::map<std::string, std::string>{})};
    const auto request = adapter.request(AgentRole::chief, route(), "Prompt");
    const auto encoded = json::encode(request);
    // An absent endpoint is left out when encoding, yet an explicit null must decode to the same
    // request, so readers accept both forms.
    EXPECT_FALSE(encoded.contains("endpoint"));
    EXPECT_EQ(json::decode<ModelInvocationRequest>(encoded), request);
    auto withNull = encoded;
    withNull["endpoint"] = nullptr;
    EXPECT_EQ(json::decode<ModelInvocationRequest>(withNull), request);
    auto withoutPrompt = encoded;
    withoutPrompt.erase("prompt");
    EXPECT_THROW(json::decode<ModelInvocationRequest>(withoutPrompt), JsonDecodeError);

    // Repeats the round trip with an endpoint present, so the nested object and its credential
    // reference must survive as well.
    const auto custom = adapter.request(AgentRole::chief, route(), "Prompt", std::nullopt,
                                        endpoint("https://api.example.com", SecretReference::environment("K")));
    EXPECT_EQ(json::decode<ModelInvocationRequest>(json::encode(custom)), custom);

    const ModelInvocationResponse response{Uuid::random(), request.id, ModelProvider::openAI,         "gpt", "out",
                                           "raw",          true,       dateFromReferenceSeconds(1000)};
    EXPECT_EQ(json::decode<ModelInvocationResponse>(json::encode(response)), response);
    auto withoutFlag = json::encode(response);
    // A response without the flag must be rejected, because a default would pass it off as a
    // success or a failure.
    withoutFlag.erase("succeeded");
    EXPECT_THROW(json::decode<ModelInvocationResponse>(withoutFlag), JsonDecodeError);
}

}  // namespace
