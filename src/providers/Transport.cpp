#include "providers/Transport.h"

#include "providers/Text.h"
#include "providers/URLError.h"

#include "core/Cancellation.h"
#include "core/JSONValue.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <arpa/inet.h>
#include <cxxabi.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace tarq::providers {

namespace {

// A finite number of 0 or more, written alone (spaces around it trimmed).
std::optional<double> nonNegativeNumber(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0)
        return std::nullopt;
    return value;
}

// Seconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::optional<double> httpDate(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"EEE, dd MMM yyyy HH:mm:ss zzz"),
                                 icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status))
        return std::nullopt;
    format.setLenient(false);
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT")));
    const auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    const UDate date = format.parse(unicode, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length())
        return std::nullopt;
    return date / 1000.0;
}

bool isLoopbackHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string text(host);
    if (text == "localhost" || text.ends_with(".localhost"))
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

std::string lowercased(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

struct URLParts {
    std::string scheme;
    std::string host;
};

std::optional<URLParts> urlParts(std::string_view url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    URLParts parts;
    for (auto [part, out] :
         {std::pair{CURLUPART_SCHEME, &parts.scheme}, {CURLUPART_HOST, &parts.host}}) {
        char* value = nullptr;
        if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK)
            return std::nullopt;
        *out = lowercased(value);
        curl_free(value);
    }
    return parts;
}

std::string demangled(const char* name) {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? readable.get() : name;
}

LLMError unexpected(std::string_view domain, long long code) {
    return LLMError::network(fmt::format("Unexpected transport failure ({} {}).", domain, code));
}

} // namespace

void Transport::requireSecureAddress(std::string_view url) {
    const auto parts = urlParts(url);
    if (!parts)
        throw LLMError::unsupported("the address is not a valid URL");
    if (parts->scheme == "https" || (parts->scheme == "http" && isLoopbackHost(parts->host)))
        return;
    throw LLMError::unsupported(
        fmt::format("the address {}://{} must use https; http is allowed only for a loopback host",
                    parts->scheme, parts->host));
}

ByteStream Transport::open(const HTTPRequest& request, const MapFailure& mapFailure,
                           std::stop_token stop) const {
    try {
        requireSecureAddress(request.url);
        ByteStream stream = ByteStream::start(request, stop);
        const std::int64_t status = stream.head().status;
        if (status >= 200 && status <= 299)
            return stream;
        std::string body;
        while (body.size() < kMaxErrorBodyBytes) {
            const auto chunk = stream.next(stop);
            if (!chunk)
                break;
            body.append(*chunk, 0, kMaxErrorBodyBytes - body.size());
        }
        throw mapFailure(ProviderFailure::from(stream.head(), body));
    } catch (...) {
        throw llmError(std::current_exception());
    }
}

HTTPResponse Transport::send(const HTTPRequest& request, std::stop_token stop,
                             std::size_t maxBodyBytes) const {
    try {
        requireSecureAddress(request.url);
        ByteStream stream = ByteStream::start(request, stop);
        HTTPResponse response{stream.head(), {}};
        while (const auto chunk = stream.next(stop)) {
            if (response.body.size() + chunk->size() > maxBodyBytes)
                throw LLMError::decoding(
                    fmt::format("the response is larger than {}.", sizeText(maxBodyBytes)));
            response.body += *chunk;
        }
        return response;
    } catch (...) {
        throw llmError(std::current_exception());
    }
}

std::optional<double> Transport::retryAfter(const HTTPHeaders& headers,
                                            std::chrono::system_clock::time_point now) {
    const auto clamped = [](double seconds) { return std::min(seconds, kMaxRetryAfterSeconds); };
    if (const auto millis = headers.value("retry-after-ms"))
        if (const auto value = nonNegativeNumber(trimmedSpaces(*millis)))
            return clamped(*value / 1000);
    const auto header = headers.value("retry-after");
    if (!header)
        return std::nullopt;
    const std::string_view text = trimmedSpaces(*header);
    if (text.empty())
        return std::nullopt;
    if (const auto seconds = nonNegativeNumber(text))
        return clamped(*seconds);
    if (const auto date = httpDate(text)) {
        const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
        return clamped(std::max(0.0, *date - nowSeconds));
    }
    return std::nullopt;
}

std::string Transport::describe(int urlErrorCode) {
    return describeURLError(urlErrorCode);
}

LLMError Transport::llmError(std::exception_ptr error) noexcept {
    if (!error)
        return unexpected("unknown", 0);
    try {
        std::rethrow_exception(error);
    } catch (const LLMError& llm) {
        return llm;
    } catch (const URLError& url) {
        return url.llmError();
    } catch (const CancellationError&) {
        return LLMError::canceled();
    } catch (const JSONParseError&) {
        return LLMError::decoding("The response was not the expected JSON.");
    } catch (const std::system_error& system) {
        return unexpected(system.code().category().name(), system.code().value());
    } catch (const std::exception& other) {
        return unexpected(demangled(typeid(other).name()), 0);
    } catch (...) {
        return unexpected("unknown", 0);
    }
}

} // namespace tarq::providers
