#pragma once

#include "providers/ByteStream.h"
#include "providers/HTTPMessage.h"
#include "providers/ProviderFailure.h"

#include "core/LLMError.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarq::providers {

// The one place where the provider adapters reach the network, and where a
// failed exchange becomes an LLMError. A plain value each adapter keeps; any
// number of calls may run at once from any threads. Everything thrown is an
// LLMError.
//
// The secret is the credential the adapter authenticates with. The transport
// never sends or reads it; it sits here so that failure mappings can scrub it
// from vendor texts.
class Transport {
public:
    using MapFailure = std::function<LLMError(const ProviderFailure&)>;

    static constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
    static constexpr std::size_t kMaxWholeBodyBytes = 64 * 1024 * 1024;
    static constexpr double kMaxRetryAfterSeconds = 86'400;

    explicit Transport(std::string secret = {}) : m_secret(std::move(secret)) {}

    const std::string& secret() const noexcept { return m_secret; }

    // Sends the request and, for a 2xx answer, returns its body to read as it
    // arrives. For any other status it reads at most 64 KiB of the error body
    // and throws what `mapFailure` makes of it (called at most once, on this
    // thread); a failure while reading that body is thrown as the transport
    // error instead. A stop aborts the exchange with `canceled`.
    ByteStream open(const HTTPRequest& request, const MapFailure& mapFailure,
                    std::stop_token stop) const;

    // Sends the request and reads its whole answer, whatever the status. A body
    // beyond `maxBodyBytes` fails with `decoding`.
    HTTPResponse send(const HTTPRequest& request, std::stop_token stop,
                      std::size_t maxBodyBytes = kMaxWholeBodyBytes) const;

    // Refuses, with `unsupported`, an address that is not https, unless it is
    // http to a loopback host (localhost, 127.0.0.0/8, ::1), so that a key is
    // never sent in the clear. open() and send() check every request; adapters
    // call it for their base address when they are built.
    static void requireSecureAddress(std::string_view url);

    // The wait the server asked for: "retry-after-ms" (milliseconds), else
    // "retry-after" (seconds or an HTTP date, relative to `now`). Only a finite
    // wait of 0 or more counts; it is clamped to at most one day.
    static std::optional<double>
    retryAfter(const HTTPHeaders& headers,
               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // The text of a URL error code, e.g. "the request timed out (URLError -1001)".
    static std::string describe(int urlErrorCode);

    // Any error as an LLMError: an LLMError unchanged, a URL error as
    // `canceled` or `network`, a CancellationError (a stopped wait) as
    // `canceled`, a JSON parse error as `decoding`, anything else as `network`
    // "Unexpected transport failure (<domain> <code>).". Never fails.
    static LLMError llmError(std::exception_ptr error) noexcept;

private:
    std::string m_secret;
};

} // namespace tarq::providers
