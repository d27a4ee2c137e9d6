#pragma once

#include "tools/documents/CSVCodec.h"
#include "tools/documents/DocumentTool.h"

#include <string>
#include <vector>

namespace tarq::tools {

// "documents.csvRead": a CSV file's columns and a window of its rows, the
// delimiter and the header detected unless given.
class DocumentsCSVReadTool : public DocumentTool {
public:
    explicit DocumentsCSVReadTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "documents.csvWrite": rows given as arrays or as objects written as a new
// CSV file, or over an existing one (backed up) with "overwrite".
class DocumentsCSVWriteTool : public DocumentTool {
public:
    explicit DocumentsCSVWriteTool(const PathResolver& paths = PathResolver::shared());
    // The table to encode: the header line from "columns" (always for object
    // rows, whose columns default to the sorted union of their keys), then
    // each row's cells as text. invalidInput "each row must be an array or an
    // object" / "rows must be all arrays or all objects".
    static std::vector<CSVCodec::Row> table(const ToolInput& input);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "documents.jsonQuery": an outline of a JSON file's top level, or the values
// a JSONQuery selects.
class DocumentsJSONQueryTool : public DocumentTool {
public:
    explicit DocumentsJSONQueryTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "documents.textStats": lines, words (Unicode word boundaries), characters,
// bytes and the most frequent terms of a file or of given text.
class DocumentsTextStatsTool : public DocumentTool {
public:
    explicit DocumentsTextStatsTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
