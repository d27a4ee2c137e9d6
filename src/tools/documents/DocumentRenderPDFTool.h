#pragma once

#include "tools/documents/DocumentTool.h"
#include "tools/documents/PDFBlock.h"

#include <map>
#include <string>
#include <vector>

namespace tarq::tools {

// "documents.renderPDF": a report in Markdown-like markup laid out on letter
// or A4 pages and written as a PDF (through a staging file beside the
// destination; a replaced file is backed up). A dry run lays it out and
// reports the page count.
class DocumentsRenderPDFTool : public DocumentTool {
public:
    explicit DocumentsRenderPDFTool(const PathResolver& paths = PathResolver::shared());

    struct Plan {
        std::string destination;
        std::vector<PDFBlock> blocks;
        std::map<std::string, std::string> images; // as written → canonical
    };
    // invalidInput "destination must end with .pdf"; unsupported "Remote
    // images are not supported; give a local file path".
    Plan plan(const ToolInput& input, const ToolExecutionContext& context) const;

    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
