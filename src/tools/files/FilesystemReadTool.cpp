#include "tools/files/FilesystemReadTool.h"

#include "tools/files/Base64.h"
#include "tools/files/FileToolManifests.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarq::tools {

FilesystemReadTool::FilesystemReadTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.read"), paths) {}

ToolRequirements FilesystemReadTool::requirements(const ToolInput& input,
                                                  const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly, "Read " + display(path)};
}

ToolResult FilesystemReadTool::execute(const ToolInput& input,
                                       const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::read);
    const auto file = openRegularFile(path);
    const int fd = file.get();
    const auto maxBytes = static_cast<std::size_t>(input.integer("maxBytes", 100'000));
    const auto offset = input.integer("offset", 0);
    const bool base64 = input.optionalString("encoding") == "base64";
    const auto totalBytes = sizeOf(file);

    const auto start = std::min<std::int64_t>(std::max<std::int64_t>(offset, 0), totalBytes);
    std::string bytes(std::min<std::size_t>(maxBytes, static_cast<std::size_t>(totalBytes - start)),
                      '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto count = ::pread(fd, bytes.data() + filled, bytes.size() - filled,
                                   static_cast<off_t>(start + static_cast<std::int64_t>(filled)));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw ToolError::io("Reading " + display(path) + ": " +
                                std::system_category().message(errno));
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);

    std::string content;
    std::size_t bytesRead = bytes.size();
    if (base64) {
        content = Base64::encode(bytes);
    } else {
        // A multi-byte character cut by the window's end loses at most 3 bytes.
        std::string_view text = bytes;
        for (int dropped = 0; !unicode::isValidUTF8(text); ++dropped) {
            if (dropped == 3 || text.empty())
                throw ToolError::unsupported(display(path) +
                                             " is not UTF-8 text; call again with encoding: "
                                             "\"base64\" or use a documents.* tool");
            text.remove_suffix(1);
        }
        content = std::string(text);
        bytesRead = text.size();
    }
    const bool truncated = start + static_cast<std::int64_t>(bytesRead) < totalBytes;
    JSONValue output = JSONValue::object({
        {"path", path},
        {"content", std::move(content)},
        {"encoding", base64 ? "base64" : "utf8"},
        {"bytesRead", static_cast<std::int64_t>(bytesRead)},
        {"totalBytes", totalBytes},
        {"offset", start},
        {"truncated", truncated},
    });
    return successResult(std::move(output),
                         fmt::format("Read {} of {} bytes from {}", bytesRead, totalBytes,
                                     display(path)),
                         truncated);
}

} // namespace tarq::tools
