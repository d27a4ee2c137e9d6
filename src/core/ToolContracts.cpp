#include "core/ToolContracts.h"

namespace tarq {

double callTimeLimit(const ToolManifest& manifest, const JSONValue& arguments,
                     double maxToolSeconds) {
    // Comparisons written so that a NaN never replaces a limit.
    double limit = manifest.defaultTimeoutSeconds;
    if (maxToolSeconds < limit)
        limit = maxToolSeconds;
    const JSONValue* requested = arguments.find("timeoutSeconds");
    if (!requested || !(requested->isInt() || requested->isNumber()))
        return limit;
    const double seconds = *requested->doubleValue();
    if (seconds > 0 && seconds < limit)
        limit = seconds;
    return limit;
}

std::shared_ptr<const std::vector<ToolManifest>> ToolInvoking::manifestSnapshot() {
    return std::make_shared<const std::vector<ToolManifest>>(manifests());
}

} // namespace tarq
