#pragma once

#include "core/ToolManifest.h"

#include <string_view>
#include <vector>

namespace tarq::tools {

// The manifests of the "documents." tools built here, kept as data in
// catalogue order.
struct DocumentToolManifests {
    DocumentToolManifests() = delete;

    static const std::vector<ToolManifest>& all();
    // The manifest of "documents.<action>"; a name not in the table is a bug.
    static const ToolManifest& named(std::string_view identifier);
};

} // namespace tarq::tools
