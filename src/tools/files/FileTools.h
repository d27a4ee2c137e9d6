#pragma once

#include "core/PathResolver.h"
#include "core/ToolContracts.h"

#include <memory>
#include <vector>

namespace tarq::tools {

// The file tools for the registration list: the 15 "filesystem." tools in
// catalogue order, then "documents.xlsxRead". `paths` resolves and shows
// their paths and outlives them.
std::vector<std::shared_ptr<const TARQTool>>
fileTools(const PathResolver& paths = PathResolver::shared());

} // namespace tarq::tools
