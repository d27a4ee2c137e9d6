#pragma once

#include "core/PathResolver.h"
#include "core/ToolContracts.h"

#include <memory>
#include <vector>

namespace tarq::tools {

// The document tools built here for the registration list, in catalogue
// order. `paths` resolves and shows their paths and outlives them.
std::vector<std::shared_ptr<const TARQTool>>
documentTools(const PathResolver& paths = PathResolver::shared());

} // namespace tarq::tools
