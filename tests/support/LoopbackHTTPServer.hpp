// A small HTTP/1.1 server on 127.0.0.1 for tests: records every request and answers from a handler.
#pragma once

#include "foundation/FileDescriptor.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolvarine::test {

struct RecordedHTTPRequest {
    std::string method;
    /// The request target as sent (path and query).
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

struct CannedHTTPResponse {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Waited before answering; cut short when the server stops.
    std::chrono::milliseconds delay{0};
    /// Sent as it is instead of a composed answer (for answers that are not HTTP or have no length).
    std::optional<std::string> raw;
};

/// Serves one connection at a time, one request per connection ("Connection: close"), on a thread of its
/// own from construction to destruction.
class LoopbackHTTPServer {
public:
    using Handler = std::function<CannedHTTPResponse(const RecordedHTTPRequest&)>;

    explicit LoopbackHTTPServer(Handler handler);
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    int port() const { return m_port; }
    /// "http://127.0.0.1:<port>" followed by the target.
    std::string url(std::string_view target = "/") const;

    std::vector<RecordedHTTPRequest> requests() const;
    /// Connections accepted so far, whether or not a whole request arrived on them.
    std::size_t connectionCount() const;
    /// Waits until at least `count` requests were recorded; false after `timeout`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void serve();
    void handle(int connection);
    std::optional<RecordedHTTPRequest> readRequest(int connection);
    bool waitReadable(int fd);

    Handler m_handler;
    FileDescriptor m_listener;
    Pipe m_wake;
    int m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::vector<RecordedHTTPRequest> m_requests;
    std::size_t m_connections = 0;
    std::thread m_thread;
};

}  // namespace tolvarine::test
