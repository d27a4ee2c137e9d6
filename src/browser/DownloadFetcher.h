#pragma once

#include "browser/BrowserTypes.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::browser {

// One download on libcurl: redirects followed by hand with the URL policy on
// every hop, the view's cookies handed over in memory, the body streamed to
// the destination and hashed as it arrives, the cap checked on the declared
// length and on every chunk. A failure removes the destination file.
class DownloadFetcher {
public:
    DownloadFetcher(std::string destination, std::int64_t maxBytes,
                    std::vector<std::string> allowedHosts, std::vector<std::string> cookies,
                    std::optional<std::string> userAgent, double timeoutSeconds);

    // DownloadFailure for every failure; canceled when `stop` fires or
    // `canceled` becomes true.
    DownloadedFile run(const std::string& url, std::stop_token stop,
                       const std::atomic<bool>& canceled);

    static constexpr int kMaxRedirects = 20;

private:
    std::string m_destination;
    std::int64_t m_maxBytes;
    std::vector<std::string> m_allowedHosts;
    std::vector<std::string> m_cookies;
    std::optional<std::string> m_userAgent;
    double m_timeoutSeconds;
};

} // namespace tarq::browser
