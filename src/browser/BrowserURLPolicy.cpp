#include "browser/BrowserURLPolicy.h"

#include "core/Capability.h"
#include "core/ToolResult.h"
#include "core/Unicode.h"

#include <algorithm>
#include <charconv>

namespace tarq::browser {
namespace {

// An unsigned 8-bit decimal as the standard integer parser reads it: one
// optional sign, then digits only.
bool octet(std::string_view part) {
    if (part.empty())
        return false;
    std::string_view digits = part;
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return false;
    return negative ? value == 0 : value <= 255;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isHostNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// The decoded, lowercased host is a host name (letters, digits, "-", "_" and
// dots) or a bracketed IPv6 address. Escapes can put "/", "#", "?", "@" or
// anything else into a host; the grant rule would read such a host as a
// subdomain of a granted one while the engine reads it as another host.
bool isValidHost(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        return host.find(':') != std::string_view::npos && std::ranges::all_of(host, [](char c) {
                   return isHexDigit(c) || c == ':' || c == '.';
               });
    }
    return std::ranges::all_of(host, isHostNameCharacter);
}

NavigationBlock block(std::string reason, std::string url, std::string host, std::string message) {
    return NavigationBlock{std::move(reason), std::move(url), std::move(host), std::move(message)};
}

} // namespace

ToolResult NavigationBlock::toolResult() const {
    const bool download = reason == "download_refused";
    std::optional<std::string> recovery;
    if (reason == "host_not_allowed")
        recovery = "Ask the user to grant browser access to " + host + "; do not look for another route.";
    else if (download)
        recovery = "Use browser.download to save a file.";
    auto result = ToolResult::fromFailure(
        ToolStatus::denied,
        ToolFailure{download ? "download_refused" : "navigation_blocked", message, recovery, false});
    JSONValue encoded;
    try {
        encoded = jsonEncoding(*this);
    } catch (...) {
        encoded = nullptr;
    }
    result.output = JSONValue::object({{"blocked", encoded}});
    result.untrusted = true;
    return result;
}

bool BrowserURLPolicy::isLoopback(std::string_view host) {
    const auto name = asciiLowercased(host);
    if (name == "localhost" || name.ends_with(".localhost") || name == "::1")
        return true;
    std::vector<std::string_view> parts;
    std::string_view rest = name;
    while (true) {
        const auto dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const auto part : parts)
        if (!octet(part))
            return false;
    return true;
}

std::optional<std::string> BrowserURLPolicy::hostOf(const ParsedURL& url) {
    if (!url.hasAuthority)
        return std::nullopt;
    auto host = asciiLowercased(url.decodedHost());
    const auto first = host.find_first_not_of("[]");
    if (first == std::string::npos)
        return std::nullopt;
    host = host.substr(first, host.find_last_not_of("[]") - first + 1);
    return host;
}

std::optional<std::string> BrowserURLPolicy::hostOf(std::string_view url) {
    const auto parsed = ParsedURL::parse(url);
    return parsed ? hostOf(*parsed) : std::nullopt;
}

std::expected<std::string, NavigationBlock> BrowserURLPolicy::validate(const ParsedURL& url) {
    if (!url.scheme)
        return std::unexpected(block("invalid_url", url.text, "", "The URL has no scheme."));
    const auto scheme = asciiLowercased(*url.scheme);
    if (scheme != "https" && scheme != "http")
        return std::unexpected(block(
            "scheme_not_allowed", unicode::truncatedToGraphemes(url.text, 200), "",
            scheme + ": URLs are refused; the browser only opens https pages (and http on this "
                     "computer's loopback)."));
    const auto host = hostOf(url);
    if (!host)
        return std::unexpected(block("invalid_url", url.text, "", "The URL has no host."));
    if (url.hasUser || url.hasPassword)
        return std::unexpected(block("invalid_url", scheme + "://" + *host + "/\u2026", *host,
                                     "URLs that embed credentials are refused."));
    if (!isValidHost(asciiLowercased(url.decodedHost())))
        return std::unexpected(
            block("invalid_url", url.text, "", "The URL's host is not a valid host name."));
    if (scheme == "https" || isLoopback(*host))
        return *host;
    return std::unexpected(block("scheme_not_allowed", url.text, *host,
                                 "Plain http is only allowed for loopback hosts; " + *host +
                                     " must be reached over https."));
}

bool BrowserURLPolicy::hostIsCoveredBy(std::string_view host, const std::vector<std::string>& granted) {
    const Capability page = Capability::Browser{asciiLowercased(host)};
    for (const auto& grant : granted)
        if (Capability(Capability::Browser{asciiLowercased(grant)}).covers(page))
            return true;
    return false;
}

std::expected<std::string, NavigationBlock>
BrowserURLPolicy::check(const ParsedURL& url, const std::vector<std::string>& allowedHosts) {
    auto host = validate(url);
    if (!host)
        return host;
    if (hostIsCoveredBy(*host, allowedHosts))
        return host;
    return std::unexpected(block("host_not_allowed", url.text, *host,
                                 "Navigation to " + *host +
                                     " was blocked: this run has no browser grant for that host."));
}

std::expected<std::string, NavigationBlock>
BrowserURLPolicy::check(std::string_view url, const std::vector<std::string>& allowedHosts) {
    if (const auto parsed = ParsedURL::parse(url))
        return check(*parsed, allowedHosts);
    return std::unexpected(block("invalid_url", std::string(url), "", "The URL has no scheme."));
}

} // namespace tarq::browser
