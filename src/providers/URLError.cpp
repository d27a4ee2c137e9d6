#include "providers/URLError.h"

#include <fmt/format.h>

namespace tarq::providers {

namespace {

const char* textOf(int code) {
    switch (static_cast<URLErrorCode>(code)) {
    case URLErrorCode::timedOut:
        return "the request timed out";
    case URLErrorCode::notConnectedToInternet:
        return "no internet connection";
    case URLErrorCode::networkConnectionLost:
        return "the connection was lost";
    case URLErrorCode::cannotFindHost:
    case URLErrorCode::dnsLookupFailed:
        return "the host could not be resolved";
    case URLErrorCode::cannotConnectToHost:
        return "could not connect to the host";
    case URLErrorCode::secureConnectionFailed:
    case URLErrorCode::serverCertificateUntrusted:
    case URLErrorCode::serverCertificateHasBadDate:
    case URLErrorCode::serverCertificateNotYetValid:
    case URLErrorCode::serverCertificateHasUnknownRoot:
    case URLErrorCode::clientCertificateRejected:
        return "the secure connection failed";
    case URLErrorCode::badServerResponse:
    case URLErrorCode::cannotParseResponse:
    case URLErrorCode::cannotDecodeContentData:
    case URLErrorCode::cannotDecodeRawData:
        return "the server sent an unreadable response";
    case URLErrorCode::dataNotAllowed:
    case URLErrorCode::internationalRoamingOff:
        return "network access is not allowed right now";
    default:
        return "transport error"; // any number may arrive here, not only our cases
    }
}

} // namespace

std::string describeURLError(int code) {
    return fmt::format("{} (URLError {})", textOf(code), code);
}

LLMError URLError::llmError() const {
    if (m_code == URLErrorCode::cancelled)
        return LLMError::canceled();
    return LLMError::network(m_text);
}

} // namespace tarq::providers
