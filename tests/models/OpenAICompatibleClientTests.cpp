/*
 * Runs the chat client over real connections to loopback servers with canned replies, to check
 * what it sends, what it refuses and how it reads answers. invoke first judges the target, then
 * resolves the credential, sends one POST through the Curl transport, and returns the trimmed text
 * of the first choice. Refusals, bad statuses and empty answers arrive as TolvarineError,
 * malformed bodies as JsonDecodeError, and failed connections, time-outs and cancellations as
 * HTTPTransportError. The connection counts matter as much as the messages: they show that a
 * refused call or a redirect reached no server.
 */
#include "models/OpenAICompatibleClient.hpp"

#include "InMemoryKeychainStore.hpp"
#include "LoopbackHTTPServer.hpp"
#include "foundation/EnvironmentSecretResolver.hpp"
#include "foundation/HTTPTransportError.hpp"
#include "foundation/TolvarineError.hpp"
#include "models/CurlOpenAICompatibleTransport.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine;
using test::CannedHTTPResponse;
using test::LoopbackHTTPServer;
using test::RecordedHTTPRequest;

namespace {

using namespace std::chrono_literals;

// The content has white space at both ends, so a result of "Done." shows that the answer was
// trimmed. In the raw literal, \n remains a JSON escape, not a line break.
const std::string okBody = R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,)"
                           R"("message":{"role":"assistant","content":"  Done.\n"},"finish_reason":"stop"}],)"
                           R"("usage":{"prompt_tokens":3,"completion_tokens":1}})";

// Labels the body as JSON whatever it contains, so the cases with HTML or an empty body depend on
// the body alone.
CannedHTTPResponse reply(int status, std::string body, std::string reason = "OK") {
    CannedHTTPResponse response;
    response.status = status;
    response.reason = std::move(reason);
    response.body = std::move(body);
    response.headers = {{"Content-Type", "application/json"}};
    return response;
}

// Fills in nothing but the raw bytes, for a reply that is not HTTP at all.
CannedHTTPResponse rawReply(std::string bytes) {
    CannedHTTPResponse response;
    response.raw = std::move(bytes);
    return response;
}

// Without further arguments the target has no credential, which the client accepts only for
// loopback addresses. The sole allowed role is implementer.
ModelTarget chatTarget(std::optional<std::string> url, SecretReference credential = SecretReference::none(),
                       std::string modelID = "gpt-test") {
    return ModelTarget::make({.id = "custom:target",
                              .provider = ModelProvider::openAI,
                              .backend = ModelExecutionBackend::openAICompatible,
                              .displayName = "Chat",
                              .modelID = std::move(modelID),
                              .allowedRoles = {AgentRole::implementer},
                              .chatCompletionsURL = std::move(url),
                              .credentialReference = std::move(credential)});
}

// Holds the variables that credentials are resolved from and builds a new client for each call.
// Because the resolver is constructed from the map at that moment, a test can edit environment
// first and the next call works with the edited values.
class OpenAICompatibleClientTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment{{"CHAT_KEY", "sk-live-123"}};
    OpenAICompatibleClient client() const {
        return {std::make_shared<CurlOpenAICompatibleTransport>(),
                std::make_shared<EnvironmentSecretResolver>(environment)};
    }

    // The message of the TolvarineError that `invoke` throws.
    std::string failure(const ModelTarget& target, const std::vector<OpenAICompatibleMessage>& messages = {}) const {
        // Reduces each outcome to a text that can be compared. A different exception or a normal
        // return gives a text that matches no expected message, so it fails the caller's check
        // instead of ending the test.
        try {
            client().invoke(target, AgentRole::implementer, messages);
        } catch (const TolvarineError& error) {
            EXPECT_EQ(error.kind(), TolvarineError::Kind::commandFailed);
            return error.what();
        } catch (const std::exception& error) {
            return std::string("other error: ") + error.what();
        }
        return "no error";
    }
};

TEST_F(OpenAICompatibleClientTest, SendsOnePostWithTheSystemMessageFirstAndReturnsTheTrimmedAnswer) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return reply(200, okBody); });
    // The query string must reach the server, and the padded model ID shows that the client sends
    // modelID as it is, without trimming.
    const auto target = chatTarget(server.url("/v1/chat/completions?api-version=2"),
                                   SecretReference::environment("CHAT_KEY"), "  gpt-test ");
    // The history has a system message of its own; it must stay, placed after the one the client
    // generates.
    const std::vector<OpenAICompatibleMessage> history{
        {"system", "Project rules."}, {"user", "Earlier"}, {"assistant", "Answer"}, {"user", "Now / then"}};

    // The role given here goes into the text of the generated system message. It differs from the
    // target's only allowed role, and invoke does not compare the two.
    EXPECT_EQ(client().invoke(target, AgentRole::docsChecker, history), "Done.");

    const auto requests = server.requests();
    // Stops the test before front() would be called on an empty list.
    ASSERT_EQ(requests.size(), 1U);
    const auto& sent = requests.front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/chat/completions?api-version=2");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer sk-live-123");

    const auto body = nlohmann::json::parse(sent.body);
    // Exactly model, messages and stream: the target's effort, window and tiers are not sent.
    EXPECT_EQ(body.size(), 3U);
    EXPECT_EQ(body["model"], "  gpt-test ");
    EXPECT_EQ(body["stream"], false);
    const auto expectedMessages = nlohmann::json::array({
        {{"role", "system"},
         {"content",
          "You are docsChecker Tolvarine agent. Follow the supplied project policy and context boundaries."}},
        {{"role", "system"}, {"content", "Project rules."}},
        {{"role", "user"}, {"content", "Earlier"}},
        {{"role", "assistant"}, {"content", "Answer"}},
        {{"role", "user"}, {"content", "Now / then"}},
    });
    EXPECT_EQ(body["messages"], expectedMessages);
}

TEST_F(OpenAICompatibleClientTest, LoopbackWithoutCredentialSendsNoAuthorizationWhateverTheLetterCase) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return reply(200, okBody); });
    const auto port = std::to_string(server.port());
    // The first address uses an upper-case scheme and host name; both must still be recognised as
    // local.
    for (const auto& url : {"HTTP://LOCALHOST:" + port + "/v1/chat/completions", server.url("/chat")}) {
        EXPECT_EQ(client().invoke(chatTarget(url), AgentRole::planner, {}), "Done.") << url;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    for (const auto& sent : requests) {
        // Without a credential the header is absent altogether, not sent with an empty value.
        EXPECT_FALSE(sent.header("Authorization").has_value());
        // The system message alone when the caller passes nothing.
        EXPECT_EQ(nlohmann::json::parse(sent.body)["messages"].size(), 1U);
    }
}

TEST_F(OpenAICompatibleClientTest, RefusesBeforeConnectingOrResolving) {
    // Would answer successfully if it were reached, so a case that slips through yields "no error"
    // as well as a counted connection.
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return reply(200, okBody); });
    const auto port = std::to_string(server.port());
    const auto local = server.url("/v1/chat/completions");
    environment["EMPTY_KEY"] = "";
    environment["SPLIT_KEY"] = "sk-abc\r\nX-Injected: 1";
    // The explicit length of 10 is needed: without it the string would end at the NUL after
    // "sk-abc".
    environment["NUL_KEY"] = std::string("sk-abc\0def", 10);

    // The address is one that would be allowed; only the backend is wrong, so the refusal can have
    // no other cause.
    auto routed = chatTarget(local);
    routed.backend = ModelExecutionBackend::codexAppServer;
    const std::string notAllowed(OpenAICompatibleClient::endpointNotAllowed);
    const std::string unavailable(OpenAICompatibleClient::credentialUnavailable);
    const struct {
        ModelTarget target;
        std::string message;
    } cases[] = {
        {routed, notAllowed},
        {chatTarget(std::nullopt), notAllowed},
        {chatTarget("not a url"), notAllowed},
        {chatTarget("http://user:pw@127.0.0.1:" + port + "/v1"), notAllowed},
        {chatTarget("https://user@api.example.com/v1"), notAllowed},
        {chatTarget(local + "#fragment"), notAllowed},
        {chatTarget("http://api.example.com/v1"), notAllowed},
        {chatTarget("http://127.0.0.1.example.com:" + port + "/v1"), notAllowed},
        {chatTarget("http://localhost.:" + port + "/v1"), notAllowed},
        {chatTarget("ftp://127.0.0.1:" + port + "/v1"), notAllowed},
        // Loopback written otherwise than as a literal, though the URL parser reads each as 127.0.0.1 or [::1].
        {chatTarget("http://127.1:" + port + "/v1"), notAllowed},
        {chatTarget("http://2130706433:" + port + "/v1"), notAllowed},
        {chatTarget("http://0x7f.0.0.1:" + port + "/v1"), notAllowed},
        {chatTarget("http://[0:0:0:0:0:0:0:1]:" + port + "/v1"), notAllowed},
        {chatTarget("https://api.example.com/v1"), std::string(OpenAICompatibleClient::remoteRequiresCredential)},
        // A named credential is never replaced by an anonymous call, not even on loopback.
        {chatTarget(local, SecretReference::environment("UNSET_KEY")), unavailable},
        {chatTarget(local, SecretReference::environment("EMPTY_KEY")), unavailable},
        {chatTarget(local, SecretReference::keychain("svc", "acct")), unavailable},
        // A value that would split the header line never reaches it.
        {chatTarget(local, SecretReference::environment("SPLIT_KEY")), unavailable},
        {chatTarget(local, SecretReference::environment("NUL_KEY")), unavailable},
    };
    for (const auto& [target, message] : cases) {
        EXPECT_EQ(failure(target), message) << target.chatCompletionsURL.value_or("(none)");
    }
    // Counted once after the loop, so it covers the refusals for credentials too, whose address
    // would have been reachable.
    EXPECT_EQ(server.connectionCount(), 0U);
}

TEST_F(OpenAICompatibleClientTest, AnyLoopbackAddressOfTheIPv4RangeCountsAsLocal) {
    // 127.0.0.2 is on this machine; the listener is bound to 127.0.0.1 only, so the call fails to connect,
    // which shows that it was allowed and sent without a credential.
    try {
        client().invoke(chatTarget("http://127.0.0.2:9/v1/chat/completions"), AgentRole::planner, {});
        ADD_FAILURE() << "expected a connection failure";
    } catch (const HTTPTransportError& error) {
        // The type of the error is the evidence here: a refusal would be a TolvarineError, which
        // this handler is not written for, so it would fail the test.
        EXPECT_EQ(error.kind(), HTTPTransportError::Kind::cannotConnect) << error.what();
    }
}

TEST_F(OpenAICompatibleClientTest, AnswersAreReadStrictlyAndEmptyAnswersRefused) {
    const std::string noContent(OpenAICompatibleClient::noAssistantContent);
    const std::string statusOrSize(CurlOpenAICompatibleTransport::statusOrSizeFailure);
    // Each row is one reply and its outcome. The whole document is decoded before the first choice
    // is used, so a null content in a later choice spoils a good first one. A 500 with a valid
    // body is refused for its status, while a 204 passes that check and fails on its empty body.
    const struct {
        std::string name;
        CannedHTTPResponse response;
        std::string expected;  // the answer, or "error: <message>", or "decode" for a JSON decoding error
    } cases[] = {
        {"extra keys ignored", reply(200, R"({"choices":[{"message":{"role":"assistant","content":"ok","x":1}}]})"),
         "ok"},
        {"only the first choice",
         reply(200, R"({"choices":[{"message":{"role":"a","content":" first\n"}},)"
                    R"({"message":{"role":"a","content":"second"}}]})"),
         "first"},
        {"no choices", reply(200, R"({"choices":[]})"), "error: " + noContent},
        {"blank content", reply(200, R"({"choices":[{"message":{"role":"assistant","content":" \n\t\r\n "}}]})"),
         "error: " + noContent},
        {"a later choice with null content",
         reply(200, R"({"choices":[{"message":{"role":"a","content":"ok"}},)"
                    R"({"message":{"role":"a","content":null}}]})"),
         "decode"},
        {"choices missing", reply(200, R"({"error":"nope"})"), "decode"},
        {"message without role", reply(200, R"({"choices":[{"message":{"content":"ok"}}]})"), "decode"},
        {"not JSON", reply(200, "<html>hello</html>"), "decode"},
        {"204 without body", reply(204, "", "No Content"), "decode"},
        {"server error", reply(500, okBody, "Internal Server Error"), "error: " + statusOrSize},
        {"unauthorised", reply(401, okBody, "Unauthorized"), "error: " + statusOrSize},
        {"not HTTP", rawReply("SSH-2.0-OpenSSH\r\n"), "error: " + statusOrSize},
    };
    for (const auto& [name, response, expected] : cases) {
        // A new server for each reply; the handler refers to the row's response, which outlives
        // the server of this round.
        LoopbackHTTPServer server([&response](const RecordedHTTPRequest&) { return response; });
        std::string outcome;
        try {
            outcome = client().invoke(chatTarget(server.url("/v1")), AgentRole::reviewer, {});
        } catch (const TolvarineError& error) {
            // The prefix keeps a message apart from an answer, so a returned text cannot be
            // mistaken for an error.
            outcome = std::string("error: ") + error.what();
        } catch (const JsonDecodeError&) {
            outcome = "decode";
        }
        EXPECT_EQ(outcome, expected) << name;
    }
}

TEST_F(OpenAICompatibleClientTest, TheSizeCapAcceptsExactlyOneMebibyte) {
    const std::size_t cap = OpenAICompatibleClient::maximumResponseBytes;
    const std::string json = R"({"choices":[{"message":{"role":"assistant","content":"big"}}]})";
    // White space after the document keeps it valid JSON of the exact size.
    for (const auto& [size, accepted] : {std::pair{cap, true}, std::pair{cap + 1, false}}) {
        LoopbackHTTPServer server([&json, size = size](const RecordedHTTPRequest&) {
            // Pads with size minus the document's length, so the body comes to exactly size bytes.
            // size must not be smaller than the document, or the unsigned subtraction would wrap
            // round.
            return reply(200, json + std::string(size - json.size(), ' '));
        });
        try {
            EXPECT_EQ(client().invoke(chatTarget(server.url("/v1")), AgentRole::planner, {}), "big");
            // Reached only when invoke returns, so an oversized body that was accepted fails here;
            // a refusal is judged in the handler below.
            EXPECT_TRUE(accepted) << size;
        } catch (const TolvarineError& error) {
            EXPECT_FALSE(accepted) << size;
            EXPECT_EQ(error.what(), CurlOpenAICompatibleTransport::statusOrSizeFailure);
        }
    }
}

TEST_F(OpenAICompatibleClientTest, RedirectsAreNeverFollowed) {
    // Answers with a valid completion, so a redirect that was followed would end in success
    // instead of an error.
    LoopbackHTTPServer elsewhere([](const RecordedHTTPRequest&) { return reply(200, okBody); });
    // Includes 307 and 308, under which a client that follows must repeat the method and body, and
    // so would send the conversation on to the new address.
    for (const int status : {301, 302, 307, 308}) {
        LoopbackHTTPServer server([&](const RecordedHTTPRequest&) {
            auto response = reply(status, "", "Moved");
            response.headers.emplace_back("Location", elsewhere.url("/v1/chat/completions"));
            return response;
        });
        EXPECT_EQ(failure(chatTarget(server.url("/v1"))), CurlOpenAICompatibleTransport::statusOrSizeFailure) << status;
    }
    // Taken after the four statuses, so it covers them together.
    EXPECT_EQ(elsewhere.connectionCount(), 0U);
}

// The client's own limit is two minutes; the transport takes the time-out it is given.
TEST(CurlOpenAICompatibleTransport, TimesOutAndStopsWithTheTransportsErrors) {
    // Each server answers one connection at a time, and each keeps its first caller waiting.
    const auto slowAnswer = [](const RecordedHTTPRequest&) {
        auto response = reply(200, okBody);
        // Far longer than the 0.3 seconds allowed in the first half, so the time-out comes first.
        response.delay = 10s;
        return response;
    };
    LoopbackHTTPServer slow(slowAnswer);
    HTTPRequest request;
    request.method = "POST";
    request.url = slow.url("/v1");
    CurlOpenAICompatibleTransport transport;
    try {
        // 0.3 is the time limit in seconds and 1024 the size limit in bytes; the empty stop token
        // can never be triggered, which leaves the time-out as the only way to end early.
        transport.send(request, 0.3, 1024, {});
        ADD_FAILURE() << "expected a time-out";
    } catch (const HTTPTransportError& error) {
        EXPECT_EQ(error.kind(), HTTPTransportError::Kind::timedOut);
    }

    LoopbackHTTPServer stalled(slowAnswer);
    request.url = stalled.url("/v1");
    std::stop_source stop;
    // send blocks, so it runs on its own thread while this one requests the stop. The limit of 60
    // seconds is longer than the server's delay, so a time-out cannot be taken for the
    // cancellation.
    auto pending = std::async(std::launch::async, [&] { return transport.send(request, 60, 1024, stop.get_token()); });
    // Waits until the request has arrived, so the stop interrupts a call in progress and not one
    // that has yet to begin.
    ASSERT_TRUE(stalled.waitForRequests(1, 5s));
    stop.request_stop();
    try {
        // get() rethrows on this thread the exception that ended send on the other one.
        pending.get();
        ADD_FAILURE() << "expected a cancellation";
    } catch (const HTTPTransportError& error) {
        EXPECT_EQ(error.kind(), HTTPTransportError::Kind::cancelled);
    }
}

TEST(OpenAICompatibleMessage, BothKeysAreRequiredStrings) {
    const OpenAICompatibleMessage message{"user", "hi"};
    // Compared as text, which also fixes the order of the keys: role before content.
    EXPECT_EQ(json::dump(json::encode(message)), R"({"role":"user","content":"hi"})");
    EXPECT_EQ(json::decode<OpenAICompatibleMessage>(json::encode(message)), message);
    // A missing content, a null content and a numeric role are refused in the same way; neither
    // key has a default.
    for (const auto* text :
         {R"({"role":"user"})", R"({"role":"user","content":null})", R"({"role":1,"content":"x"})"}) {
        EXPECT_THROW(json::decode<OpenAICompatibleMessage>(json::parse(text)), JsonDecodeError) << text;
    }
}

}  // namespace
