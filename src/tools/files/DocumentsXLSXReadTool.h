#pragma once

#include "tools/files/FileTool.h"

namespace tarq::tools {

// "documents.xlsxRead": the cell values of one sheet of an .xlsx workbook as
// JSON rows. The package is read with libzip and each part streamed through
// libxml2's reader; the sheet's parse stops at the first row past "limit".
// What it does not interpret (number formats, formulas, merged ranges, error
// cells, columns past 512) is reported in "unsupported" sentences.
class DocumentsXLSXReadTool : public FileTool {
public:
    explicit DocumentsXLSXReadTool(const PathResolver& paths = PathResolver::shared());
    // unsupported ".<ext> workbooks are not supported; export to .xlsx or .csv
    // first" for xls, xlsb, numbers and ods.
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
