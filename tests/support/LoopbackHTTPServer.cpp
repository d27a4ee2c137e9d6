#include "tests/support/LoopbackHTTPServer.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <system_error>

namespace tarq::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxHeadBytes = 1024 * 1024;

bool sameName(std::string_view lhs, std::string_view rhs) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::ranges::equal(lhs, rhs, [&](char a, char b) { return lower(a) == lower(b); });
}

std::optional<std::string> findHeader(const HeaderFields& headers, std::string_view name) {
    for (const auto& [fieldName, value] : headers)
        if (sameName(fieldName, name))
            return value;
    return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// How a wait on a connection ended.
enum class Wait { ready, timedOut, hungUp, stopping };

// One client connection: reads requests and writes responses, every wait
// polling the server's stop event as well.
class Peer {
public:
    Peer(int socket, int stopEvent) : m_socket(socket), m_stopEvent(stopEvent) {}

    // Waits for `events` on the socket until the deadline (none when negative).
    // Without events it only watches for the client hanging up.
    Wait wait(short events, int timeoutMs) const {
        pollfd fds[2] = {{m_socket, short(events | POLLRDHUP), 0}, {m_stopEvent, POLLIN, 0}};
        while (true) {
            const int ready = ::poll(fds, 2, timeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return Wait::hungUp;
            if (ready == 0)
                return Wait::timedOut;
            if (fds[1].revents)
                return Wait::stopping;
            if (fds[0].revents & events)
                return Wait::ready;
            return Wait::hungUp;
        }
    }

    // Sleeps, ending early when the client hangs up or the server stops.
    Wait pause(std::chrono::milliseconds duration) const {
        if (duration <= std::chrono::milliseconds::zero())
            return Wait::ready;
        const auto deadline = Clock::now() + duration;
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return Wait::ready;
            const Wait outcome = wait(0, static_cast<int>(left.count()));
            if (outcome != Wait::timedOut)
                return outcome;
        }
    }

    Wait send(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const Wait outcome = wait(POLLOUT, -1);
                if (outcome != Wait::ready)
                    return outcome;
                continue;
            }
            return Wait::hungUp;
        }
        return Wait::ready;
    }

    // Appends what arrives to the input; false at the end of input or on stop.
    bool readMore() {
        while (true) {
            char buffer[16 * 1024];
            const ssize_t received = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (received > 0) {
                m_input.append(buffer, static_cast<std::size_t>(received));
                return true;
            }
            if (received == 0)
                return false;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            // Only input counts here: a half-closed client may still send.
            pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return false;
            if (fds[1].revents)
                return false;
        }
    }

    // The bytes up to and without `delimiter`, consumed with it.
    std::optional<std::string> readUntil(std::string_view delimiter, std::size_t limit) {
        while (true) {
            if (const auto at = m_input.find(delimiter); at != std::string::npos) {
                std::string text = m_input.substr(0, at);
                m_input.erase(0, at + delimiter.size());
                return text;
            }
            if (m_input.size() > limit || !readMore())
                return std::nullopt;
        }
    }

    std::optional<std::string> readExactly(std::size_t count) {
        while (m_input.size() < count)
            if (!readMore())
                return std::nullopt;
        std::string bytes = m_input.substr(0, count);
        m_input.erase(0, count);
        return bytes;
    }

    std::optional<RecordedRequest> readRequest() {
        const auto head = readUntil("\r\n\r\n", kMaxHeadBytes);
        if (!head)
            return std::nullopt;
        RecordedRequest request;
        std::string_view lines = *head;
        const auto lineEnd = lines.find("\r\n");
        const std::string_view requestLine = lines.substr(0, lineEnd);
        const auto firstSpace = requestLine.find(' ');
        const auto secondSpace = requestLine.find(' ', firstSpace + 1);
        if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos)
            return std::nullopt;
        request.method = requestLine.substr(0, firstSpace);
        request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        lines.remove_prefix(lineEnd == std::string_view::npos ? lines.size() : lineEnd + 2);
        while (!lines.empty()) {
            const auto end = lines.find("\r\n");
            const std::string_view line = lines.substr(0, end);
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 2);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            request.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                         std::string(trimmed(line.substr(colon + 1))));
        }
        if (const auto expect = request.header("Expect");
            expect && sameName(*expect, "100-continue"))
            if (send("HTTP/1.1 100 Continue\r\n\r\n") != Wait::ready)
                return std::nullopt;
        if (!readBody(request))
            return std::nullopt;
        return request;
    }

private:
    bool readBody(RecordedRequest& request) {
        const auto encoding = request.header("Transfer-Encoding");
        if (encoding && sameName(*encoding, "chunked")) {
            while (true) {
                const auto sizeLine = readUntil("\r\n", kMaxHeadBytes);
                if (!sizeLine)
                    return false;
                std::size_t size = 0;
                const auto [end, error] = std::from_chars(
                    sizeLine->data(), sizeLine->data() + sizeLine->size(), size, 16);
                if (error != std::errc())
                    return false;
                if (size == 0) { // trailers follow, up to an empty line
                    while (const auto trailer = readUntil("\r\n", kMaxHeadBytes))
                        if (trailer->empty())
                            return true;
                    return false;
                }
                const auto chunk = readExactly(size + 2);
                if (!chunk)
                    return false;
                request.body.append(*chunk, 0, size);
            }
        }
        const auto length = request.header("Content-Length");
        if (!length)
            return true;
        std::size_t size = 0;
        std::from_chars(length->data(), length->data() + length->size(), size);
        const auto body = readExactly(size);
        if (!body)
            return false;
        request.body = *body;
        return true;
    }

    int m_socket;
    int m_stopEvent;
    std::string m_input; // received, not yet parsed
};

std::string headOf(const ScriptedResponse& response) {
    using Framing = ScriptedResponse::Framing;
    std::string head =
        fmt::format("HTTP/1.1 {} {}\r\n", response.status, reasonPhrase(response.status));
    for (const auto& [name, value] : response.headers)
        head += fmt::format("{}: {}\r\n", name, value);
    const bool framed = findHeader(response.headers, "Content-Length") ||
                        findHeader(response.headers, "Transfer-Encoding");
    if (!framed && response.framing == Framing::contentLength) {
        std::size_t length = response.cutShort ? 1 : 0;
        for (const auto& part : response.parts)
            length += part.bytes.size();
        head += fmt::format("Content-Length: {}\r\n", length);
    }
    if (!framed && response.framing == Framing::chunked)
        head += "Transfer-Encoding: chunked\r\n";
    if (response.framing == Framing::untilClose || response.cutShort)
        head += "Connection: close\r\n";
    return head + "\r\n";
}

struct Sent {
    bool keepAlive = false; // the connection may carry another request
    bool hungUp = false;    // the client left before the response was complete
};

Sent sendResponse(const Peer& peer, const RecordedRequest& request,
                  const ScriptedResponse& response) {
    using Framing = ScriptedResponse::Framing;
    if (response.raw) {
        peer.send(*response.raw);
        return {};
    }
    Wait outcome = peer.pause(response.headDelay);
    if (outcome == Wait::ready)
        outcome = peer.send(headOf(response));
    const bool hasBody = request.method != "HEAD";
    for (std::size_t i = 0; hasBody && outcome == Wait::ready && i < response.parts.size(); ++i) {
        const auto& part = response.parts[i];
        outcome = peer.pause(part.pauseBefore);
        if (outcome != Wait::ready)
            break;
        if (response.framing != Framing::chunked)
            outcome = peer.send(part.bytes);
        else if (!part.bytes.empty()) // an empty chunk would end the body
            outcome = peer.send(fmt::format("{:x}\r\n{}\r\n", part.bytes.size(), part.bytes));
    }
    if (hasBody && outcome == Wait::ready && !response.cutShort &&
        response.framing == Framing::chunked)
        outcome = peer.send("0\r\n\r\n");
    const auto connection = request.header("Connection");
    const bool closeRequested = connection && sameName(*connection, "close");
    return {outcome == Wait::ready && !response.cutShort &&
                response.framing != Framing::untilClose && !closeRequested,
            outcome == Wait::hungUp};
}

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    return findHeader(headers, name);
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string contentType) {
    ScriptedResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::move(contentType));
    response.parts.push_back({{}, std::move(body)});
    return response;
}

ScriptedResponse ScriptedResponse::html(std::string body, int status) {
    return text(status, std::move(body), "text/html; charset=utf-8");
}

ScriptedResponse ScriptedResponse::redirect(std::string location, int status) {
    ScriptedResponse response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

ScriptedResponse ScriptedResponse::json(int status, std::string body) {
    return text(status, std::move(body), "application/json");
}

ScriptedResponse ScriptedResponse::eventStream(std::vector<std::string> parts,
                                               std::chrono::milliseconds pause) {
    ScriptedResponse response;
    response.headers.emplace_back("Content-Type", "text/event-stream");
    response.framing = Framing::chunked;
    for (auto& bytes : parts)
        response.parts.push_back(
            {response.parts.empty() ? std::chrono::milliseconds{} : pause, std::move(bytes)});
    return response;
}

ScriptedResponse& ScriptedResponse::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

ScriptedResponse& ScriptedResponse::part(std::string bytes, std::chrono::milliseconds pauseBefore) {
    parts.push_back({pauseBefore, std::move(bytes)});
    return *this;
}

struct LoopbackHTTPServer::Connection {
    std::thread thread;
    std::atomic<bool> finished{false};
};

LoopbackHTTPServer::LoopbackHTTPServer() {
    m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_stopEvent < 0 || m_listener < 0)
        throw std::system_error(errno, std::generic_category(), "loopback server socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        ::close(m_listener);
        ::close(m_stopEvent);
        throw std::system_error(error, std::generic_category(), "loopback server bind");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    stop();
}

std::string LoopbackHTTPServer::url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", m_port, path);
}

void LoopbackHTTPServer::enqueue(ScriptedResponse response) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(response));
}

void LoopbackHTTPServer::serveRoutes(std::map<std::string, Handler> routes) {
    setHandler([routes = std::move(routes)](const RecordedRequest& request) {
        const auto path = request.target.substr(0, request.target.find('?'));
        const auto found = routes.find(path);
        return found == routes.end() ? ScriptedResponse::text(404, "not found") : found->second(request);
    });
}

void LoopbackHTTPServer::setHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHTTPServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

template <typename Predicate>
bool LoopbackHTTPServer::waitFor(std::chrono::milliseconds timeout, Predicate predicate) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, predicate);
}

bool LoopbackHTTPServer::waitForRequests(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] { return m_requests.size() >= count; });
}

std::size_t LoopbackHTTPServer::hangups() const {
    std::lock_guard lock(m_mutex);
    return m_hangups;
}

bool LoopbackHTTPServer::waitForHangups(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] { return m_hangups >= count; });
}

void LoopbackHTTPServer::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_stopEvent, &one, sizeof one);
    m_acceptor.join();
    // The acceptor has ended, so the list no longer grows.
    for (auto& connection : m_connections)
        connection->thread.join();
    m_connections.clear();
    ::close(m_listener);
    ::close(m_stopEvent);
}

void LoopbackHTTPServer::acceptLoop() {
    while (true) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socket < 0)
            continue;
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(m_mutex);
        std::erase_if(m_connections, [](const std::unique_ptr<Connection>& connection) {
            if (!connection->finished)
                return false;
            connection->thread.join();
            return true;
        });
        auto& connection = *m_connections.emplace_back(std::make_unique<Connection>());
        connection.thread = std::thread([this, socket, &connection] {
            serve(socket);
            connection.finished = true;
        });
    }
}

ScriptedResponse LoopbackHTTPServer::responseFor(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        m_changed.notify_all();
        if (!m_queue.empty()) {
            ScriptedResponse next = std::move(m_queue.front());
            m_queue.pop_front();
            return next;
        }
        handler = m_handler;
    }
    if (!handler)
        return ScriptedResponse::text(404, "no response scripted for " + request.target);
    try {
        return handler(request);
    } catch (const std::exception& error) {
        return ScriptedResponse::text(500, std::string("the test handler failed: ") + error.what());
    }
}

void LoopbackHTTPServer::serve(int socket) {
    Peer peer(socket, m_stopEvent);
    while (auto request = peer.readRequest()) {
        const Sent sent = sendResponse(peer, *request, responseFor(*request));
        if (sent.hungUp) {
            std::lock_guard lock(m_mutex);
            ++m_hangups;
            m_changed.notify_all();
        }
        if (!sent.keepAlive)
            break;
    }
    ::close(socket);
}

} // namespace tarq::test
