#pragma once

#include "tools/ToolSupport.h"

#include "core/JSONSchema.h"
#include "core/ToolManifest.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Builders for manifests kept as data tables: the schema fragments and the
// fields every tool of the file and document families shares.
namespace tarq::tools::manifest_table {

using Properties = std::map<std::string, JSONSchema>;

inline JSONSchema input(Properties properties, std::vector<std::string> required) {
    return JSONSchema::object(properties, std::move(required), false);
}

inline JSONSchema output(Properties properties, std::vector<std::string> required) {
    return JSONSchema::object(properties, std::move(required), true);
}

inline JSONSchema text(std::optional<std::string> description = std::nullopt) {
    return JSONSchema::string(std::move(description));
}

inline JSONSchema choice(std::vector<std::string> allowed,
                  std::optional<std::string> description = std::nullopt) {
    return JSONSchema::string(std::move(description), std::move(allowed));
}

inline JSONSchema flag(std::optional<std::string> description = std::nullopt) {
    return JSONSchema::boolean(std::move(description));
}

inline JSONSchema integer(std::optional<std::string> description = std::nullopt,
                   std::optional<std::int64_t> minimum = std::nullopt,
                   std::optional<std::int64_t> maximum = std::nullopt) {
    return JSONSchema::integer(std::move(description), minimum, maximum);
}

inline JSONSchema list(const JSONSchema& items = JSONSchema::any()) { return JSONSchema::array(items); }

inline const JSONSchema& path() { return Schema::path(); }
inline const JSONSchema& anything() { return JSONSchema::any(); }

// The fields every tool of the family shares, in the manifest's order.
inline ToolManifest tool(std::string identifier, std::string name, std::string summary,
                  JSONSchema inputSchema, JSONSchema outputSchema, SideEffect sideEffect,
                  ApprovalTier tier, double timeoutSeconds, std::int64_t maxOutputBytes,
                  bool supportsDryRun, bool idempotent, bool outputIsUntrusted,
                  std::vector<JSONValue> examples = {}, std::string family = "filesystem") {
    return ToolManifest{
        .identifier = std::move(identifier),
        .name = std::move(name),
        .version = "1.0.0",
        .summary = std::move(summary),
        .family = std::move(family),
        .inputSchema = std::move(inputSchema),
        .outputSchema = std::move(outputSchema),
        .sideEffect = sideEffect,
        .defaultTier = tier,
        .macPermissions = {},
        .defaultTimeoutSeconds = timeoutSeconds,
        .maxOutputBytes = maxOutputBytes,
        .concurrency = ToolConcurrency::unlimited,
        .supportsDryRun = supportsDryRun,
        .idempotent = idempotent,
        .redactedInputKeys = {},
        .outputIsUntrusted = outputIsUntrusted,
        .examples = std::move(examples),
    };
}

} // namespace tarq::tools::manifest_table
