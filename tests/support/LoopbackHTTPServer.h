#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::test {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// A request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target; // path and query, as sent
    HeaderFields headers;
    std::string body; // decoded when it came chunked

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// What the server answers to one request: a status, headers and a body sent in
// parts, each after its pause, with the framing chosen and faults on demand.
struct ScriptedResponse {
    enum class Framing {
        contentLength, // "Content-Length" with the sum of the parts
        chunked,       // "Transfer-Encoding: chunked", one chunk per part
        untilClose,    // no length: the body ends when the connection closes
    };
    struct Part {
        std::chrono::milliseconds pauseBefore{0};
        std::string bytes;
    };

    int status = 200;
    HeaderFields headers;
    std::vector<Part> parts;
    Framing framing = Framing::contentLength;
    // A wait before the status line is sent.
    std::chrono::milliseconds headDelay{0};
    // Close the connection after the parts without completing the body: a
    // chunked body lacks its last chunk, a sized one declares a byte more.
    bool cutShort = false;
    // When set, these bytes are sent instead of a response, then the
    // connection closes (for answers that are not HTTP at all).
    std::optional<std::string> raw;

    static ScriptedResponse text(int status, std::string body,
                                 std::string contentType = "text/plain");
    static ScriptedResponse json(int status, std::string body);
    static ScriptedResponse html(std::string body, int status = 200);
    // A redirect to `location` with an empty body.
    static ScriptedResponse redirect(std::string location, int status = 302);
    // A chunked "text/event-stream" whose parts are sent with the pause between them.
    static ScriptedResponse eventStream(std::vector<std::string> parts,
                                        std::chrono::milliseconds pause = {});

    ScriptedResponse& header(std::string name, std::string value);
    ScriptedResponse& part(std::string bytes, std::chrono::milliseconds pauseBefore = {});
};

// An HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests that need
// a real peer: it answers each request with the next queued response, or with
// the handler's answer when the queue is empty (404 without a handler), and
// records every request before answering it. Each connection has its own
// thread, and connections are kept alive between requests.
//
// Thread-safe. Waits inside a response (pauses, the head delay) end early when
// the client hangs up or the server stops. stop() (or the destructor) closes
// every connection and joins every thread promptly.
class LoopbackHTTPServer {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    LoopbackHTTPServer();
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    std::uint16_t port() const noexcept { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string url(std::string_view path = "/") const;

    void enqueue(ScriptedResponse response);
    void setHandler(Handler handler);
    // Answers by path (the target without its query): each path's handler,
    // 404 for any other. Replaces the handler.
    void serveRoutes(std::map<std::string, Handler> routes);

    std::vector<RecordedRequest> requests() const;
    // True once at least `count` requests have arrived; false at the deadline.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Responses given up because the client closed the connection before it
    // was sent in full.
    std::size_t hangups() const;
    bool waitForHangups(std::size_t count, std::chrono::milliseconds timeout) const;

    void stop();

private:
    struct Connection;

    void acceptLoop();
    void serve(int socket);
    ScriptedResponse responseFor(const RecordedRequest& request);
    template <typename Predicate>
    bool waitFor(std::chrono::milliseconds timeout, Predicate predicate) const;

    int m_listener = -1;
    int m_stopEvent = -1; // an eventfd every wait polls; readable once stopping
    std::uint16_t m_port = 0;
    std::thread m_acceptor;

    mutable std::mutex m_mutex; // guards everything below
    mutable std::condition_variable m_changed;
    std::deque<ScriptedResponse> m_queue;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
    std::size_t m_hangups = 0;
    std::vector<std::unique_ptr<Connection>> m_connections;
    bool m_stopped = false;
};

} // namespace tarq::test
