#pragma once

#include "tools/files/FileTool.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::tools {

// The base of the document tools: a file tool with the text reader of the
// data tools and the new-file writer of the CSV writer.
class DocumentTool : public FileTool {
protected:
    using FileTool::FileTool;

    // The whole regular file at `path` as UTF-8: strict UTF-8 (a byte-order
    // mark dropped), else UTF-16 when it begins with a byte-order mark, else
    // Latin-1. unsupported "<path> is <n> bytes; files above <max> bytes are
    // not supported by this tool"; io "Cannot read <path>"; unsupported
    // "<path> is not a text file"; the failures of openRegularFile.
    std::string readText(const std::string& path, std::int64_t maxBytes) const;

    // Writes `data` to `path` atomically, creating missing parent folders.
    // An existing item is refused unless `overwrite`; a replaced file is first
    // backed up into the run's artifacts, and the backup's path returned.
    // invalidInput "<path> is a directory" / "<path> already exists; pass
    // overwrite: true to replace it (a backup is kept)"; io "Writing <path>: …".
    std::optional<std::string> writeNew(std::string_view data, const std::string& path,
                                        bool overwrite, const ToolExecutionContext& context) const;
};

// The "delimiter" argument as one character: ",", ";", "|", or the tab for a
// tab, "\t" written out or "tab"; absent when missing or not a string.
// invalidInput "delimiter must be one of , ; | or tab" for anything else.
std::optional<char> delimiterArgument(const ToolInput& input);

// Appends one code point (not a surrogate) as UTF-8.
void appendUTF8(std::string& out, char32_t point);

// Text decoding of readText, exposed for tests: nullopt when none applies.
std::optional<std::string> decodeText(std::string_view bytes);

} // namespace tarq::tools
