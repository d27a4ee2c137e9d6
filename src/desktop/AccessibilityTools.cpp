#include "desktop/AccessibilityTools.h"

#include "desktop/AccessibilityActionTools.h"
#include "desktop/AccessibilityReadTools.h"

namespace tarq::desktop {

std::vector<std::shared_ptr<const TARQTool>> accessibilityTools(AccessibilityPorts ports) {
    const auto context = std::make_shared<const AccessibilityToolContext>(std::move(ports));
    return {
        std::make_shared<AccessibilityStatusTool>(context),
        std::make_shared<AccessibilityTreeTool>(context),
        std::make_shared<AccessibilityFindTool>(context),
        std::make_shared<AccessibilityWaitForTool>(context),
        std::make_shared<AccessibilityPressTool>(context),
        std::make_shared<AccessibilitySetValueTool>(context),
        std::make_shared<AccessibilityFocusTool>(context),
        std::make_shared<AccessibilityTypeTextTool>(context),
    };
}

} // namespace tarq::desktop
