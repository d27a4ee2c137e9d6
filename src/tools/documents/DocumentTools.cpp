#include "tools/documents/DocumentTools.h"

#include "tools/documents/DocumentDataTools.h"
#include "tools/documents/DocumentImageTools.h"
#include "tools/documents/DocumentPDFTools.h"
#include "tools/documents/DocumentRenderPDFTool.h"

namespace tarq::tools {

std::vector<std::shared_ptr<const TARQTool>> documentTools(const PathResolver& paths) {
    return {
        std::make_shared<DocumentsCSVReadTool>(paths),
        std::make_shared<DocumentsCSVWriteTool>(paths),
        std::make_shared<DocumentsImageInfoTool>(paths),
        std::make_shared<DocumentsImageConvertTool>(paths),
        std::make_shared<DocumentsJSONQueryTool>(paths),
        std::make_shared<DocumentsPDFTextTool>(paths),
        std::make_shared<DocumentsPDFInfoTool>(paths),
        std::make_shared<DocumentsRenderPDFTool>(paths),
        std::make_shared<DocumentsTextStatsTool>(paths),
    };
}

} // namespace tarq::tools
