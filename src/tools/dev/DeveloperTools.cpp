#include "tools/dev/DeveloperTools.h"

#include "tools/dev/GitCommitTools.h"
#include "tools/dev/GitPushTool.h"
#include "tools/dev/GitReadTools.h"
#include "tools/dev/HTTPRequestTool.h"
#include "tools/dev/PythonTools.h"
#include "tools/dev/ScriptTools.h"
#include "tools/dev/ShellTools.h"
#include "tools/dev/SystemTools.h"

namespace tarq::tools::dev {

std::vector<std::shared_ptr<const TARQTool>> DeveloperTools::all(std::optional<std::string> pythonEnvRoot,
                                                                 ProcessRunner& runner) {
    return {
        std::make_shared<ShellRunTool>(runner),
        std::make_shared<ShellScriptTool>(runner),
        std::make_shared<GitStatusTool>(runner),
        std::make_shared<GitDiffTool>(runner),
        std::make_shared<GitLogTool>(runner),
        std::make_shared<GitBranchesTool>(runner),
        std::make_shared<GitCommitTool>(runner),
        std::make_shared<GitCreatePatchTool>(runner),
        std::make_shared<GitPushTool>(runner),
        std::make_shared<HTTPRequestTool>(),
        std::make_shared<PythonRunTool>(pythonEnvRoot, runner),
        std::make_shared<PythonEnvInfoTool>(pythonEnvRoot, runner),
        std::make_shared<ScriptSwiftTool>(runner),
        std::make_shared<ScriptJavaScriptTool>(runner),
        std::make_shared<SystemInfoTool>(),
        std::make_shared<SystemProcessesTool>(runner),
        std::make_shared<SystemDiskUsageTool>(),
        std::make_shared<SystemPowerStateTool>(),
        std::make_shared<SystemNetworkStateTool>(),
    };
}

} // namespace tarq::tools::dev
