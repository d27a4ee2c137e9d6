#pragma once

#include "browser/BrowserSession.h"
#include "browser/BrowserSessionManager.h"

#include "core/Capability.h"
#include "core/JSONSchema.h"
#include "core/ToolContracts.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarq::browser {

struct ParsedToolURL {
    ParsedURL url;
    std::string host;
};

// What the eight browser tools share, so that they answer alike: schema
// fragments, reading a URL or selector, the capability of the page shown, the
// run's session, page programs, dialog reports and the common failures.
struct BrowserSupport {
    BrowserSupport() = delete;

    static const JSONValue& nullableInteger();
    static const JSONValue& dialogsSchema();
    // An object schema of these properties, required names sorted, further keys allowed.
    static JSONSchema schema(const std::map<std::string, JSONValue>& properties,
                             std::vector<std::string> required);

    static ParsedToolURL parseURL(const ToolInput& input);
    static std::string selector(const ToolInput& input);
    static std::vector<Capability> pageCapabilities(const BrowserSessionManager& manager,
                                                    const ToolExecutionContext& context);
    static std::string pageLabel(const BrowserSessionManager& manager,
                                 const ToolExecutionContext& context);
    static std::shared_ptr<BrowserSession> existingSession(const BrowserSessionManager& manager,
                                                           const ToolExecutionContext& context);
    // PageScriptError becomes the "page changed" io error; others pass.
    static JSONValue script(BrowserSession& session, const std::string& source,
                            const JSONValue& arguments, std::stop_token stop);
    static JSONValue dialogs(const std::vector<BrowserDialog>& dialogs);
    static std::string format(double seconds);
    static ToolResult timedOut(double seconds, const std::string& phrase);
    static std::optional<ToolResult> selectorFailure(const std::string& code, const std::string& selector);
    // The wait budget of open, click and waitFor.
    static double waitBudget(const ToolInput& input, const ToolExecutionContext& context,
                             std::optional<double> defaultSeconds);
    // The run's granted browser hosts followed by `extra`.
    static std::vector<std::string> hostsWith(const ToolExecutionContext& context,
                                              const std::optional<std::string>& extra);
    // First `count` characters.
    static std::string prefix(const std::string& text, std::size_t count);
    static ToolManifest manifest(std::string identifier, std::string name, std::string summary,
                                 JSONSchema input, JSONSchema output, SideEffect sideEffect,
                                 ApprovalTier tier, double timeoutSeconds, bool idempotent,
                                 bool untrusted, std::vector<JSONValue> examples);
};

// The page host each call of fill and click was approved for, from
// requirements to execute; so that a page that moved to another host in
// between is not acted on. Bounded; thread-safe.
class ApprovedHosts {
public:
    void remember(const std::string& callID, std::optional<std::string> host);
    // Forgets the call. None when no host was known at approval (or no approval was seen).
    std::optional<std::string> take(const std::string& callID);
    // Denied unless the session still shows the approved host.
    static void requireSameHost(const std::optional<std::string>& approved,
                                const std::optional<std::string>& current);

private:
    std::mutex m_mutex;
    std::map<std::string, std::optional<std::string>> m_hosts;
    std::vector<std::string> m_order;
};

} // namespace tarq::browser
