#include "models/CurlOpenAICompatibleTransport.hpp"

#include "foundation/CurlCloudSyncTransport.hpp"
#include "foundation/HTTPTransportError.hpp"
#include "foundation/TolvarineError.hpp"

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
    bounded.responseSizeLimit = maximumBytes;
    CloudSyncHTTPResponse response;
    try {
        response = m_http->send(bounded, std::move(stopToken));
    } catch (const HTTPTransportError& error) {
        if (error.kind() == HTTPTransportError::Kind::responseTooLarge)
            throw TolvarineError::commandFailed(std::string(statusOrSizeFailure));
        throw;
    } catch (const TolvarineError& error) {
        // The HTTP transport's one error of its own: an answer that is not HTTP.
        if (error.kind() == TolvarineError::Kind::commandFailed)
            throw TolvarineError::commandFailed(std::string(statusOrSizeFailure));
        throw;
    }
    if (response.statusCode < 200 || response.statusCode > 299 || response.data.size() > maximumBytes)
        throw TolvarineError::commandFailed(std::string(statusOrSizeFailure));
    return std::move(response.data);
}

}  // namespace tolvarine
