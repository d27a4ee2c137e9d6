#include "tools/files/FileTools.h"

#include "tools/files/DocumentsXLSXReadTool.h"
#include "tools/files/FilesystemArchiveTools.h"
#include "tools/files/FilesystemCopyMoveTools.h"
#include "tools/files/FilesystemInspectTools.h"
#include "tools/files/FilesystemListingTools.h"
#include "tools/files/FilesystemReadTool.h"
#include "tools/files/FilesystemRemovalTools.h"
#include "tools/files/FilesystemWaitForChangeTool.h"
#include "tools/files/FilesystemWriteTools.h"

namespace tarq::tools {

std::vector<std::shared_ptr<const TARQTool>> fileTools(const PathResolver& paths) {
    return {
        std::make_shared<FilesystemListTool>(paths),
        std::make_shared<FilesystemSearchTool>(paths),
        std::make_shared<FilesystemReadTool>(paths),
        std::make_shared<FilesystemWriteTool>(paths),
        std::make_shared<FilesystemMkdirTool>(paths),
        std::make_shared<FilesystemCopyTool>(paths),
        std::make_shared<FilesystemMoveTool>(paths),
        std::make_shared<FilesystemMetadataTool>(paths),
        std::make_shared<FilesystemChecksumTool>(paths),
        std::make_shared<FilesystemCompareTool>(paths),
        std::make_shared<FilesystemTrashTool>(paths),
        std::make_shared<FilesystemDeleteTool>(paths),
        std::make_shared<FilesystemArchiveTool>(paths),
        std::make_shared<FilesystemUnarchiveTool>(paths),
        std::make_shared<FilesystemWaitForChangeTool>(paths),
        std::make_shared<DocumentsXLSXReadTool>(paths),
    };
}

} // namespace tarq::tools
