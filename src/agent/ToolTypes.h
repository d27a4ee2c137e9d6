#pragma once

// The tool vocabulary the runtime speaks with the tool executor: manifests,
// calls, the invocation context and the executor's interface.
//
// Stand-in until the shared definitions land in core; every name and field
// follows them, so this file then shrinks to their includes.

#include "core/JSONSchema.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"
#include "core/ToolResult.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq {

enum class ToolConcurrency { unlimited, serial, exclusive };

struct ToolManifest {
    std::string identifier;
    std::string name;
    std::string version;
    std::string summary;
    std::string family;
    JSONSchema inputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
    JSONSchema outputSchema = JSONSchema(JSONValue::object());
    SideEffect sideEffect = SideEffect::read;
    ApprovalTier defaultTier = ApprovalTier::readOnly;
    std::vector<MacPermission> macPermissions;
    double defaultTimeoutSeconds = 60;
    std::int64_t maxOutputBytes = 1 << 20;
    ToolConcurrency concurrency = ToolConcurrency::unlimited;
    bool supportsDryRun = false;
    bool idempotent = false;
    std::vector<std::string> redactedInputKeys;
    bool outputIsUntrusted = false;
    std::vector<JSONValue> examples;

    bool operator==(const ToolManifest&) const = default;
};

struct ToolCall {
    std::string id;
    std::string toolID;
    JSONValue arguments;
    bool dryRun = false;
    std::optional<std::string> idempotencyKey;

    bool operator==(const ToolCall&) const = default;
};
TARQ_CODABLE(ToolCall, id, toolID, arguments, dryRun, idempotencyKey);

struct InvocationContext {
    std::string runID;
    std::optional<std::string> workflowID;
    ExecutionMode mode = ExecutionMode::guided;
    std::string workingDirectory;
    std::string artifactsDirectory;
    double maxToolSeconds = 600;
    std::function<void(const std::string& callID, const ToolProgress& progress)> progress =
        [](const std::string&, const ToolProgress&) {};
};

class ToolInvoking {
public:
    virtual ~ToolInvoking() = default;
    virtual std::vector<ToolManifest> manifests() = 0;
    virtual ToolResult invoke(const ToolCall& call, const InvocationContext& context,
                              std::stop_token stop) = 0;
};

} // namespace tarq
