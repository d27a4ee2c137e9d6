#pragma once

#include "core/ToolContracts.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::tools::dev {

// The developer and system tools, each made once, in catalogue order: the two
// shell tools, the seven git tools, http.request, the two Python tools, the two
// script tools and the five system tools. The Python tools use the environment
// at `pythonEnvRoot` (the data folder's "python-env"; absent: the default).
// The runner outlives the tools.
struct DeveloperTools {
    DeveloperTools() = delete;
    static std::vector<std::shared_ptr<const TARQTool>> all(std::optional<std::string> pythonEnvRoot,
                                                            ProcessRunner& runner);
};

} // namespace tarq::tools::dev
