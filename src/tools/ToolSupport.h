#pragma once

#include "core/JSONSchema.h"
#include "core/JSONValue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarq::tools {

// Helpers the built-in tools share: file checks with fixed error texts, file
// size, SHA-256 of a file, the run's artifacts folder, a backup copy before a
// file is replaced, and lexical path normalisation. Stateless; callable from any
// thread. Error texts show paths through PathResolver::display (home as "~");
// failures are ToolError unless said otherwise.
struct ToolSupport {
    ToolSupport() = delete;

    // Checks follow symbolic links, so a link to nothing counts as missing.
    // notFound "No such file: …"; invalidInput "… is a directory, not a file".
    static void requireFile(const std::string& path);
    // notFound "No such directory: …"; invalidInput "… is not a directory".
    static void requireDirectory(const std::string& path);
    // notFound "No such file or directory: …".
    static void requireExists(const std::string& path);
    // The size of the item itself (a final link is not followed); 0 when it
    // cannot be read.
    static std::int64_t fileSize(const std::string& path);

    // 64 lower-case hexadecimal digits, read 1 MiB at a time. io "Cannot open …"
    // or "Reading …: …"; CancellationError when `stop` fires (checked before
    // each read).
    static std::string sha256(const std::string& path, std::stop_token stop);

    // `artifactsFolder` with its links resolved, followed by "/" and the
    // subfolder when given, created with its parents when missing.
    // io "Creating the artifacts directory: …".
    static std::string artifactsDirectory(const std::string& artifactsFolder,
                                          const std::optional<std::string>& subdirectory);

    // Copies the item at `path` (a folder with its contents, less anything at or
    // below a protected location) to "backups" in the artifacts folder, named
    // <milliseconds since 1970>-<6 characters of a UUID>-<last component>;
    // returns the copy's path. Errors of artifactsDirectory, or io
    // "Backing up …: …".
    static std::string backup(const std::string& path, const std::string& artifactsFolder);

    // "/" followed by the parts of `path` with "." and empty parts dropped and
    // each ".." removing the part before it (none at the top). Touches no file.
    static std::string lexical(std::string_view path);
};

// JSON-schema fragments that many tool manifests reuse.
struct Schema {
    Schema() = delete;
    // A string described as "Absolute path, ~/ path, or path relative to the
    // working directory."
    static const JSONSchema& path();
    // A number from 0.1 to 3600 described as "Seconds before the call is stopped."
    static const JSONSchema& timeout();
};

// The argument `key` of `arguments` read as a map of strings: its members whose
// values are strings; empty when it is absent or not an object.
std::map<std::string, std::string> stringMap(const JSONValue& arguments, std::string_view key);

} // namespace tarq::tools
