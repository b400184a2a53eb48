/*
 * Runs the libcurl-based transport against small HTTP servers on the loopback interface and checks
 * both what it returns and what reached the wire. Each test starts its servers with a handler that
 * builds the answer, sends through the transport, then inspects the response or error together
 * with the server's recorded requests and connection count. A connection count of zero is the
 * proof that a request was refused before any network contact. Failures come in two forms:
 * HTTPTransportError with a kind, and TolvarineError for anything that turns out not to be HTTP.
 */
#include "foundation/CurlCloudSyncTransport.hpp"

#include "LoopbackHTTPServer.hpp"
#include "foundation/HTTPTransportError.hpp"
#include "foundation/TolvarineError.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

using namespace tolvarine;
using test::CannedHTTPResponse;
using test::LoopbackHTTPServer;
using test::RecordedHTTPRequest;

namespace {

using namespace std::chrono_literals;

CannedHTTPResponse answer(int status, std::string reason, std::string body,
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
    CannedHTTPResponse response;
    response.status = status;
    response.reason = std::move(reason);
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

// The 30-second time-out makes a stuck exchange fail its test instead of hanging the run; tests
// about time-outs overwrite it.
HTTPRequest request(std::string method, std::string url, std::string body = "") {
    HTTPRequest result;
    result.method = std::move(method);
    result.url = std::move(url);
    result.body = std::move(body);
    result.timeoutSeconds = 30;
    return result;
}

// Expects `send` to fail with the given transport error kind; returns the message.
std::string transportFailure(CloudSyncHTTPTransport& transport, const HTTPRequest& sent, HTTPTransportError::Kind kind,
                             std::stop_token stopToken = {}) {
    try {
        // The response is dropped because getting one is itself the failure: control then leaves
        // the try block and reaches the last ADD_FAILURE.
        transport.send(sent, stopToken);
    } catch (const HTTPTransportError& error) {
        // A wrong kind is recorded without ending the test, so the caller still gets the message
        // to check. The fatal ASSERT forms cannot be used here, since they need a function
        // returning void.
        EXPECT_EQ(error.kind(), kind) << error.what();
        return error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        return {};
    }
    ADD_FAILURE() << "expected a transport error";
    return {};
}

// Both the kind and the exact text are fixed, so a scheme that is not HTTP and a server that does
// not speak it look the same to callers. An unrelated exception type is not caught here and fails
// the test by escaping.
void expectNonHTTPResponse(CloudSyncHTTPTransport& transport, const HTTPRequest& sent) {
    try {
        transport.send(sent);
        ADD_FAILURE() << "expected a failure for " << sent.url;
    } catch (const TolvarineError& error) {
        EXPECT_EQ(error.kind(), TolvarineError::Kind::commandFailed);
        EXPECT_STREQ(error.what(), "Cloud sync returned a non-HTTP response.");
    }
}

// A loopback port with a socket bound to it but not listening: connecting is refused, and no other test can
// take the port meanwhile.
class RefusingPort {
public:
    RefusingPort() : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // The port stays zero from this initialisation, which makes bind ask the kernel for a free
        // one; getsockname then reads back the number chosen.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname reads this as the buffer size before it writes the real length, so it must
        // be set first.
        socklen_t length = sizeof(address);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    // Closing the socket gives the port up, so the object has to outlive every request aimed at
    // it.
    ~RefusingPort() { ::close(m_socket); }
    int port() const { return m_port; }

private:
    int m_socket;
    int m_port = 0;
};

}  // namespace

// libcurl is loaded on the first request: one that cannot be loaded (absent, or lacking a function the
// transport calls) fails each request with an error that names the library and why, and sends nothing.
TEST(CurlCloudSyncTransport, ALibraryThatCannotBeLoadedFailsEachRequestWithTheReason) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return answer(200, "OK", "served"); });
    // The first name does not exist. The second is a real library that opens but has no curl
    // functions, so it fails at the symbol lookup instead, and the test needs it installed.
    const std::pair<const char*, const char*> cases[] = {
        {"libtolvarine-absent.so.0", "libtolvarine-absent.so.0: cannot open shared object file"},
        {"libz.so.1", "undefined symbol: curl_global_init"},
    };
    for (const auto& [library, reason] : cases) {
        SCOPED_TRACE(library);
        CurlCloudSyncTransport transport(library);
        // The second attempt shows that a failed load is not remembered as done: the same full
        // reason comes back.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto message =
                transportFailure(transport, request("GET", server.url("/status")), HTTPTransportError::Kind::failed);
            EXPECT_TRUE(message.starts_with("Could not load the HTTP library: ")) << message;
            EXPECT_NE(message.find(reason), std::string::npos) << message;
        }
    }
    // The server was reachable all along, so zero connections means that the load failure came
    // before any network use.
    EXPECT_EQ(server.connectionCount(), 0u);
    // The library of the usual name still serves.
    CurlCloudSyncTransport usual;
    EXPECT_EQ(usual.send(request("GET", server.url("/status"))).data, "served");
}

TEST(CurlCloudSyncTransport, ReturnsEveryStatusWithItsBodyAsAnOrdinaryResponse) {
    struct Case {
        int status;
        const char* reason;
        std::string body;
    };
    // The last body starts with a NUL, so its length is passed explicitly: NUL, 0xff and the seven
    // characters of " binary" make 9. Without it the string would end at the NUL and be empty.
    const std::vector<Case> cases = {
        {200, "OK", "{\"tasks\":[]}"},
        {201, "Created", ""},
        {404, "Not Found", "no such task"},
        {500, "Internal Server Error", "boom"},
        {503, "Service Unavailable", std::string("\0\xff binary", 9)},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.status);
        // The handler refers to the current case by reference, which holds because the server is
        // destroyed at the end of the same iteration.
        LoopbackHTTPServer server(
            [&](const RecordedHTTPRequest&) { return answer(item.status, item.reason, item.body); });
        CurlCloudSyncTransport transport;
        const auto response = transport.send(request("GET", server.url("/tasks?since=1")));
        EXPECT_EQ(response, (CloudSyncHTTPResponse{item.status, item.body}));
    }
}

TEST(CurlCloudSyncTransport, SendsTheRequestAsPreparedAndAddsNothingOfItsOwn) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return answer(200, "OK", "ok"); });
    CurlCloudSyncTransport transport;

    struct Case {
        std::string method;
        std::string body;
        std::optional<std::string> contentLength;
    };
    // An empty body is announced as length 0 for POST but not at all for GET and DELETE. Otherwise
    // the length is the byte count, such as 7 for {"a":1}.
    const std::vector<Case> cases = {
        {"GET", "", std::nullopt},
        {"POST", "{\"a\":1}", "7"},
        {"POST", "", "0"},
        {"PUT", std::string(2'000'000, 'p'), "2000000"},  // Large enough for libcurl's own "Expect" habit.
        {"DELETE", "", std::nullopt},
        {"PATCH", "x", "1"},
    };
    for (const auto& item : cases) {
        auto sent = request(item.method, server.url("/v1/items/7?x=%20y"), item.body);
        // The repeated name shows that headers are a list: both entries must go out, neither
        // merged nor overwritten.
        sent.headers = {
            {"Authorization", "Bearer token"}, {"X-Signature", "abc"}, {"X-Repeat", "1"}, {"X-Repeat", "2"}};
        EXPECT_EQ(transport.send(sent).statusCode, 200);
    }

    const auto received = server.requests();
    // The requests went out one after another, so index i in the record matches case i. A wrong
    // count has to stop the test here, before the loop indexes past the end.
    ASSERT_EQ(received.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].method);
        const auto& got = received[i];
        EXPECT_EQ(got.method, cases[i].method);
        EXPECT_EQ(got.target, "/v1/items/7?x=%20y");
        EXPECT_EQ(got.body, cases[i].body);
        EXPECT_EQ(got.header("Content-Length"), cases[i].contentLength);
        EXPECT_EQ(got.header("Authorization"), "Bearer token");
        EXPECT_EQ(got.header("X-Signature"), "abc");
        // Counted over the raw list, because header() yields a single value and would hide a lost
        // duplicate.
        EXPECT_EQ(std::count_if(got.headers.begin(), got.headers.end(),
                                [](const auto& header) { return header.first == "X-Repeat"; }),
                  2);
        // libcurl by itself labels a POST body as form data and may announce a large body with
        // "Expect: 100-continue". Both headers must be suppressed, since the caller set neither.
        EXPECT_FALSE(got.header("Content-Type"));
        EXPECT_FALSE(got.header("Expect"));
    }

    // A content type the caller sets is sent as it is.
    auto typed = request("POST", server.url("/typed"), "{}");
    typed.headers = {{"Content-Type", "application/json"}};
    transport.send(typed);
    EXPECT_EQ(server.requests().back().header("Content-Type"), "application/json");
}

TEST(CurlCloudSyncTransport, ARedirectToAnotherHostIsReturnedAndNeverFollowed) {
    LoopbackHTTPServer elsewhere([](const RecordedHTTPRequest&) { return answer(200, "OK", "followed"); });
    // This handler uses the other server by reference, so that one is declared first and destroyed
    // last.
    LoopbackHTTPServer server([&](const RecordedHTTPRequest&) {
        return answer(302, "Found", "moved away", {{"Location", elsewhere.url("/stolen")}});
    });
    CurlCloudSyncTransport transport;
    // The redirect's own status and body are the result; "followed" would appear here if the
    // transport had gone on to the other host.
    EXPECT_EQ(transport.send(request("GET", server.url("/tasks"))), (CloudSyncHTTPResponse{302, "moved away"}));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(elsewhere.connectionCount(), 0u);
}

TEST(CurlCloudSyncTransport, ATemporaryRedirectOfABodyIsNotResent) {
    // The new location really answers, so a transport that resent the body would show up as 200
    // "resent" and as a second recorded request.
    LoopbackHTTPServer server([&](const RecordedHTTPRequest& received) {
        if (received.target == "/again") return answer(200, "OK", "resent");
        return answer(307, "Temporary Redirect", "", {{"Location", "/again"}});
    });
    CurlCloudSyncTransport transport;
    const auto response = transport.send(request("POST", server.url("/tasks"), "{\"secret\":\"payload\"}"));
    EXPECT_EQ(response, (CloudSyncHTTPResponse{307, ""}));
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/tasks");
    // The redirect rule can also be asked directly; nullopt agrees with the single request seen
    // above.
    EXPECT_EQ(CurlCloudSyncTransport::redirectedRequest(request("POST", server.url("/again"))), std::nullopt);
}

TEST(CurlCloudSyncTransport, SchemesOtherThanHTTPFailWithoutContactingAnything) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return answer(200, "OK", "served"); });
    const auto port = std::to_string(server.port());
    CurlCloudSyncTransport transport;
    // The network addresses carry the port of a live server, so a scheme let through by mistake
    // would be counted as a connection. The last entry has no scheme in intent, but its text
    // before the colon reads as one, "localhost".
    const std::vector<std::string> urls = {"file:///etc/hostname",           "FILE:///etc/passwd",
                                           "ftp://127.0.0.1:" + port + "/",  "gopher://127.0.0.1:" + port + "/",
                                           "dict://127.0.0.1:" + port + "/", "data:,hello",
                                           "mailto:someone@example.invalid", "localhost:" + port + "/"};
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        expectNonHTTPResponse(transport, request("GET", url));
    }
    EXPECT_EQ(server.connectionCount(), 0u);

    // Upper-case http is still http.
    EXPECT_EQ(transport.send(request("GET", "HTTP://127.0.0.1:" + port + "/")).statusCode, 200);
}

TEST(CurlCloudSyncTransport, AnAnswerThatIsNotHTTPFailsWithTheMessage) {
    // Unlike a refused scheme, these are only detected after connecting, from the first bytes of
    // the answer, yet they must give the same error.
    for (const std::string raw : {"hello, this is not http\r\n", "SSH-2.0-OpenSSH_9.2\r\n"}) {
        SCOPED_TRACE(raw);
        LoopbackHTTPServer server([&](const RecordedHTTPRequest&) {
            CannedHTTPResponse response;
            // The raw text is sent in place of an answer composed from status and body, so no
            // status line reaches the client.
            response.raw = raw;
            return response;
        });
        CurlCloudSyncTransport transport;
        expectNonHTTPResponse(transport, request("GET", server.url("/")));
    }
}

TEST(CurlCloudSyncTransport, MalformedRequestsFailBeforeAnythingIsSent) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return answer(200, "OK", ""); });
    CurlCloudSyncTransport transport;
    using Kind = HTTPTransportError::Kind;
    // With no colon there is nothing to read as a scheme, so this is an invalid request, whereas
    // "localhost:" plus a port counts as a foreign scheme.
    transportFailure(transport, request("GET", "127.0.0.1/no-scheme"), Kind::invalidRequest);
    transportFailure(transport, request("GET", "not a url"), Kind::invalidRequest);
    transportFailure(transport, request("GET", "http://"), Kind::invalidRequest);
    // A line break in the URL would end the request line early and turn the rest into a header of
    // its own.
    transportFailure(transport, request("GET", server.url("/a\r\nX-Injected: 1")), Kind::invalidRequest);
    // The method is the first word of the request line, so a space in it would shift the target,
    // and an empty one would leave no method.
    transportFailure(transport, request("GET POST", server.url("/")), Kind::invalidRequest);
    transportFailure(transport, request("", server.url("/")), Kind::invalidRequest);

    auto injected = request("GET", server.url("/"));
    // Header values need the same check as URLs: a line break would start a second header.
    injected.headers = {{"X-Value", "a\r\nX-Injected: 1"}};
    transportFailure(transport, injected, Kind::invalidRequest);
    // A header name must be a single token, which a space breaks.
    injected.headers = {{"Bad Name", "a"}};
    transportFailure(transport, injected, Kind::invalidRequest);
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(CurlCloudSyncTransport, ARefusedConnectionFails) {
    // Held until the test ends, so that the port stays reserved while the connection is tried.
    RefusingPort refusing;
    CurlCloudSyncTransport transport;
    const auto message =
        transportFailure(transport, request("GET", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/"),
                         HTTPTransportError::Kind::cannotConnect);
    // The port in the message lets a reader of the error tell which address refused.
    EXPECT_NE(message.find(std::to_string(refusing.port())), std::string::npos) << message;
}

TEST(CurlCloudSyncTransport, TheCallersTimeOutEndsASlowExchange) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) {
        auto response = answer(200, "OK", "late");
        // Far longer than the 0.2 seconds allowed below, so only the time-out can end the exchange
        // with this error.
        response.delay = 30s;
        return response;
    });
    CurlCloudSyncTransport transport;
    auto slow = request("GET", server.url("/slow"));
    slow.timeoutSeconds = 0.2;
    transportFailure(transport, slow, HTTPTransportError::Kind::timedOut);

    // NaN and negative time-outs fail at once; +infinity means none.
    for (const double seconds : {-1.0, std::nan("")}) {
        slow.timeoutSeconds = seconds;
        transportFailure(transport, slow, HTTPTransportError::Kind::timedOut);
    }
}

TEST(CurlCloudSyncTransport, NoOrInfiniteTimeOutWaitsForTheAnswer) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) {
        auto response = answer(200, "OK", "late");
        // Long enough for a time-out wrongly treated as immediate to fire before the answer
        // arrives.
        response.delay = 300ms;
        return response;
    });
    CurlCloudSyncTransport transport;
    // 1e300 is finite but far beyond what an integer count of milliseconds can hold, so it cannot
    // simply be converted; it has to behave like infinity.
    for (const auto seconds : {std::optional<double>(), std::optional<double>(std::numeric_limits<double>::infinity()),
                               std::optional<double>(1e300)}) {
        auto patient = request("GET", server.url("/"));
        patient.timeoutSeconds = seconds;
        EXPECT_EQ(transport.send(patient), (CloudSyncHTTPResponse{200, "late"}));
    }
}

TEST(CurlCloudSyncTransport, AStopRequestCancelsAWaitingExchange) {
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) {
        auto response = answer(200, "OK", "late");
        response.delay = 30s;
        return response;
    });
    CurlCloudSyncTransport transport;
    std::stop_source stopSource;
    // The future is declared last and its destructor waits for the task, so the variables captured
    // by reference outlive the thread even when the ASSERT below returns early.
    auto pending = std::async(std::launch::async, [&] {
        return transportFailure(transport, request("GET", server.url("/slow")), HTTPTransportError::Kind::cancelled,
                                stopSource.get_token());
    });
    // Waiting until the server has the request makes sure that the stop hits an exchange in
    // progress. Stopping earlier could exercise only the already-stopped path tested further down.
    ASSERT_TRUE(server.waitForRequests(1, 30s));
    stopSource.request_stop();
    EXPECT_EQ(pending.get(), "The request was cancelled.");

    // Already stopped: nothing is sent at all.
    const auto before = server.connectionCount();
    transportFailure(transport, request("GET", server.url("/")), HTTPTransportError::Kind::cancelled,
                     stopSource.get_token());
    EXPECT_EQ(server.connectionCount(), before);
}

TEST(CurlCloudSyncTransport, TheResponseSizeLimitAbortsLongerAnswers) {
    const std::string body(1000, 'b');
    // With a declared length, and without one (the body ends when the connection closes).
    LoopbackHTTPServer declared([&](const RecordedHTTPRequest&) { return answer(200, "OK", body); });
    // With no Content-Length the transport cannot reject the answer from its headers and has to
    // count the bytes as they arrive.
    LoopbackHTTPServer undeclared([&](const RecordedHTTPRequest&) {
        CannedHTTPResponse response;
        response.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
        return response;
    });
    CurlCloudSyncTransport transport;
    for (const auto* server : {&declared, &undeclared}) {
        auto limited = request("GET", server->url("/"));
        // The limit is inclusive: a body of exactly 1000 bytes passes at 1000 and fails at 999.
        limited.responseSizeLimit = 1000;
        EXPECT_EQ(transport.send(limited), (CloudSyncHTTPResponse{200, body}));
        limited.responseSizeLimit = 999;
        EXPECT_EQ(transportFailure(transport, limited, HTTPTransportError::Kind::responseTooLarge),
                  "The response exceeded the limit of 999 bytes.");
        // Zero is a real limit, not a way to say "unlimited".
        limited.responseSizeLimit = 0;
        transportFailure(transport, limited, HTTPTransportError::Kind::responseTooLarge);
    }
}

TEST(CurlCloudSyncTransport, LoopbackAddressesAreReachedDirectlyWhateverTheProxySettings) {
    LoopbackHTTPServer proxy([](const RecordedHTTPRequest&) { return answer(200, "OK", "through the proxy"); });
    LoopbackHTTPServer server([](const RecordedHTTPRequest&) { return answer(200, "OK", "direct"); });
    // The environment belongs to the whole process and may already hold settings. The no_proxy
    // names are cleared too, because an inherited exemption could make the direct requests succeed
    // for the wrong reason.
    const char* const variables[] = {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : variables) {
        const char* value = std::getenv(name);
        // The value is copied into a string before the variable is removed, as the pointer from
        // getenv may not survive that. An absent optional keeps "unset" apart from "set to empty".
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("http_proxy", proxy.url("").c_str(), 1);
    ::setenv("ALL_PROXY", proxy.url("").c_str(), 1);

    // Created after the variables are set, so the proxy is in force whether they are read now or
    // at each request.
    CurlCloudSyncTransport transport;
    const auto port = std::to_string(server.port());
    // The mixed-case name checks that the host is compared without regard to case.
    for (const auto& url : {server.url("/x"), "http://LocalHost:" + port + "/x", "http://127.0.0.1:" + port + "/x"}) {
        EXPECT_EQ(transport.send(request("GET", url)).data, "direct") << url;
    }
    // Other hosts still go through the proxy (here one on this machine, so nothing leaves it).
    EXPECT_EQ(transport.send(request("GET", "http://proxied.invalid/x")).data, "through the proxy");
    const auto proxied = proxy.requests();
    ASSERT_EQ(proxied.size(), 1U);
    // A client talking to a proxy sends the whole URL as the target, not just the path. The name
    // ends in the reserved .invalid, which never resolves, so only the proxy could have answered.
    EXPECT_EQ(proxied.front().target, "http://proxied.invalid/x");

    // Puts each variable back to its saved value or removes it, because later tests in this
    // process read the same environment.
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

TEST(CurlCloudSyncTransport, ConcurrentRequestsAreIndependent) {
    // Echoing the target gives each request a distinct answer, so responses swapped between
    // threads would be noticed.
    LoopbackHTTPServer server([](const RecordedHTTPRequest& received) { return answer(200, "OK", received.target); });
    CurlCloudSyncTransport transport;
    std::vector<std::future<CloudSyncHTTPResponse>> responses;
    for (int i = 0; i < 6; ++i) {
        // The index is captured by value because the loop changes it while the tasks run; the
        // server and transport are shared by reference.
        responses.push_back(std::async(std::launch::async, [&, i] {
            return transport.send(request("GET", server.url("/item/" + std::to_string(i))));
        }));
    }
    // Futures are read in the order they were started, so the check does not depend on which
    // request finishes first.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(responses[static_cast<std::size_t>(i)].get(),
                  (CloudSyncHTTPResponse{200, "/item/" + std::to_string(i)}));
    }
}
