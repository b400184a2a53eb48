/*
 * Exercises the client that widens a query plan by asking a model on the local machine, mostly
 * against real loopback HTTP servers with canned replies. A typical test plans a fixed prompt,
 * builds an approval that fits the client and the plan, calls expand and compares the returned
 * plan with either the widened plan or the untouched one. Since expand answers failures with the
 * original plan, the tests also look at server requests, connection counts or a counting transport
 * to tell where an exchange ended. An approval works once per client, so a test that wants a
 * second exchange needs a fresh approval or a fresh client. The last tests call the parsing and
 * merging steps directly, without a network.
 */
#include "retrieval/LocalQueryExpansionClient.hpp"

#include "LoopbackHTTPServer.hpp"
#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/HTTPTransportError.hpp"
#include "foundation/TolvarineError.hpp"
#include "retrieval/CurlLocalQueryExpansionTransport.hpp"
#include "retrieval/RAGQueryPlanner.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace tolvarine;
using test::CannedHTTPResponse;
using test::LoopbackHTTPServer;
using test::RecordedHTTPRequest;

namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;
using Client = LocalQueryExpansionClient;

// Planner, clients and direct merges mostly share this root, so the plans they compare are built
// under the same project path.
constexpr std::string_view expansionRoot = "/projects/demo";
// Drawn once per run and shared by all the clients here, which is why an approval made for one
// client can match another with the same endpoint.
const Uuid taskID = Uuid::random();
const std::string model = "qwen-local";
const std::string policyHash = "policy-1";

// Repeated calls must give equal plans, because some tests build the plan and its approval from
// separate calls. The merge tests also depend on this wording: "Fix" and "lexing" become terms,
// Parser.parse a symbol and Sources/Parser.swift a path.
RAGQueryPlan basePlan() {
    return RAGQueryPlanner().plan("Fix `Parser.parse` in Sources/Parser.swift when lexing fails",
                                  TaskType::implementation, expansionRoot);
}

// Produces the strict three-key object the client accepts. Empty lists are still written out,
// since a reply lacking one of the keys is refused.
std::string additions(const Texts& terms, const Texts& symbols, const Texts& paths) {
    return json::dump(Json{{"terms", terms}, {"symbols", symbols}, {"paths", paths}});
}

// The content goes in as a JSON string, so an object passed here ends up escaped inside the outer
// reply and has to be parsed a second time. The extra id, index, role and usage fields show that
// the envelope, unlike the content, may carry other keys.
std::string chatReply(const std::string& content) {
    const Json message{{"role", "assistant"}, {"content", content}};
    return json::dump(Json{{"id", "chatcmpl-1"},
                           {"choices", Json::array({Json{{"index", 0}, {"message", message}}})},
                           {"usage", Json{{"prompt_tokens", 3}}}});
}

// Takes any status and body, so a test can pair an error status with a perfectly usable body and
// show that the status alone causes the refusal.
CannedHTTPResponse reply(int status, std::string body, std::string reason = "OK") {
    CannedHTTPResponse response;
    response.status = status;
    response.reason = std::move(reason);
    response.body = std::move(body);
    response.headers = {{"Content-Type", "application/json"}};
    return response;
}

// Initialised at start-up by calling additions, and used both as a bare body and as the content of
// a chat reply.
const std::string usefulReply = additions({"lexer", "tokenStream"}, {"Lexer.next"}, {"Sources/Lexer.swift"});

// The plan the useful reply turns the base plan into.
RAGQueryPlan usefulPlan() {
    // Additions go after the plan's own keys, and the order matters because whole plans are
    // compared.
    auto plan = basePlan();
    plan.terms.insert(plan.terms.end(), {"lexer", "tokenStream"});
    plan.symbols.push_back("Lexer.next");
    plan.pathHints.push_back("Sources/Lexer.swift");
    plan.usedLocalExpansion = true;
    return plan;
}

// Copies each bound value from the client and the plan, so the approval matches by construction.
// The last field is a new random nonce, so calling this again for the same pair gives an approval
// that has not been spent.
LocalQueryExpansionApproval approvalFor(const Client& client, const RAGQueryPlan& plan) {
    return {client.taskID(), plan.promptFingerprint, client.endpoint(),
            client.model(),  client.policyHash(),    Uuid::random()};
}

// The default argument is evaluated on each call, so clients do not share a transport unless a
// test passes one in.
std::shared_ptr<Client> clientFor(std::string endpoint, std::shared_ptr<LocalQueryExpansionTransport> transport =
                                                            std::make_shared<CurlLocalQueryExpansionTransport>()) {
    return std::make_shared<Client>(taskID, std::move(endpoint), model, policyHash, std::string(expansionRoot),
                                    std::move(transport));
}

// Counts what the client hands to its transport, and passes it on to the real one when there is one.
class CountingTransport final : public LocalQueryExpansionTransport {
public:
    // Without an inner transport nothing reaches the network: the URL is recorded and the send
    // then fails.
    explicit CountingTransport(std::shared_ptr<LocalQueryExpansionTransport> inner = nullptr)
        : m_inner(std::move(inner)) {}

    // The URL is recorded before anything can fail, so a send that throws is still counted.
    std::string send(const HTTPRequest& request, std::size_t maximumBytes, std::stop_token stopToken) override {
        {
            // The lock covers only the list and is released before the inner send, so a slow
            // exchange cannot block urls() or another send.
            const std::scoped_lock lock(m_mutex);
            m_urls.push_back(request.url);
        }
        // Uses the error type of a failed connection, which the client turns into an unchanged
        // plan.
        if (!m_inner) throw HTTPTransportError(HTTPTransportError::Kind::cannotConnect, "not sent");
        return m_inner->send(request, maximumBytes, std::move(stopToken));
    }

    // Returns a copy made under the lock, so the caller can compare it while sends continue.
    Texts urls() const {
        const std::scoped_lock lock(m_mutex);
        return m_urls;
    }

private:
    // May be null, in which case send throws after recording.
    std::shared_ptr<LocalQueryExpansionTransport> m_inner;
    mutable std::mutex m_mutex;
    Texts m_urls;
};

}  // namespace

TEST(LocalQueryExpansionClient, SendsOnlyThePlanAsOneUserMessageAndAddsWhatComesBack) {
    // The same additions are accepted bare or wrapped in a chat completion, and both must widen
    // the plan identically.
    for (const auto& body : {usefulReply, chatReply(usefulReply)}) {
        // A new server per round restarts the request count, so exactly one request is expected
        // each time.
        LoopbackHTTPServer server([&](const RecordedHTTPRequest&) { return reply(200, body); });
        const auto client = clientFor(server.url(""));
        const auto plan = basePlan();
        EXPECT_EQ(client->expand(plan, approvalFor(*client, plan)), usefulPlan()) << body;

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1U);
        const auto& request = requests.front();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v1/chat/completions");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // nullopt means the header is absent altogether, which is stricter than being empty.
        EXPECT_EQ(request.header("Authorization"), std::nullopt);
        EXPECT_EQ(request.header("Cookie"), std::nullopt);

        const Json sent = json::parse(request.body);
        // Parsing and dumping again must reproduce the body byte for byte, which rules out stray
        // whitespace.
        EXPECT_EQ(json::dump(sent), request.body) << "compact";
        std::set<std::string> keys;
        for (const auto& [key, value] : sent.items()) keys.insert(key);
        // Comparing the complete key set makes the test fail on an additional top-level field as
        // well as on a missing one.
        EXPECT_EQ(keys, (std::set<std::string>{"model", "stream", "messages", "response_format"}));
        EXPECT_EQ(sent["model"], model);
        EXPECT_EQ(sent["stream"], false);
        EXPECT_EQ(sent["response_format"], (Json{{"type", "json_object"}}));
        ASSERT_EQ(sent["messages"].size(), 1U);
        EXPECT_EQ(sent["messages"][0]["role"], "user");
        // Passing true selects the form that writes a slash as \/, so the comparison of the
        // message content below pins the escaping too.
        const std::string planJSON = json::dump(json::encode(plan), true);
        EXPECT_NE(planJSON.find(R"("Sources\/Parser.swift")"), std::string::npos) << "slashes are escaped";
        // The content is the fixed prefix followed directly by the plan's JSON; anything more,
        // such as file text, would break the equality.
        EXPECT_EQ(sent["messages"][0]["content"], std::string(Client::promptPrefix) + planJSON);
    }
}

TEST(LocalQueryExpansionClient, AnApprovalThatDoesNotMatchCostsNothing) {
    // Answers with a usable reply, so a request that slipped past the approval check would also
    // show up as a widened plan.
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return reply(200, usefulReply); });
    const auto client = clientFor(server.url("/v1/chat/completions"));
    const auto plan = basePlan();
    const auto approval = approvalFor(*client, plan);
    // Alters one field of a copy of the good approval, so each refusal below can be caused by that
    // field alone.
    const auto changed = [&](auto change) {
        auto copy = approval;
        change(copy);
        return copy;
    };
    // Matching is exact text: a trailing slash on the endpoint or different letter case in the
    // model name is enough to refuse. The first entry stands for having no approval at all.
    const std::optional<LocalQueryExpansionApproval> refused[] = {
        std::nullopt,
        changed([](auto& a) { a.taskID = Uuid::random(); }),
        changed([](auto& a) { a.promptFingerprint += "0"; }),
        changed([](auto& a) { a.endpoint += "/"; }),
        changed([](auto& a) { a.model = "QWEN-LOCAL"; }),
        changed([](auto& a) { a.policyHash = "policy-2"; }),
    };
    for (const auto& candidate : refused) EXPECT_EQ(client->expand(plan, candidate), plan);
    // The same approval for another prompt's plan.
    auto otherPlan = RAGQueryPlanner().plan("another prompt", TaskType::implementation, expansionRoot);
    EXPECT_EQ(client->expand(otherPlan, approval), otherPlan);
    // Counts connections rather than requests, so even opening a socket without sending would fail
    // here.
    EXPECT_EQ(server.connectionCount(), 0U);

    // None of that spent the nonce; using it does, once.
    EXPECT_EQ(client->expand(plan, approval), usefulPlan());
    // The identical call that has just succeeded now returns the plain plan, because the nonce is
    // spent.
    EXPECT_EQ(client->expand(plan, approval), plan);
    EXPECT_EQ(server.requests().size(), 1U);
    // Another client starts with no spent nonce.
    EXPECT_EQ(clientFor(client->endpoint())->expand(plan, approval), usefulPlan());
}

TEST(LocalQueryExpansionClient, OnlyLoopbackLiteralsOverHTTPWithoutCredentialsPass) {
    // The flag is the expected answer of isLoopback. Scheme and host ignore letter case, a port or
    // path makes no difference, and a user name or password refuses even a loopback host.
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost:8080", true},
        {"HTTPS://LOCALHOST/v1/chat/completions", true},
        {"http://127.0.0.1:11434", true},
        {"https://127.5.6.7", true},
        {"http://[::1]:11434/", true},
        {"http://0.0.0.0:11434", false},
        {"http://192.168.1.2:11434", false},
        {"http://10.0.0.5", false},
        {"ftp://localhost/v1", false},
        {"ws://127.0.0.1:9", false},
        {"http://user@localhost:9", false},
        {"http://:secret@127.0.0.1:9", false},
        {"http://user:secret@[::1]:9", false},
        // Names are never resolved: one that merely begins like a loopback address is no literal.
        {"http://127.0.0.1.nip.io:9", false},
        {"http://127.attacker.example", false},
        {"http://localhost.example.com", false},
        // Other spellings of a loopback address count only as the literals they are not.
        {"http://127.1:11434", false},
        {"http://2130706433:11434", false},
        {"http://0x7f.0.0.1:11434", false},
        {"http://[0:0:0:0:0:0:0:1]:11434", false},
        {"localhost:11434", false},
        {"", false},
    };
    for (const auto& [endpoint, loopback] : cases) EXPECT_EQ(Client::isLoopback(endpoint), loopback) << endpoint;

    // The client refuses before its transport is asked, and the nonce stays unused.
    const auto transport = std::make_shared<CountingTransport>();
    // The transport has no inner one and is shared by all the clients in the loop, so a single
    // list shows whether any of them tried to send.
    const auto plan = basePlan();
    for (const auto& [endpoint, loopback] : cases) {
        if (loopback) continue;
        const auto client = clientFor(endpoint, transport);
        // The approval fits each client, including its odd endpoint, so the endpoint check is what
        // refuses here and not a mismatch.
        EXPECT_EQ(client->expand(plan, approvalFor(*client, plan)), plan) << endpoint;
    }
    EXPECT_EQ(transport->urls(), Texts{});
    // A loopback address of the whole IPv4 range is sent to: 127.0.0.2 is this machine, so the refused
    // connection shows the check let it through.
    const auto client = clientFor("http://127.0.0.2:9", transport);
    // This send fails as well, so the plan comes back unchanged just as for the refused endpoints.
    // Only the recorded URL shows that the request got as far as the transport.
    EXPECT_EQ(client->expand(plan, approvalFor(*client, plan)), plan);
    EXPECT_EQ(transport->urls(), Texts{"http://127.0.0.2:9/v1/chat/completions"});
}

TEST(LocalQueryExpansionClient, AddsTheChatCompletionsPathOnlyToABareEndpoint) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return reply(200, usefulReply); });
    // An empty path and a lone slash both count as bare, and a query survives the added path:
    // /?key=1 becomes /v1/chat/completions?key=1. Any other path, even /v1, is used as given.
    const std::pair<std::string, std::string> cases[] = {
        {server.url(""), "/v1/chat/completions"},
        {server.url("/"), "/v1/chat/completions"},
        {server.url("/?key=1"), "/v1/chat/completions?key=1"},
        {server.url("/v1/chat/completions"), "/v1/chat/completions"},
        {server.url("/v1"), "/v1"},
        {server.url("/api/chat?stream=0"), "/api/chat?stream=0"},
    };
    Texts expected;
    for (const auto& [endpoint, target] : cases) {
        const auto client = clientFor(endpoint);
        // The widened flag shows the exchange succeeded, so a wrong target cannot hide behind a
        // failed request.
        EXPECT_TRUE(client->expand(basePlan(), approvalFor(*client, basePlan())).usedLocalExpansion) << endpoint;
        expected.push_back(target);
    }
    // The calls run one after another on a single server, so the recorded targets line up with the
    // cases in order.
    Texts targets;
    for (const auto& request : server.requests()) targets.push_back(request.target);
    EXPECT_EQ(targets, expected);
}

// Every failure after the checks returns the plan unchanged and leaves the approval spent.
TEST(LocalQueryExpansionClient, FailedExchangesReturnThePlanAndSpendTheApproval) {
    // Would give a usable reply if asked, so following a redirect would both widen the plan and
    // show up in the connection count.
    LoopbackHTTPServer elsewhere([](const RecordedHTTPRequest&) { return reply(200, usefulReply); });
    const std::size_t cap = Client::maximumReplyBytes;
    // Trailing spaces are legal JSON whitespace, so only the length changes and not the meaning.
    // The size must not be below the body's length, or the unsigned subtraction would wrap round.
    const auto padded = [](const std::string& body, std::size_t size) {
        return body + std::string(size - body.size(), ' ');
    };
    const auto moved = [&](int status) {
        auto response = reply(status, usefulReply, "Moved");
        response.headers.emplace_back("Location", elsewhere.url("/v1/chat/completions"));
        return response;
    };
    // Sends the given bytes as they are, for replies that a well-formed response cannot express.
    const auto raw = [](std::string bytes) {
        CannedHTTPResponse response;
        response.raw = std::move(bytes);
        return response;
    };
    // The flag says whether the plan is widened. A body of exactly the cap passes and one byte
    // more fails; 201 is as good as 200, while 204 has no body to read. The last case carries no
    // Content-Length, so its excess can only be noticed while the body arrives.
    const std::pair<CannedHTTPResponse, bool> cases[] = {
        {reply(200, padded(usefulReply, cap)), true},
        {reply(200, padded(usefulReply, cap + 1)), false},
        {reply(201, usefulReply, "Created"), true},
        {reply(204, "", "No Content"), false},
        {reply(500, usefulReply, "Internal Server Error"), false},
        {reply(404, usefulReply, "Not Found"), false},
        {moved(301), false},
        {moved(302), false},
        {moved(307), false},
        {moved(308), false},
        {raw("not http at all\r\n\r\n"), false},
        {raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + padded(usefulReply, cap + 1)), false},
    };
    for (const auto& [response, widened] : cases) {
        LoopbackHTTPServer server([&response = response](const RecordedHTTPRequest&) { return response; });
        const auto client = clientFor(server.url());
        const auto plan = basePlan();
        const auto approval = approvalFor(*client, plan);
        EXPECT_EQ(client->expand(plan, approval), widened ? usefulPlan() : plan) << response.status;
        // Returns the plain plan for the successful cases too, since the first call spent the
        // approval whatever came of it.
        EXPECT_EQ(client->expand(plan, approval), plan);
        // One connection after two calls means there was no retry and that the second call stopped
        // before the network.
        EXPECT_EQ(server.connectionCount(), 1U) << response.status;
    }
    EXPECT_EQ(elsewhere.connectionCount(), 0U) << "a redirect is never followed";
}

TEST(LocalQueryExpansionClient, ASlowOrStoppedExchangeReturnsThePlan) {
    LoopbackHTTPServer slow([](const RecordedHTTPRequest&) {
        auto response = reply(200, usefulReply);
        // Far longer than the limits in play, so the reply cannot arrive before the time-out or
        // the stop.
        response.delay = 10s;
        return response;
    });
    // The production limit is eight seconds; this transport is given a shorter one.
    const auto hasty =
        std::make_shared<CurlLocalQueryExpansionTransport>(std::make_shared<CurlCloudSyncTransport>(), 0.3);
    // The transport is called directly first because expand hides the kind of error; only here can
    // a time-out be told from another failure.
    HTTPRequest request;
    request.method = "POST";
    request.url = slow.url("/v1/chat/completions");
    try {
        // The empty stop token can never be triggered, so the time limit has to end this call.
        hasty->send(request, Client::maximumReplyBytes, {});
        ADD_FAILURE() << "expected a time-out";
    } catch (const HTTPTransportError& error) {
        EXPECT_EQ(error.kind(), HTTPTransportError::Kind::timedOut);
    }
    const auto plan = basePlan();
    const auto client = clientFor(slow.url(), hasty);
    EXPECT_EQ(client->expand(plan, approvalFor(*client, plan)), plan);

    LoopbackHTTPServer stalled([](const RecordedHTTPRequest&) {
        auto response = reply(200, usefulReply);
        response.delay = 10s;
        return response;
    });
    // Uses the default transport with its longer limit, leaving time for the stop request to
    // arrive first.
    const auto waiting = clientFor(stalled.url());
    std::stop_source stop;
    // Runs on its own thread so that this one can request the stop. The future is declared last
    // and its destructor waits for the task, so the client, the stop source and the server outlive
    // the call even if the assertion below returns early.
    auto pending = std::async(std::launch::async,
                              [&] { return waiting->expand(plan, approvalFor(*waiting, plan), stop.get_token()); });
    // Stopping only after the server has the request ensures an exchange in flight is interrupted,
    // not one that has yet to begin.
    ASSERT_TRUE(stalled.waitForRequests(1, 5s));
    stop.request_stop();
    EXPECT_EQ(pending.get(), plan);
}

TEST(LocalQueryExpansionClient, APlanOverTheSizeLimitIsNeverSentButSpendsTheApproval) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return reply(200, usefulReply); });
    const auto client = clientFor(server.url());
    const auto plan = basePlan();
    // One more term of the right length brings the plan's JSON to exactly the limit: the term, its
    // quotes and the comma before it.
    const auto planBytes = json::dump(json::encode(plan), true).size();
    auto atLimit = plan;
    // The count of three relies on the plan already having a term, as an empty list would need no
    // comma, and on the letter a taking one byte without escaping.
    atLimit.terms.push_back(std::string(Client::maximumPlanBytes - planBytes - 3, 'a'));
    // The limit applies to the plan's JSON alone; the prompt prefix comes on top of it.
    ASSERT_EQ(Client::safePlanJSON(atLimit).size(), Client::promptPrefix.size() + Client::maximumPlanBytes);
    auto overLimit = atLimit;
    overLimit.terms.back() += "a";
    try {
        Client::safePlanJSON(overLimit);
        ADD_FAILURE() << "expected a refusal";
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.what(), Client::planTooLarge);
    }

    EXPECT_TRUE(client->expand(atLimit, approvalFor(*client, atLimit)).usedLocalExpansion);
    EXPECT_EQ(server.requests().size(), 1U);
    // Made for the smaller plan but also valid for the oversized one, since adding terms leaves
    // the prompt fingerprint unchanged. That lets one nonce be tried with both.
    const auto approval = approvalFor(*client, plan);
    EXPECT_EQ(client->expand(overLimit, approval), overLimit);
    // This plan is small enough to send, so the unchanged result shows that the oversized attempt
    // used up the nonce although nothing went out.
    EXPECT_EQ(client->expand(plan, approval), plan);
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST(LocalQueryExpansionClient, TwoExpansionsWithOneApprovalSendOnce) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) {
        auto response = reply(200, usefulReply);
        response.delay = 100ms;  // keeps the first exchange in flight while the second call arrives
        return response;
    });
    // Repeated because the interleaving of the two threads varies. Each round has its own client
    // and approval, while the server and its request count carry over.
    for (int round = 0; round < 5; ++round) {
        const auto client = clientFor(server.url());
        const auto plan = basePlan();
        const auto approval = approvalFor(*client, plan);
        // Holds both threads until each has arrived, so the two calls start as close together as
        // possible and compete for the same nonce.
        std::latch start(2);
        const auto expandOnce = [&] {
            start.arrive_and_wait();
            return client->expand(plan, approval);
        };
        auto first = std::async(std::launch::async, expandOnce);
        auto second = std::async(std::launch::async, expandOnce);
        const auto results = std::vector{first.get(), second.get()};
        // Either thread may win, so the results are counted rather than checked by position: one
        // widened plan and one untouched.
        EXPECT_EQ(std::ranges::count(results, usefulPlan()), 1);
        EXPECT_EQ(std::ranges::count(results, plan), 1);
        EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(round + 1));
    }
}

// What the model answers is read strictly; the name says what each reply should give.
TEST(LocalQueryExpansionClient, RepliesAreReadStrictly) {
    // The last three are ways of refusing: notStrict and missing are told apart by the message of
    // a TolvarineError, and undecodable is a JsonDecodeError. The same mistake can differ by
    // place: 17 terms inside a message's content are notStrict, while 17 terms in a bare object
    // are undecodable.
    enum class Outcome { accepted, notStrict, missing, undecodable };
    // Repeats one string, so the bounds are tested on the number of entries; the parser accepts
    // duplicates.
    const auto many = [](std::size_t count) { return Texts(count, "x"); };
    const std::string bare = additions({"a"}, {}, {});
    const struct {
        std::string name;
        std::string body;
        Outcome outcome;
    } cases[] = {
        {"bare object", bare, Outcome::accepted},
        {"bare object at every bound", additions(many(16), many(8), many(8)), Outcome::accepted},
        {"content object at every bound", chatReply(additions(many(16), many(8), many(8))), Outcome::accepted},
        {"only the first choice is read",
         json::dump(Json{{"choices", Json::array({Json{{"message", Json{{"content", bare}}}},
                                                  Json{{"message", Json{{"content", "prose"}}}}})}}),
         Outcome::accepted},
        {"17 terms in content", chatReply(additions(many(17), {}, {})), Outcome::notStrict},
        {"9 symbols in content", chatReply(additions({}, many(9), {})), Outcome::notStrict},
        {"9 paths in content", chatReply(additions({}, {}, many(9))), Outcome::notStrict},
        {"a fourth key", chatReply(R"({"terms":[],"symbols":[],"paths":[],"notes":[]})"), Outcome::notStrict},
        {"no paths", chatReply(R"({"terms":[],"symbols":[]})"), Outcome::notStrict},
        {"an empty object", chatReply("{}"), Outcome::notStrict},
        {"a number among the terms", chatReply(R"({"terms":[1],"symbols":[],"paths":[]})"), Outcome::notStrict},
        {"a null among the paths", chatReply(R"({"terms":[],"symbols":[],"paths":[null]})"), Outcome::notStrict},
        {"terms as one string", chatReply(R"({"terms":"a b","symbols":[],"paths":[]})"), Outcome::notStrict},
        {"an array", chatReply(R"([["a"],[],[]])"), Outcome::notStrict},
        {"a string", chatReply(R"("terms")"), Outcome::notStrict},
        {"content in a fenced block", chatReply("```json\n" + bare + "\n```"), Outcome::undecodable},
        {"content in prose", chatReply("Here you go: " + bare), Outcome::undecodable},
        {"deeply nested content", chatReply(std::string(4000, '[') + std::string(4000, ']')), Outcome::undecodable},
        {"no choices", R"({"choices":[]})", Outcome::missing},
        {"content over the cap", chatReply(bare + std::string(Client::maximumReplyBytes, ' ')), Outcome::missing},
        {"17 terms bare", additions(many(17), {}, {}), Outcome::undecodable},
        {"a fourth key bare", R"({"terms":[],"symbols":[],"paths":[],"notes":[]})", Outcome::undecodable},
        {"not JSON", "<html>busy</html>", Outcome::undecodable},
        {"empty", "", Outcome::undecodable},
        {"choices not a list", R"({"choices":{"message":{"content":"{}"}}})", Outcome::undecodable},
        {"a choice without a message", R"({"choices":[{"text":"{}"}]})", Outcome::undecodable},
        {"content not a string", R"({"choices":[{"message":{"content":{"terms":[]}}}]})", Outcome::undecodable},
        {"invalid UTF-8", "{\"choices\":[{\"message\":{\"content\":\"\xff\"}}]}", Outcome::undecodable},
    };
    for (const auto& c : cases) {
        // Stays as accepted when parseAdditions returns without throwing.
        Outcome outcome = Outcome::accepted;
        try {
            Client::parseAdditions(c.body);
        } catch (const TolvarineError& error) {
            const std::string_view message = error.what();
            outcome = message == Client::missingJSON     ? Outcome::missing
                      : message == Client::notStrictJSON ? Outcome::notStrict
                                                         : Outcome::accepted;
        } catch (const JsonDecodeError&) {
            outcome = Outcome::undecodable;
        }
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    // Parsing keeps the spaces around " x "; trimming is left to the merge.
    EXPECT_EQ(Client::parseAdditions(chatReply(additions({" x "}, {"S"}, {"a/b"}))),
              (Client::Additions{{" x "}, {"S"}, {"a/b"}}));

    // Through the client, a refused reply leaves the plan as it was.
    for (const auto& c : cases) {
        if (c.outcome == Outcome::accepted) continue;
        // Served with status 200, so the refusal comes from reading the body and not from the
        // status.
        LoopbackHTTPServer server([&c](const RecordedHTTPRequest&) { return reply(200, c.body); });
        const auto client = clientFor(server.url());
        const auto plan = basePlan();
        EXPECT_EQ(client->expand(plan, approvalFor(*client, plan)), plan) << c.name;
    }
}

TEST(LocalQueryExpansionClient, MergesOnlyKeysThatPassTheirChecks) {
    const auto plan = basePlan();
    // Terms: the single letter, the 81-character one and those with an inner space, an emoji or a
    // semicolon are dropped, while outer whitespace is trimmed. Symbols: Parser.parse is already
    // in the plan, 9lives starts with a digit, and 120 characters pass where 121 do not. Paths are
    // not trimmed, so the padded one is dropped, as are absolute paths and those with parent
    // steps.
    const Client::Additions proposed{{"x", std::string(81, 't'), std::string(80, 'u'), "two words", "  trimmed\n",
                                      "检索", "a-b.c:d", "emoji😀", "semi;colon"},
                                     {"Parser.parse", "_private", "9lives", "Name::Space.member", std::string(120, 's'),
                                      std::string(121, 's'), "with space", "  Lexer  "},
                                     {"Sources/Lexer.swift", "../outside/file.swift", "/etc/passwd", "README.md",
                                      "src/../../escape.txt", " Sources/Padded.swift", "config/.env", "keys/id_rsa",
                                      "Sources/TokenStore.swift", "lib\\win/x.ts", "docs/guide.md"}};
    auto expected = plan;
    expected.terms.insert(expected.terms.end(), {std::string(80, 'u'), "trimmed", "检索", "a-b.c:d"});
    expected.symbols.insert(expected.symbols.end(), {"_private", "Name::Space.member", std::string(120, 's'), "Lexer"});
    expected.pathHints.insert(expected.pathHints.end(), {"Sources/Lexer.swift", "docs/guide.md"});
    expected.usedLocalExpansion = true;
    EXPECT_EQ(Client::merge(plan, proposed, expansionRoot), expected);

    // The secret-path rule looks at the proposed path only, never at the folder the project lives in.
    auto inSecretFolder = plan;
    // An ordinary path under a root whose own name contains "secret"; it must still be added.
    inSecretFolder.pathHints.push_back("src/app.swift");
    inSecretFolder.usedLocalExpansion = true;
    EXPECT_EQ(Client::merge(plan, {{}, {}, {"src/app.swift"}}, "/home/dev/secret-santa"), inSecretFolder);
}

TEST(LocalQueryExpansionClient, MergingOnlyAddsAndCapsTheAdditions) {
    const auto plan = basePlan();
    // Repeats of the plan's own keys, in any letter case, add nothing.
    const Client::Additions repeats{
        {"FIX", "Lexing"}, {"parser.PARSE"}, {"sources/parser.swift", "Sources/Parser.swift"}};
    // Nothing new was added, so the expansion flag stays as it was too.
    EXPECT_EQ(Client::merge(plan, repeats, expansionRoot), plan);
    // A plan widened before stays marked even when nothing more is added.
    auto widened = plan;
    widened.usedLocalExpansion = true;
    EXPECT_EQ(Client::merge(widened, repeats, expansionRoot), widened);

    // A plan keeps every key of its own, even past the planner's caps, and takes at most 16 terms,
    // 8 symbols and 8 paths more.
    auto full = plan;
    for (int index = 0; index < 70; ++index) full.terms.push_back("plan" + std::to_string(index));
    Texts terms;
    Texts symbols;
    Texts paths;
    // Offers 20 of each, more than the parser would let through, so the merge has to apply its own
    // caps. Added0 and added0 differ only in letter case yet both are taken, because repeats are
    // looked for within one list and not across lists.
    for (int index = 0; index < 20; ++index) {
        const auto n = std::to_string(index);
        terms.push_back("added" + n);
        symbols.push_back("Added" + n);
        paths.push_back("src/added" + n + ".swift");
    }
    auto expected = full;
    // The first entries win in the order proposed: added0 to added15 stay and added16 to added19
    // are dropped. The 70 extra terms of the plan do not use up any of the 16 places.
    expected.terms.insert(expected.terms.end(), terms.begin(), terms.begin() + 16);
    expected.symbols.insert(expected.symbols.end(), symbols.begin(), symbols.begin() + 8);
    expected.pathHints.insert(expected.pathHints.end(), paths.begin(), paths.begin() + 8);
    expected.usedLocalExpansion = true;
    EXPECT_EQ(Client::merge(full, {terms, symbols, paths}, expansionRoot), expected);
}
