#include "desktop/AutomationTool.h"

#include "core/Cancellation.h"
#include "core/Unicode.h"

#include <algorithm>

namespace tarq::desktop {

ToolManifest AutomationManifest::build() const {
    return ToolManifest{
        .identifier = identifier,
        .name = name,
        .version = "1.0.0",
        .summary = summary,
        .family = family,
        .inputSchema = JSONSchema::object(input, inputRequired, false),
        .outputSchema = JSONSchema::object(output, outputRequired, true),
        .sideEffect = sideEffect,
        .defaultTier = tier,
        .macPermissions = permissions,
        .defaultTimeoutSeconds = timeoutSeconds,
        .maxOutputBytes = 262'144,
        .concurrency = concurrency,
        .supportsDryRun = supportsDryRun,
        .idempotent = idempotent,
        .redactedInputKeys = {},
        .outputIsUntrusted = outputIsUntrusted,
        .examples = examples,
    };
}

double waitSeconds(const ToolInput& input, const ToolExecutionContext& context, double fallback) {
    return std::max(0.1, std::min(context.timeoutSeconds, input.number("timeoutSeconds", fallback)));
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    return unicode::truncatedToGraphemes(text, count);
}

void throwIfStopped(const ToolExecutionContext& context) {
    if (context.stop.stop_requested())
        throw CancellationError();
}

} // namespace tarq::desktop
