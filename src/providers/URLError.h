#pragma once

#include "core/LLMError.h"

#include <exception>
#include <string>

namespace tarq::providers {

// The URL-loading error codes that failure texts name. Their numbers appear in
// messages ("the request timed out (URLError -1001)"), so they are kept.
enum class URLErrorCode : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    cannotDecodeRawData = -1015,
    cannotDecodeContentData = -1016,
    cannotParseResponse = -1017,
    internationalRoamingOff = -1018,
    dataNotAllowed = -1020,
    secureConnectionFailed = -1200,
    serverCertificateHasBadDate = -1201,
    serverCertificateUntrusted = -1202,
    serverCertificateHasUnknownRoot = -1203,
    serverCertificateNotYetValid = -1204,
    clientCertificateRejected = -1205,
};

// A short text for the code followed by " (URLError <code>)"; codes without a
// text of their own read "transport error".
std::string describeURLError(int code);

// A failed exchange, as the HTTP client reports it before it becomes an
// LLMError.
class URLError : public std::exception {
public:
    explicit URLError(URLErrorCode code) : m_code(code), m_text(describeURLError(int(code))) {}

    URLErrorCode code() const noexcept { return m_code; }
    const char* what() const noexcept override { return m_text.c_str(); }

    // `canceled` for a cancelled exchange, `network` with the description otherwise.
    LLMError llmError() const;

private:
    URLErrorCode m_code;
    std::string m_text;
};

} // namespace tarq::providers
