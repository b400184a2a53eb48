/*
 * Listens on a loopback port the kernel picks and answers each connection in turn on one thread:
 * accept, read a whole request, record it, call the handler, send the answer. A mutex guards the
 * recorded requests, the connection count and the stopping flag, and a condition variable
 * announces changes to them. Stopping needs two signals, since the thread may be blocked in poll,
 * which the wake pipe ends, or in a response's delay, which the condition variable ends.
 */
#include "LoopbackHTTPServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tolvarine::test {
namespace {

// Checked before each read, so the buffer can pass the limit by up to one chunk: at exactly 65536
// bytes another 4096 may still be added.
constexpr std::size_t maximumHeaderBytes = 64 * 1024;

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (lowerAscii(left[i]) != lowerAscii(right[i])) return false;
    }
    return true;
}

std::string_view trimmedSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the whole test program.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;  // The client went away; nothing to do about it.
        // send may take only part of the bytes, so the loop goes on with what is left.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace

std::optional<std::string> RecordedHTTPRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

LoopbackHTTPServer::LoopbackHTTPServer(Handler handler) : m_handler(std::move(handler)), m_wake(Pipe::make()) {
    m_listener = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!m_listener.isOpen()) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so servers running side by side do not collide;
    // getsockname then reads the choice back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener.get(), 16) != 0 ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // Started last, because `serve` uses the listener at once and a constructor that throws
    // earlier then leaves no running thread behind.
    m_thread = std::thread([this] { serve(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that a delay in `handle` cannot miss it between testing its
        // predicate and going to sleep.
        m_stopping = true;
    }
    m_changed.notify_all();
    const char byte = 0;
    // Nothing reads this byte, so the pipe stays readable and each later `waitReadable` returns
    // false too.
    [[maybe_unused]] const auto ignored = ::write(m_wake.writeEnd.get(), &byte, 1);
    m_thread.join();
}

std::string LoopbackHTTPServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(target);
}

std::vector<RecordedHTTPRequest> LoopbackHTTPServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t LoopbackHTTPServer::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

bool LoopbackHTTPServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // A request is recorded before its handler runs, so a true result does not mean that the
    // answer was sent.
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

// True when `fd` became readable; false once the server is asked to stop.
bool LoopbackHTTPServer::waitReadable(int fd) {
    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake.readEnd.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The wake pipe is tested before `fd`, so stopping wins even when the connection has data
        // waiting.
        if (ready < 0 || fds[1].revents != 0) return false;
        // Any event counts, a hang-up included; the recv that follows then reports the end of the
        // stream.
        if (fds[0].revents != 0) return true;
    }
}

void LoopbackHTTPServer::serve() {
    while (waitReadable(m_listener.get())) {
        const FileDescriptor connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.isOpen()) continue;
        {
            std::lock_guard lock(m_mutex);
            ++m_connections;
        }
        handle(connection.get());
    }
}

std::optional<RecordedHTTPRequest> LoopbackHTTPServer::readRequest(int connection) {
    std::string buffer;
    std::size_t headerEnd = std::string::npos;
    char chunk[4096];
    const auto readMore = [&] {
        if (!waitReadable(connection)) return false;
        const ssize_t count = ::recv(connection, chunk, sizeof(chunk), 0);
        if (count <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(count));
        return true;
    };
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        // A client that closes early, a stop or an oversized header ends the read without a
        // recorded request, though the connection was already counted.
        if (buffer.size() > maximumHeaderBytes || !readMore()) return std::nullopt;
    }

    RecordedHTTPRequest request;
    std::string_view head(buffer.data(), headerEnd);
    const auto lineEnd = head.find("\r\n");
    const auto requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // position 4. Without a first space, npos + 1 wraps to 0 and this search finds nothing either.
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) return std::nullopt;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));

    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const auto colon = line.find(':');
        // A line without a colon is skipped, not treated as an error.
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trimmedSpaces(line.substr(colon + 1))));
    }

    // Without a Content-Length header the body is taken as empty.
    const std::size_t contentLength = std::stoul(request.header("Content-Length").value_or("0"));
    // The blank line that ends the header is 4 bytes, "\r\n\r\n", and part of the body may already
    // have arrived behind it.
    const std::size_t bodyStart = headerEnd + 4;
    while (buffer.size() - bodyStart < contentLength) {
        if (!readMore()) return std::nullopt;
    }
    // Bytes beyond the stated length are dropped, as each connection carries one request.
    request.body = buffer.substr(bodyStart, contentLength);
    return request;
}

void LoopbackHTTPServer::handle(int connection) {
    const auto request = readRequest(connection);
    if (!request) return;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(*request);
    }
    m_changed.notify_all();

    // Called on the server's thread without the mutex, so a handler may itself call `requests` or
    // `connectionCount`.
    const CannedHTTPResponse response = m_handler(*request);
    if (response.delay.count() > 0) {
        std::unique_lock lock(m_mutex);
        // The wait releases the mutex, and a notification for a new request does not shorten it,
        // since only `m_stopping` satisfies the predicate.
        if (m_changed.wait_for(lock, response.delay, [&] { return m_stopping; })) return;
    }
    if (response.raw) {
        sendAll(connection, *response.raw);
        return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers) answer += name + ": " + value + "\r\n";
    answer += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    // A HEAD answer keeps the Content-Length of the body it leaves out.
    if (request->method != "HEAD") answer += response.body;
    sendAll(connection, answer);
    ::shutdown(connection, SHUT_WR);
}

}  // namespace tolvarine::test
