#pragma once

#include "tools/documents/DocumentTool.h"
#include "tools/documents/ImageFiles.h"

#include <string>
#include <vector>

namespace tarq::tools {

// "documents.imageInfo": format, pixel size and the other header properties
// of one image file.
class DocumentsImageInfoTool : public DocumentTool {
public:
    explicit DocumentsImageInfoTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "documents.imageConvert": one image ("source" to a file) or a batch
// ("paths" into a folder) written in another format, optionally scaled down.
class DocumentsImageConvertTool : public DocumentTool {
public:
    explicit DocumentsImageConvertTool(const PathResolver& paths = PathResolver::shared());

    struct Job {
        std::string source, destination;
    };
    struct Plan {
        std::vector<Job> jobs;
        ImageFiles::Format format;
    };
    // The jobs of a call and their format; every refusal that needs no disk
    // (invalidInput).
    Plan plan(const ToolInput& input, const ToolExecutionContext& context) const;

    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
