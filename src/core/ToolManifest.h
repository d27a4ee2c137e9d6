#pragma once

#include "core/Coding.h"
#include "core/JSONSchema.h"
#include "core/JSONSchemaCoding.h"
#include "core/JSONValue.h"
#include "core/Permissions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarq {

// How calls of one tool may overlap; the tool executor enforces it.
enum class ToolConcurrency {
    unlimited, // side by side without restriction
    serial,    // one call of this tool at a time, later calls admitted in arrival order
    exclusive, // one call among all exclusive tools at a time, in arrival order
};
TARQ_ENUM(ToolConcurrency, unlimited, serial, exclusive);

// Everything that is known about a tool before it runs: who it is, what it
// takes and returns, what kind of effect it has, its limits and how its calls
// may overlap. Built once with its tool and never changed; a plain value.
//
// JSON form: one object with the 18 fields as keys, all required (schemas as
// the schema document itself, the tier as 0 to 3).
struct ToolManifest {
    std::string identifier; // "family.action"; unique among registered tools
    std::string name;       // short title, "Create zip archive"
    std::string version;
    std::string summary;    // what the tool does and when to use it, for a model
    std::string family;     // by convention the identifier's first segment
    JSONSchema inputSchema = JSONSchema::any(); // of the arguments object; root type "object"
    JSONSchema outputSchema = JSONSchema::any(); // of a successful call's output
    SideEffect sideEffect = SideEffect::read;
    ApprovalTier defaultTier = ApprovalTier::readOnly; // a call's own tier comes from requirements
    std::vector<DesktopPermission> macPermissions;          // in the order the tool lists them
    double defaultTimeoutSeconds = 60; // in (0, 3600]
    std::int64_t maxOutputBytes = 262'144;
    ToolConcurrency concurrency = ToolConcurrency::unlimited;
    // False: a dry-run call is not executed at all.
    bool supportsDryRun = false;
    // False: the system never repeats a call of its own accord.
    bool idempotent = false;
    // Argument keys shown as the redaction marker wherever a call is recorded.
    std::vector<std::string> redactedInputKeys;
    // The output is outside material, treated as untrusted data.
    bool outputIsUntrusted = false;
    std::vector<JSONValue> examples; // example argument objects

    // One sentence per defect, in a fixed order; empty when the manifest is
    // acceptable. The registry admits no tool whose manifest has problems.
    // Besides the shape "family.action", an identifier holding "__" or a "_"
    // right before a "." is refused, so that the "." <-> "__" mapping of tool
    // names for model vendors stays one to one. Never throws.
    std::vector<std::string> problems() const;

    bool operator==(const ToolManifest&) const = default;
    std::size_t hash() const noexcept;
};
TARQ_CODABLE(ToolManifest, identifier, name, version, summary, family, inputSchema, outputSchema,
             sideEffect, defaultTier, macPermissions, defaultTimeoutSeconds, maxOutputBytes,
             concurrency, supportsDryRun, idempotent, redactedInputKeys, outputIsUntrusted,
             examples);

} // namespace tarq

template <> struct std::hash<tarq::ToolManifest> {
    std::size_t operator()(const tarq::ToolManifest& manifest) const noexcept {
        return manifest.hash();
    }
};
