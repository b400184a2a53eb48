/*
 * Forwards each request to a shared HTTP transport, by default a new CurlCloudSyncTransport, after
 * capping its timeout; the byte limit and stop token pass through unchanged.
 */
#include "retrieval/CurlLocalQueryExpansionTransport.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"

#include <algorithm>
#include <utility>

namespace tolvarine {

CurlLocalQueryExpansionTransport::CurlLocalQueryExpansionTransport()
    : CurlLocalQueryExpansionTransport(std::make_shared<CurlCloudSyncTransport>()) {}

CurlLocalQueryExpansionTransport::CurlLocalQueryExpansionTransport(std::shared_ptr<CloudSyncHTTPTransport> http,
                                                                   double timeoutSeconds)
    : m_http(std::move(http)), m_timeoutSeconds(timeoutSeconds) {}

std::string CurlLocalQueryExpansionTransport::send(const HTTPRequest& request, std::size_t maximumBytes,
                                                   std::stop_token stopToken) {
    // The caller's request is const, so the cap goes on a copy. With a transport limit of 30, a
    // request asking for 60 or nothing gets 30, and one asking for 5 keeps 5.
    HTTPRequest bounded = request;
    // A request without a limit of its own, or with a longer one, still ends within the transport's.
    bounded.timeoutSeconds = std::min(request.timeoutSeconds.value_or(m_timeoutSeconds), m_timeoutSeconds);
    return m_http->successfulBody(std::move(bounded), maximumBytes, std::move(stopToken), invalidResponse);
}

}  // namespace tolvarine
