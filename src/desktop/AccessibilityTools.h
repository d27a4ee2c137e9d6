#pragma once

#include "desktop/AccessibilityToolSupport.h"

#include "core/ToolContracts.h"

#include <memory>
#include <vector>

namespace tarq::desktop {

// The eight accessibility tools for the registration list, in catalogue
// order: status, tree, find, waitFor, press, setValue, focus, typeText. They
// share one element model over `ports`.
std::vector<std::shared_ptr<const TARQTool>> accessibilityTools(AccessibilityPorts ports);

} // namespace tarq::desktop
