#pragma once

#include "browser/BrowserURL.h"

#include "core/Coding.h"
#include "core/ToolResult.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::browser {

// A refusal of the private browser to go somewhere: travels inside navigation
// outcomes and download failures, and becomes a denied tool result.
struct NavigationBlock {
    std::string reason;  // "invalid_url", "scheme_not_allowed", "host_not_allowed", "download_refused"
    std::string url;     // possibly shortened or stripped of credentials
    std::string host;    // lowercased; empty when unknown
    std::string message; // one sentence for the model and the user

    // Denied, code "navigation_blocked" (or "download_refused"), output
    // {"blocked": the block}, untrusted.
    ToolResult toolResult() const;

    bool operator==(const NavigationBlock&) const = default;
};
TARQ_CODABLE(NavigationBlock, reason, url, host, message);

// Where the private browser may go: https pages, plain http only to this
// computer's loopback, never credentials in the URL, only hosts the run's
// browser grants cover. Pure functions, any thread.
struct BrowserURLPolicy {
    BrowserURLPolicy() = delete;

    static bool isLoopback(std::string_view host);
    // Lowercased, brackets trimmed, escapes decoded; none without a host.
    static std::optional<std::string> hostOf(const ParsedURL& url);
    static std::optional<std::string> hostOf(std::string_view url);
    // The normalised host, or the block of the scheme, host and credential
    // rules; a host that decodes to characters no host name holds is refused.
    static std::expected<std::string, NavigationBlock> validate(const ParsedURL& url);
    static bool hostIsCoveredBy(std::string_view host, const std::vector<std::string>& granted);
    // validate, then the grant rule (loopback gets no exemption).
    static std::expected<std::string, NavigationBlock>
    check(const ParsedURL& url, const std::vector<std::string>& allowedHosts);
    // Text that does not parse counts as a URL without a scheme.
    static std::expected<std::string, NavigationBlock>
    check(std::string_view url, const std::vector<std::string>& allowedHosts);
};

} // namespace tarq::browser
