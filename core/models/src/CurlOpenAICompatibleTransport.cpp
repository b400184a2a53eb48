#include "models/CurlOpenAICompatibleTransport.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"

#include <utility>

namespace tolvarine {

CurlOpenAICompatibleTransport::CurlOpenAICompatibleTransport()
    : CurlOpenAICompatibleTransport(std::make_shared<CurlCloudSyncTransport>()) {}

CurlOpenAICompatibleTransport::CurlOpenAICompatibleTransport(std::shared_ptr<CloudSyncHTTPTransport> http)
    : m_http(std::move(http)) {}

std::string CurlOpenAICompatibleTransport::send(const HTTPRequest& request, double timeoutSeconds,
                                                std::size_t maximumBytes, std::stop_token stopToken) {
    HTTPRequest bounded = request;
    bounded.timeoutSeconds = timeoutSeconds;
    return m_http->successfulBody(std::move(bounded), maximumBytes, std::move(stopToken), statusOrSizeFailure);
}

}  // namespace tolvarine
