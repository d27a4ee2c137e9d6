#pragma once

#include "core/JSONSchema.h"

#include <string>

namespace tarq::workflow {

// What the validator reads of one tool of the catalogue: the seam between it
// and the tool registry's manifests, which callers map onto this record.
struct ToolCatalogueEntry {
    std::string identifier; // "family.action", the catalogue key
    JSONSchema inputSchema = JSONSchema::any();
    bool idempotent = false; // repeating a call has no further effect

    friend bool operator==(const ToolCatalogueEntry&, const ToolCatalogueEntry&) = default;
};

} // namespace tarq::workflow
