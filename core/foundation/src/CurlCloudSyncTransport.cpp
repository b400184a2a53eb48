/*
 * Sends one HTTP request through libcurl and returns its status and body, or throws. `send` checks
 * the request's text, loads the library, sets the options of an easy handle and drives it through
 * a multi handle until a result is queued. The callbacks share the `Transfer` local to `send`: one
 * fills its body and notes an overrun, the other reads its stop token. `throwFailure` then turns
 * libcurl's result code into an exception.
 */
#include "foundation/CurlCloudSyncTransport.hpp"

#include "CurlLibrary.hpp"
#include "foundation/HTTPTransportError.hpp"
#include "foundation/Text.hpp"
#include "foundation/TolvarineError.hpp"
#include "foundation/Url.hpp"

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

namespace tolvarine {
namespace {

constexpr const char* nonHTTPResponseMessage = "Cloud sync returned a non-HTTP response.";
// The longest curl_multi_poll waits before looking at the transfer again; a stop request wakes it earlier.
constexpr int pollMilliseconds = 1000;

using Kind = HTTPTransportError::Kind;

constexpr bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// The URL's scheme in lower case, or nothing when the text does not begin with one.
std::optional<std::string> schemeOf(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(url.front())) return std::nullopt;
    std::string scheme;
    for (const char c : url.substr(0, colon)) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return scheme;
}

bool equalsIgnoringAsciiCase(std::string_view left, std::string_view right) {
    // Equal sizes are what keep `right[i]` in range in the loop below.
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(left[i]) != lower(right[i])) return false;
    }
    return true;
}

// A method is an HTTP token: one or more visible characters other than separators.
bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (isAsciiLetter(c) || isAsciiDigit(c)) continue;
        // A NUL is refused as well, because this view stops before the literal's terminator.
        if (std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool hasLineBreakOrNul(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
    // end in front of it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

// libcurl's time-out in milliseconds, where 0 means none.
long timeoutMilliseconds(std::optional<double> seconds) {
    if (!seconds) return 0;
    double value = *seconds;
    // NaN and negative values count as already expired and end up as the shortest time-out, 1 ms.
    if (std::isnan(value) || value < 0) value = 0;
    const double milliseconds = std::ceil(value * 1000);
    if (!(milliseconds < static_cast<double>(LONG_MAX))) return 0;  // +infinity or beyond representation
    // Rounding up and the floor of 1 keep a tiny time-out from turning into 0, which would mean
    // none: 0.0004 s gives 1 ms, 1.5 s gives 1500 ms.
    return std::max(1L, static_cast<long>(milliseconds));
}

// What the callbacks see of a request. Without `sizeLimit` the body may grow freely; `tooLarge`
// lets `throwFailure` tell a body over the limit from other write errors.
struct Transfer {
    std::string body;
    std::optional<std::size_t> sizeLimit;
    bool tooLarge = false;
    std::stop_token stopToken;
};

std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    // Comparing with the room left avoids overflow in a sum, and the room cannot wrap because the
    // body never passes the limit. With a limit of 10 and 8 bytes held, 2 more fit and 3 abort.
    if (transfer.sizeLimit && length > *transfer.sizeLimit - transfer.body.size()) {
        transfer.tooLarge = true;
        return 0;  // Any count but `length` aborts the transfer.
    }
    try {
        transfer.body.append(data, length);
    } catch (...) {
        // An exception must not cross libcurl's C frames. A failed append becomes a write error
        // with `tooLarge` still false, so it is reported as a plain failure.
        return 0;
    }
    return length;
}

// A non-zero result makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
// `throwFailure` reports as cancelled.
int checkForStop(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->stopToken.stop_requested() ? 1 : 0;
}

// One easy handle driven by its own multi handle, so that a stop request can wake the wait at once.
class Session {
public:
    explicit Session(const CurlLibrary& curl) : m_curl(curl), m_multi(curl.multiInit()), m_easy(curl.easyInit()) {
        if (m_multi == nullptr || m_easy == nullptr) {
            // The destructor does not run when a constructor throws, so whichever handle was made
            // is released here.
            cleanUp();
            throw HTTPTransportError(Kind::failed, "Could not create an HTTP transfer.");
        }
    }
    ~Session() { cleanUp(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CURL* easy() const { return m_easy; }
    CURLM* multi() const { return m_multi; }

    // Kept apart from the constructor so that the options can be set before the transfer joins the
    // multi handle. The flag tells `cleanUp` whether there is anything to detach.
    void attach() {
        if (m_curl.multiAddHandle(m_multi, m_easy) != CURLM_OK) {
            throw HTTPTransportError(Kind::failed, "Could not start an HTTP transfer.");
        }
        m_attached = true;
    }

private:
    // The order matters to libcurl: detach the easy handle, free it, then free the multi handle.
    // Clearing the members makes a second call do nothing.
    void cleanUp() {
        if (m_attached) m_curl.multiRemoveHandle(m_multi, m_easy);
        if (m_easy != nullptr) m_curl.easyCleanup(m_easy);
        if (m_multi != nullptr) m_curl.multiCleanup(m_multi);
        m_attached = false;
        m_easy = nullptr;
        m_multi = nullptr;
    }

    const CurlLibrary& m_curl;
    CURLM* m_multi;
    CURL* m_easy;
    bool m_attached = false;
};

// The free function is itself a pointer resolved at run time, so the deleter has to carry the
// library. `unique_ptr` skips it for an empty list.
struct HeaderListDeleter {
    const CurlLibrary* curl = nullptr;
    void operator()(curl_slist* list) const { curl->slistFreeAll(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

void appendHeader(HeaderList& list, const std::string& line) {
    // On failure the old list is left untouched and `list` still owns it, so the throw leaks
    // nothing.
    curl_slist* extended = list.get_deleter().curl->slistAppend(list.get(), line.c_str());
    if (extended == nullptr) throw HTTPTransportError(Kind::failed, "Could not prepare the request headers.");
    // For a list that is not empty the append returns the same head. Without the release, `reset`
    // would free the very list it is about to keep.
    list.release();
    list.reset(extended);
}

HeaderList headerList(const CurlLibrary& curl, const HTTPRequest& request) {
    HeaderList list(nullptr, HeaderListDeleter{&curl});
    bool hasContentType = false;
    bool hasExpect = false;
    for (const auto& [name, value] : request.headers) {
        // The list holds C strings that are sent as lines: a line break in a value would start
        // another header, and a NUL would cut it short.
        if (!isToken(name) || hasLineBreakOrNul(value)) {
            throw HTTPTransportError(Kind::invalidRequest, "Invalid HTTP header field \"" + name + "\".");
        }
        hasContentType = hasContentType || equalsIgnoringAsciiCase(name, "Content-Type");
        hasExpect = hasExpect || equalsIgnoringAsciiCase(name, "Expect");
        // "Name;" is libcurl's way of sending a header with an empty value.
        appendHeader(list, value.empty() ? name + ";" : name + ": " + value);
    }
    // An empty entry withholds a header libcurl would otherwise add on its own for a body.
    if (!hasContentType) appendHeader(list, "Content-Type:");
    // For a larger body libcurl may otherwise send "Expect: 100-continue" and wait for the
    // server's go-ahead.
    if (!hasExpect) appendHeader(list, "Expect:");
    return list;
}

// One handle of the library, whose options are set one by one.
struct Easy {
    const CurlLibrary& curl;
    CURL* handle;
};

// `curl_easy_setopt` is variadic and converts nothing, so `Value` must already be the type the
// option expects: `1L` rather than `1`, and `curl_off_t` for the options ending in _LARGE.
template <typename Value>
void setOption(const Easy& easy, CURLoption option, Value value) {
    if (const CURLcode code = easy.curl.easySetopt(easy.handle, option, value); code != CURLE_OK) {
        throw HTTPTransportError(Kind::failed,
                                 std::string("Could not prepare the HTTP request: ") + easy.curl.easyStrerror(code));
    }
}

void configureMethodAndBody(const Easy& easy, const HTTPRequest& request) {
    const auto& method = request.method;
    // POST, PUT and PATCH send a body even when it is empty, with length 0; other methods do so
    // only when the request carries one.
    const bool sendsBody = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (!sendsBody && method == "GET") {
        setOption(easy, CURLOPT_HTTPGET, 1L);
        return;
    }
    // Naming HEAD through CURLOPT_CUSTOMREQUEST alone would leave libcurl waiting for a body that
    // never comes.
    if (!sendsBody && method == "HEAD") {
        setOption(easy, CURLOPT_NOBODY, 1L);
        return;
    }
    if (sendsBody) {
        // With the size given, libcurl does not measure the body with `strlen`, so it may contain
        // NUL bytes.
        setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // libcurl keeps this pointer without copying the bytes, so `request.body` must stay
        // unchanged until the transfer ends.
        setOption(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    // This replaces only the method's name. A DELETE without a body runs as libcurl's default GET
    // under another name; a GET with a body runs as a POST named GET.
    if (method != "POST") setOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
}

[[noreturn]] void throwFailure(const CurlLibrary& curl, CURLcode code, const Transfer& transfer,
                               const char* errorText) {
    // The error buffer holds the more specific text, but libcurl does not fill it for every
    // failure.
    const std::string message = errorText[0] != '\0' ? errorText : curl.easyStrerror(code);
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK:
            throw HTTPTransportError(Kind::cancelled, "The request was cancelled.");
        case CURLE_OPERATION_TIMEDOUT:
            throw HTTPTransportError(Kind::timedOut, message);
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_WRITE_ERROR:
            // An announced length over the limit gives the first code; a body that outgrows it
            // while arriving gives a write error with `tooLarge` set.
            if (code == CURLE_FILESIZE_EXCEEDED || transfer.tooLarge) {
                throw HTTPTransportError(
                    Kind::responseTooLarge,
                    "The response exceeded the limit of " + std::to_string(transfer.sizeLimit.value_or(0)) + " bytes.");
            }
            throw HTTPTransportError(Kind::failed, message);
        case CURLE_URL_MALFORMAT:
            throw HTTPTransportError(Kind::invalidRequest, message);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            throw HTTPTransportError(Kind::cannotConnect, message);
        // The scheme was checked before: what remains is an answer that is not HTTP (HTTP/0.9 or noise).
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_WEIRD_SERVER_REPLY:
            throw TolvarineError::commandFailed(nonHTTPResponseMessage);
        default:
            throw HTTPTransportError(Kind::failed, message);
    }
}

}  // namespace

// Offers no request to follow. As `send` also turns off libcurl's own redirects, a 3xx answer
// reaches the caller like any other response.
std::optional<HTTPRequest> CurlCloudSyncTransport::redirectedRequest(const HTTPRequest&) {
    return std::nullopt;
}

CurlCloudSyncTransport::CurlCloudSyncTransport() : CurlCloudSyncTransport(CurlLibrary::defaultSoname) {}

// Only the name is kept here; the library is loaded by the first `send` that gets past its checks.
CurlCloudSyncTransport::CurlCloudSyncTransport(std::string librarySoname) : m_librarySoname(std::move(librarySoname)) {}

// Blocks until the transfer ends, fails or is stopped. The request's URL and method are checked
// before the library is loaded, so a mistake in them is reported as such even where libcurl is
// absent.
CloudSyncHTTPResponse CurlCloudSyncTransport::send(const HTTPRequest& request, std::stop_token stopToken) {
    const auto scheme = schemeOf(request.url);
    if (!scheme) throw HTTPTransportError(Kind::invalidRequest, "Invalid URL \"" + request.url + "\".");
    if (*scheme != "http" && *scheme != "https") throw TolvarineError::commandFailed(nonHTTPResponseMessage);
    if (!isToken(request.method)) {
        throw HTTPTransportError(Kind::invalidRequest, "Invalid HTTP method \"" + request.method + "\".");
    }
    if (hasLineBreakOrNul(request.url)) throw HTTPTransportError(Kind::invalidRequest, "Invalid URL.");
    if (stopToken.stop_requested()) throw HTTPTransportError(Kind::cancelled, "The request was cancelled.");

    const auto& curl = CurlLibrary::named(m_librarySoname);
    if (!curl.isUsable()) throw HTTPTransportError(Kind::failed, curl.error);
    Session session(curl);
    const Easy easy{curl, session.easy()};
    Transfer transfer;
    transfer.sizeLimit = request.responseSizeLimit;
    transfer.stopToken = stopToken;
    // Starts out empty, which `throwFailure` takes to mean that libcurl left no detail.
    char errorText[CURL_ERROR_SIZE] = {};
    const auto headers = headerList(curl, request);

    // Signals would disturb the application (and are unsafe with threads); redirects are never followed,
    // whatever the scheme.
    setOption(easy, CURLOPT_NOSIGNAL, 1L);
    setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    setOption(easy, CURLOPT_URL, request.url.c_str());
    // Through a proxy, a loopback address would name the proxy's own machine and the request would leave
    // this one: loopback literals are always reached directly, whatever the proxy variables say.
    if (const auto url = Url::parse(request.url); url && isLoopbackHost(*url)) setOption(easy, CURLOPT_NOPROXY, "*");
    setOption(easy, CURLOPT_ERRORBUFFER, errorText);
    // libcurl reads the list in place, so `headers` has to be held throughout the transfer.
    setOption(easy, CURLOPT_HTTPHEADER, headers.get());
    configureMethodAndBody(easy, request);
    setOption(easy, CURLOPT_WRITEFUNCTION, receiveBody);
    setOption(easy, CURLOPT_WRITEDATA, &transfer);
    // The progress callback is called only with this option at 0; libcurl's default is 1.
    setOption(easy, CURLOPT_NOPROGRESS, 0L);
    setOption(easy, CURLOPT_XFERINFOFUNCTION, checkForStop);
    setOption(easy, CURLOPT_XFERINFODATA, &transfer);
    if (const long timeout = timeoutMilliseconds(request.timeoutSeconds); timeout > 0) {
        setOption(easy, CURLOPT_TIMEOUT_MS, timeout);
        // Without this, libcurl's own connect limit of 300 s would cut short a longer time-out
        // while still connecting.
        setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    }
    if (request.responseSizeLimit) {
        // Refuses an announced length over the limit before any of the body arrives.
        const auto largest = static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max());
        // The cap is needed because a `size_t` can exceed `curl_off_t`. libcurl takes 0 as no
        // limit, so for a limit of 0 it is `receiveBody` that refuses the first byte.
        setOption(easy, CURLOPT_MAXFILESIZE_LARGE,
                  static_cast<curl_off_t>(std::min(*request.responseSizeLimit, largest)));
    }

    session.attach();
    CURLM* multi = session.multi();
    // Destroyed before the session, so the wake-up never reaches a cleaned-up handle.
    const std::stop_callback wakeOnStop(stopToken, [&curl, multi] { curl.multiWakeup(multi); });

    std::optional<CURLcode> outcome;
    while (!outcome) {
        int running = 0;
        // Does what it can without blocking. An error here concerns the multi handle; the
        // transfer's own failure arrives as a message below.
        if (const CURLMcode code = curl.multiPerform(multi, &running); code != CURLM_OK) {
            throw HTTPTransportError(Kind::failed, curl.multiStrerror(code));
        }
        int queued = 0;
        // The result is copied out at once, since libcurl may invalidate the message on a later
        // call.
        while (const CURLMsg* message = curl.multiInfoRead(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) outcome = message->data.result;
        }
        if (outcome) break;
        // With nothing running and no result, no later pass could produce one and the loop would
        // not end.
        if (running == 0) throw HTTPTransportError(Kind::failed, "The HTTP transfer ended without a result.");
        // A stop that arrives just after this check is not lost: its wake-up makes the next
        // `curl_multi_poll` return at once.
        if (stopToken.stop_requested()) throw HTTPTransportError(Kind::cancelled, "The request was cancelled.");
        if (const CURLMcode code = curl.multiPoll(multi, nullptr, 0, pollMilliseconds, nullptr); code != CURLM_OK) {
            throw HTTPTransportError(Kind::failed, curl.multiStrerror(code));
        }
    }

    if (*outcome != CURLE_OK) throwFailure(curl, *outcome, transfer, errorText);
    long statusCode = 0;
    curl.easyGetinfo(easy.handle, CURLINFO_RESPONSE_CODE, &statusCode);
    // libcurl gives 0 when no status was received, which this refuses too. Statuses such as 404
    // are not failures here and go back with their body.
    if (statusCode < 100 || statusCode > 999) throw TolvarineError::commandFailed(nonHTTPResponseMessage);
    return CloudSyncHTTPResponse{static_cast<int>(statusCode), std::move(transfer.body)};
}

}  // namespace tolvarine
