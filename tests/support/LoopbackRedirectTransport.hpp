// An HTTP transport that sends each request, as its caller built it, to a loopback server in place of the
// host it names, through the real libcurl transport: for services whose addresses are fixed (the official
// documentation pages the capability research probes).
#pragma once

#include "LoopbackHTTPServer.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"

#include <mutex>
#include <vector>

namespace tolvarine::test {

class LoopbackRedirectTransport final : public CloudSyncHTTPTransport {
public:
    /// `server` must outlive the transport.
    explicit LoopbackRedirectTransport(const LoopbackHTTPServer& server) : m_server(server) {}

    using CloudSyncHTTPTransport::send;
    CloudSyncHTTPResponse send(const HTTPRequest& request, std::stop_token stop) override {
        {
            const std::lock_guard lock(m_mutex);
            m_sent.push_back(request);
        }
        auto onLoopback = request;
        const auto host = request.url.find("://");
        onLoopback.url = m_server.url(request.url.substr(request.url.find('/', host + 3)));
        return m_curl.send(onLoopback, stop);
    }

    /// Every request as its caller built it, in the order sent.
    std::vector<HTTPRequest> sent() const {
        const std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    const LoopbackHTTPServer& m_server;
    CurlCloudSyncTransport m_curl;
    mutable std::mutex m_mutex;
    std::vector<HTTPRequest> m_sent;
};

}  // namespace tolvarine::test
