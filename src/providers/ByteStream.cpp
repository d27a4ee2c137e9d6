#include "providers/ByteStream.h"

#include "providers/URLError.h"

#include "core/LLMError.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace tarq::providers {

namespace {

using Clock = std::chrono::steady_clock;

// A consumer that stops reading pauses the connection once this much waits.
constexpr std::size_t kMaxBuffered = 64 * 1024;
// The longest sleep between two looks at the stop token and the idle limit.
constexpr int kMaxPollMs = 250;

// One share handle for the process: DNS answers and TLS sessions are reused
// across exchanges (the connection cache is not, as libcurl cannot share it
// between threads safely).
class SharedCache {
public:
    static CURLSH* handle() {
        static SharedCache cache;
        return cache.m_share;
    }

private:
    SharedCache() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        m_share = curl_share_init();
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedCache::lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~SharedCache() { curl_share_cleanup(m_share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedCache*>(self)->m_locks.at(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedCache*>(self)->m_locks.at(data).unlock();
    }

    CURLSH* m_share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks; // one per kind of shared data
};

URLErrorCode urlErrorCode(CURLcode code, long osErrno) {
    switch (code) {
    case CURLE_URL_MALFORMAT:
        return URLErrorCode::badURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return URLErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
            return URLErrorCode::notConnectedToInternet;
        return URLErrorCode::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLErrorCode::timedOut;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_RANGE_ERROR:
        return URLErrorCode::badServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
        return URLErrorCode::cannotDecodeContentData;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
        return URLErrorCode::networkConnectionLost;
    case CURLE_PEER_FAILED_VERIFICATION:
        return URLErrorCode::serverCertificateUntrusted;
    case CURLE_SSL_CERTPROBLEM:
        return URLErrorCode::clientCertificateRejected;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CACERT_BADFILE:
        return URLErrorCode::secureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK:
        return URLErrorCode::cancelled;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLErrorCode::httpTooManyRedirects;
    default:
        return URLErrorCode::unknown; // the rest are faults of ours or of libcurl
    }
}

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

std::string_view trimmedOWS(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The user's proxy exceptions, plus the loopback hosts: a proxy must never
// stand between us and a local endpoint.
std::string proxyExceptions() {
    std::string hosts = "localhost,127.0.0.0/8,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && std::string_view(value) == "*")
            return value;
        if (value && *value)
            return std::string(value) + "," + hosts;
    }
    return hosts;
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

struct ByteStream::Exchange {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string requestBody; // libcurl reads it in place
    std::chrono::milliseconds idleTimeout{};

    HTTPResponseHead head;
    HTTPResponseHead incoming; // the head being received; 1xx heads are dropped
    bool headComplete = false;

    std::string buffer; // body bytes not handed out yet
    bool paused = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::exception_ptr failure; // thrown again by every later call

    Clock::time_point lastActivity = Clock::now();
    curl_off_t seenDown = 0;
    curl_off_t seenUp = 0;

    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange() {
        if (easy) {
            if (multi)
                curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headerList);
    }

    void configure(const HTTPRequest& request);
    void appendHeader(const std::string& line);

    // Moves the transfer on until `ready` holds or it has finished. Throws
    // URLError for a stop request and for the idle limit.
    template <typename Ready> void run(Ready ready, std::stop_token stop);
    void collectResult();
    // Throws what a finished, failed transfer means.
    [[noreturn]] void throwResult() const;

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);
};

void ByteStream::Exchange::appendHeader(const std::string& line) {
    curl_slist* grown = curl_slist_append(headerList, line.c_str());
    if (!grown)
        throw std::bad_alloc();
    headerList = grown;
}

void ByteStream::Exchange::configure(const HTTPRequest& request) {
    idleTimeout = std::max(request.idleTimeout, std::chrono::milliseconds(1));
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (!multi || !easy)
        throw URLError(URLErrorCode::unknown);

    for (const auto& [name, value] : request.headers.fields())
        if (name.empty() || hasLineBreak(name) || name.find(':') != std::string::npos ||
            hasLineBreak(value))
            throw LLMError::invalidRequest("a request header has a malformed name or value");
    if (!request.headers.contains("User-Agent"))
        appendHeader("User-Agent: " + std::string(kUserAgent));
    for (const auto& [name, value] : request.headers.fields())
        appendHeader(value.empty() ? name + ";" : name + ": " + value); // "Name;" sends it empty
    // No "Expect: 100-continue" round trip, and no form type libcurl would guess.
    if (!request.headers.contains("Expect"))
        appendHeader("Expect:");
    const bool sendsBody = request.method != "GET" && request.method != "HEAD" &&
                           (request.method == "POST" || !request.body.empty());
    if (sendsBody && !request.headers.contains("Content-Type"))
        appendHeader("Content-Type:");

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L); // the key must not reach another host
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, proxyExceptions().c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, SharedCache::handle());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
        requestBody = request.body;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, requestBody.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(requestBody.size()));
    }
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());

    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        throw URLError(URLErrorCode::unknown);
}

size_t ByteStream::Exchange::onHeader(char* data, size_t size, size_t count, void* self) {
    auto& exchange = *static_cast<Exchange*>(self);
    const size_t length = size * count;
    exchange.lastActivity = Clock::now();
    if (exchange.headComplete)
        return length; // trailers of a chunked body
    const std::string_view line = withoutLineEnd(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        exchange.incoming = {};
        const std::string_view rest =
            trimmedOWS(line.substr(std::min(line.find(' '), line.size())));
        std::from_chars(rest.data(), rest.data() + rest.size(), exchange.incoming.status);
    } else if (line.empty()) {
        if (exchange.incoming.status >= 200) {
            exchange.head = std::move(exchange.incoming);
            exchange.headComplete = true;
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        exchange.incoming.headers.add(std::string(trimmedOWS(line.substr(0, colon))),
                                      std::string(trimmedOWS(line.substr(colon + 1))));
    }
    return length;
}

size_t ByteStream::Exchange::onBody(char* data, size_t size, size_t count, void* self) {
    auto& exchange = *static_cast<Exchange*>(self);
    const size_t length = size * count;
    if (!exchange.buffer.empty() && exchange.buffer.size() + length > kMaxBuffered) {
        exchange.paused = true;
        return CURL_WRITEFUNC_PAUSE; // libcurl keeps these bytes and offers them again
    }
    exchange.buffer.append(data, length);
    exchange.lastActivity = Clock::now();
    return length;
}

int ByteStream::Exchange::onProgress(void* self, curl_off_t, curl_off_t down, curl_off_t,
                                     curl_off_t up) {
    auto& exchange = *static_cast<Exchange*>(self);
    if (down != exchange.seenDown || up != exchange.seenUp) {
        exchange.seenDown = down;
        exchange.seenUp = up;
        exchange.lastActivity = Clock::now();
    }
    return 0;
}

template <typename Ready> void ByteStream::Exchange::run(Ready ready, std::stop_token stop) {
    std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi); });
    lastActivity = Clock::now(); // time the consumer spent away is not idleness
    while (true) {
        if (stop.stop_requested())
            throw URLError(URLErrorCode::cancelled);
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            throw URLError(URLErrorCode::unknown);
        collectResult();
        if (ready() || finished)
            return;
        const auto left = lastActivity + idleTimeout - Clock::now();
        if (left <= Clock::duration::zero())
            throw URLError(URLErrorCode::timedOut);
        const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const int waitMs = static_cast<int>(std::clamp<decltype(leftMs)>(leftMs, 1, kMaxPollMs));
        if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK)
            throw URLError(URLErrorCode::unknown);
    }
}

void ByteStream::Exchange::collectResult() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            finished = true;
            result = message->data.result;
        }
    }
}

void ByteStream::Exchange::throwResult() const {
    // libcurl refuses an answer without a status line (HTTP/0.9) this way; the
    // address itself was checked to be http or https before sending.
    if (result == CURLE_UNSUPPORTED_PROTOCOL)
        throw LLMError::network("The server did not answer with HTTP.");
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    throw URLError(urlErrorCode(result, osErrno));
}

// Runs `work`, turning a URL error into its LLMError and remembering any
// failure so that later calls throw it again.
template <typename Work> static auto guarded(std::exception_ptr& failure, Work work) {
    if (failure)
        std::rethrow_exception(failure);
    try {
        return work();
    } catch (const URLError& error) {
        failure = std::make_exception_ptr(error.llmError());
    } catch (...) {
        failure = std::current_exception();
    }
    std::rethrow_exception(failure);
}

ByteStream ByteStream::start(const HTTPRequest& request, std::stop_token stop) {
    auto exchange = std::make_unique<Exchange>();
    std::exception_ptr failure;
    guarded(failure, [&] {
        exchange->configure(request);
        exchange->run([&] { return exchange->headComplete; }, stop);
        if (exchange->headComplete)
            return 0;
        if (exchange->result != CURLE_OK)
            exchange->throwResult();
        throw URLError(URLErrorCode::badServerResponse); // ended without a final head
    });
    return ByteStream(std::move(exchange));
}

ByteStream::ByteStream(std::unique_ptr<Exchange> exchange) : m_exchange(std::move(exchange)) {}
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

const HTTPResponseHead& ByteStream::head() const noexcept {
    return m_exchange->head;
}

std::optional<std::string> ByteStream::next(std::stop_token stop) {
    Exchange& exchange = *m_exchange;
    return guarded(exchange.failure, [&]() -> std::optional<std::string> {
        if (exchange.buffer.empty() && !exchange.finished) {
            if (std::exchange(exchange.paused, false))
                curl_easy_pause(exchange.easy, CURLPAUSE_CONT); // may refill the buffer at once
            exchange.run([&] { return !exchange.buffer.empty(); }, stop);
        }
        if (!exchange.buffer.empty())
            return std::exchange(exchange.buffer, {});
        if (exchange.result != CURLE_OK)
            exchange.throwResult();
        return std::nullopt;
    });
}

} // namespace tarq::providers
