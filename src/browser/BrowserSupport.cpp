#include "browser/BrowserSupport.h"

#include "core/ToolError.h"
#include "core/Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarq::browser {

const JSONValue& BrowserSupport::nullableInteger() {
    static const JSONValue value = JSONValue::object({{"type", JSONValue::array({"integer", "null"})}});
    return value;
}

const JSONValue& BrowserSupport::dialogsSchema() {
    static const JSONValue value =
        JSONValue::object({{"type", "array"}, {"items", JSONValue::object({{"type", "object"}})}});
    return value;
}

JSONSchema BrowserSupport::schema(const std::map<std::string, JSONValue>& properties,
                                  std::vector<std::string> required) {
    std::ranges::sort(required);
    JSONValue::Object members;
    for (const auto& [name, fragment] : properties)
        members[name] = fragment;
    JSONValue::Array names(required.begin(), required.end());
    return JSONSchema(JSONValue::object({{"type", "object"},
                                         {"properties", JSONValue(std::move(members))},
                                         {"required", JSONValue(std::move(names))},
                                         {"additionalProperties", true}}));
}

ParsedToolURL BrowserSupport::parseURL(const ToolInput& input) {
    const auto text = std::string(unicode::trimmedWhitespaceAndNewlines(input.string("url")));
    auto parsed = ParsedURL::parse(text);
    if (!parsed || !parsed->scheme)
        throw ToolError::invalidInput("url is not a valid absolute URL");
    auto host = BrowserURLPolicy::validate(*parsed);
    if (!host) {
        if (host.error().reason == "scheme_not_allowed")
            throw ToolError::unsupported(host.error().message);
        throw ToolError::invalidInput(host.error().message);
    }
    return {std::move(*parsed), std::move(*host)};
}

std::string BrowserSupport::selector(const ToolInput& input) {
    const auto text = std::string(unicode::trimmedWhitespaceAndNewlines(input.string("selector")));
    if (text.empty())
        throw ToolError::invalidInput("selector is empty");
    if (text.size() > 2000)
        throw ToolError::invalidInput("selector is longer than 2000 bytes");
    return text;
}

std::vector<Capability> BrowserSupport::pageCapabilities(const BrowserSessionManager& manager,
                                                         const ToolExecutionContext& context) {
    if (const auto host = manager.currentHost(context.runID))
        return {Capability(Capability::Browser{*host})};
    return {};
}

std::string BrowserSupport::pageLabel(const BrowserSessionManager& manager,
                                      const ToolExecutionContext& context) {
    return manager.currentHost(context.runID).value_or("the current page");
}

std::shared_ptr<BrowserSession> BrowserSupport::existingSession(const BrowserSessionManager& manager,
                                                                const ToolExecutionContext& context) {
    if (auto session = manager.session(context.runID))
        return session;
    throw ToolError::notFound("No browser page is open for this run. Call browser.open first.");
}

JSONValue BrowserSupport::script(BrowserSession& session, const std::string& source,
                                 const JSONValue& arguments, std::stop_token stop) {
    try {
        return session.evaluate(source, arguments, stop);
    } catch (const PageScriptError&) {
        throw ToolError::io("The page changed while TARQ was working on it. Wait for it to settle "
                            "(browser.waitFor) and try again.");
    }
}

JSONValue BrowserSupport::dialogs(const std::vector<BrowserDialog>& dialogs) {
    JSONValue::Array report;
    for (const auto& dialog : dialogs)
        report.push_back(JSONValue::object(
            {{"kind", dialog.kind}, {"message", dialog.message}, {"response", dialog.response}}));
    return JSONValue(std::move(report));
}

std::string BrowserSupport::format(double seconds) {
    if (seconds == std::round(seconds))
        return std::to_string(static_cast<long long>(std::round(seconds)));
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

ToolResult BrowserSupport::timedOut(double seconds, const std::string& phrase) {
    return ToolResult::fromFailure(
        ToolStatus::timedOut,
        ToolFailure{"timeout", "Timed out after " + format(seconds) + " s " + phrase + ".", std::nullopt, true});
}

std::optional<ToolResult> BrowserSupport::selectorFailure(const std::string& code,
                                                          const std::string& selector) {
    if (code == "not_visible")
        return ToolResult::fromFailure(
            ToolStatus::failed,
            ToolFailure{"not_interactable", "The element " + selector + " exists but is not visible.",
                        "Wait for it with browser.waitFor (state: visible) or pick another element "
                        "from browser.read.",
                        false});
    if (code == "disabled")
        return ToolResult::fromFailure(
            ToolStatus::failed,
            ToolFailure{"not_interactable", "The element " + selector + " is disabled or read-only.",
                        "Complete the fields the page requires first, then read the page again.", false});
    return std::nullopt;
}

double BrowserSupport::waitBudget(const ToolInput& input, const ToolExecutionContext& context,
                                  std::optional<double> defaultSeconds) {
    const double limit = std::max(context.timeoutSeconds, 1.0);
    double requested = defaultSeconds.value_or(limit);
    if (const auto* value = input.arguments.find("timeoutSeconds"))
        if (const auto number = value->doubleValue())
            requested = *number;
    return std::max(std::min(limit, requested), 0.05);
}

std::vector<std::string> BrowserSupport::hostsWith(const ToolExecutionContext& context,
                                                   const std::optional<std::string>& extra) {
    auto hosts = context.confinement.browserHosts;
    if (extra)
        hosts.push_back(*extra);
    return hosts;
}

std::string BrowserSupport::prefix(const std::string& text, std::size_t count) {
    return unicode::truncatedToGraphemes(text, count);
}

ToolManifest BrowserSupport::manifest(std::string identifier, std::string name, std::string summary,
                                      JSONSchema input, JSONSchema output, SideEffect sideEffect,
                                      ApprovalTier tier, double timeoutSeconds, bool idempotent,
                                      bool untrusted, std::vector<JSONValue> examples) {
    return ToolManifest{
        .identifier = std::move(identifier),
        .name = std::move(name),
        .version = "1.0.0",
        .summary = std::move(summary),
        .family = "browser",
        .inputSchema = std::move(input),
        .outputSchema = std::move(output),
        .sideEffect = sideEffect,
        .defaultTier = tier,
        .macPermissions = {},
        .defaultTimeoutSeconds = timeoutSeconds,
        .maxOutputBytes = 262'144,
        .concurrency = ToolConcurrency::serial,
        .supportsDryRun = false,
        .idempotent = idempotent,
        .redactedInputKeys = {},
        .outputIsUntrusted = untrusted,
        .examples = std::move(examples),
    };
}

void ApprovedHosts::remember(const std::string& callID, std::optional<std::string> host) {
    constexpr std::size_t kKept = 4096;
    std::lock_guard lock(m_mutex);
    if (!m_hosts.contains(callID))
        m_order.push_back(callID);
    m_hosts[callID] = std::move(host);
    while (m_order.size() > kKept) {
        m_hosts.erase(m_order.front());
        m_order.erase(m_order.begin());
    }
}

std::optional<std::string> ApprovedHosts::take(const std::string& callID) {
    std::lock_guard lock(m_mutex);
    const auto found = m_hosts.find(callID);
    if (found == m_hosts.end())
        return std::nullopt;
    auto host = std::move(found->second);
    m_hosts.erase(found);
    std::erase(m_order, callID);
    return host;
}

void ApprovedHosts::requireSameHost(const std::optional<std::string>& approved,
                                    const std::optional<std::string>& current) {
    if (!approved)
        throw ToolError::permissionDenied(
            "No page host was known when this call was approved, so it does not act on the page. "
            "Read the page (browser.read) and try again.");
    if (approved != current)
        throw ToolError::permissionDenied("The page is no longer on " + *approved +
                                          ", the host this call was approved for. Read the page "
                                          "again before acting on it.");
}

} // namespace tarq::browser
