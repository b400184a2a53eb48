// A failure of an HTTP exchange itself (no connection, time-out, TLS, cancellation, oversized answer), as
// opposed to an HTTP error status, which is an ordinary response.
#pragma once

#include <stdexcept>
#include <string>

namespace tolvarine {

class HTTPTransportError : public std::runtime_error {
public:
    enum class Kind {
        /// The URL has no scheme or cannot be parsed, or the method or a header field is malformed (a line
        /// break in a value would let text from elsewhere smuggle extra header lines in).
        invalidRequest,
        /// The host could not be resolved or refused the connection.
        cannotConnect,
        /// The request's time-out passed.
        timedOut,
        /// The caller asked for the request to stop.
        cancelled,
        /// The body grew past the request's size limit.
        responseTooLarge,
        /// Anything else: TLS failures, a connection lost midway, a malformed answer.
        failed,
    };

    HTTPTransportError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

}  // namespace tolvarine
