#pragma once

#include "tools/documents/DocumentTool.h"

namespace tarq::tools {

// "documents.pdfText": the text layer of a page range, one record per page,
// under a total byte budget spent in page order.
class DocumentsPDFTextTool : public DocumentTool {
public:
    explicit DocumentsPDFTextTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "documents.pdfInfo": page count, first page size, encryption, lock and
// permissions, version and the document properties of a PDF.
class DocumentsPDFInfoTool : public DocumentTool {
public:
    explicit DocumentsPDFInfoTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
