#pragma once

#include "desktop/AutomationSupport.h"

#include "core/JSONSchema.h"
#include "core/ToolContracts.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::desktop {

// Helpers of the screen, script, system, clipboard, notification and
// dictionary tools: their shared manifest fields, time limits and the catch of
// a TypedFailure at the tool's edge. Stateless.

using SchemaProperties = std::map<std::string, JSONSchema>;

// Version "1.0.0", 262,144 output bytes, input refusing unlisted properties
// and output allowing further keys.
struct AutomationManifest {
    std::string identifier;
    std::string name;
    std::string summary;
    std::string family;
    SchemaProperties input;
    std::vector<std::string> inputRequired;
    SchemaProperties output;
    std::vector<std::string> outputRequired;
    SideEffect sideEffect = SideEffect::read;
    ApprovalTier tier = ApprovalTier::readOnly;
    std::vector<DesktopPermission> permissions;
    double timeoutSeconds = 10;
    ToolConcurrency concurrency = ToolConcurrency::unlimited;
    bool supportsDryRun = false;
    bool idempotent = false;
    bool outputIsUntrusted = false;
    std::vector<JSONValue> examples;

    ToolManifest build() const;
};

// max(0.1, min(the call's limit, the input's "timeoutSeconds" or `fallback`)).
double waitSeconds(const ToolInput& input, const ToolExecutionContext& context, double fallback);

// The first `count` user-perceived characters.
std::string firstCharacters(std::string_view text, std::size_t count);

// Throws CancellationError when the call was stopped.
void throwIfStopped(const ToolExecutionContext& context);

// Runs `body`; a TypedFailure it throws becomes its failed result.
template <class Body> ToolResult returningTypedFailures(Body&& body) {
    try {
        return body();
    } catch (const TypedFailure& failure) {
        return failure.result();
    }
}

} // namespace tarq::desktop
