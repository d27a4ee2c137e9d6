#pragma once

#include "core/ToolContracts.h"

#include <map>
#include <string>
#include <string_view>

namespace tarq::tools::dev {

// http.request: one HTTP request to the host the run holds a network grant
// for, https only (plain http to loopback addresses). Credentials travel only
// as names of stored secrets, resolved into headers by the executor's scoped
// resolver; redirects are followed only on the same host, at most five, and
// reported otherwise. The body is read up to a bound and returned as text or
// Base64. Stateless; calls may overlap; a stop ends the transfer.
class HTTPRequestTool : public TARQTool {
public:
    struct Plan {
        std::string url;  // as given, trimmed
        std::string host; // lower case
        std::string method;
        std::map<std::string, std::string> headers;
        std::map<std::string, std::string> secretHeaders; // header name -> secret reference
    };

    HTTPRequestTool();

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    // Throws invalidInput or unsupported for an unusable URL or header.
    static Plan plan(const ToolInput& input);
    // The trimmed URL and its lower-case host; throws invalidInput for a URL
    // that is not absolute or carries credentials, unsupported for plain http
    // to a host that is not loopback or another scheme.
    static std::pair<std::string, std::string> checked(std::string_view url);
    static bool isLoopback(std::string_view host);
    // NUL, line feed or carriage return anywhere.
    static bool hasLineBreak(std::string_view text);

private:
    ToolManifest m_manifest;
};

} // namespace tarq::tools::dev
