/*
 * Sends one request and returns its body only for a 2xx answer within the caller's size limit. An
 * oversized answer, another status or a commandFailed from the send becomes commandFailed with the
 * caller's message; other errors pass through unchanged.
 */
#include "foundation/CloudSyncHTTPTransport.hpp"

#include "foundation/HTTPTransportError.hpp"
#include "foundation/TolvarineError.hpp"

#include <utility>

namespace tolvarine {

std::string CloudSyncHTTPTransport::successfulBody(HTTPRequest request, std::size_t maximumBytes,
                                                   std::stop_token stopToken, std::string_view failureMessage) {
    request.responseSizeLimit = maximumBytes;
    CloudSyncHTTPResponse response;
    try {
        response = send(request, std::move(stopToken));
    } catch (const HTTPTransportError& error) {
        if (error.kind() == HTTPTransportError::Kind::responseTooLarge)
            throw TolvarineError::commandFailed(std::string(failureMessage));
        throw;
    } catch (const TolvarineError& error) {
        // The transport's one error of its own: an answer that is not HTTP.
        if (error.kind() == TolvarineError::Kind::commandFailed)
            throw TolvarineError::commandFailed(std::string(failureMessage));
        throw;
    }
    // The size is checked here too, so a send that does not enforce the limit cannot get a longer
    // body through; exactly maximumBytes still passes.
    if (response.statusCode < 200 || response.statusCode > 299 || response.data.size() > maximumBytes)
        throw TolvarineError::commandFailed(std::string(failureMessage));
    return std::move(response.data);
}

}  // namespace tolvarine
