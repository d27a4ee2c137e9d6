#pragma once

#include "tools/ProcessOutput.h"
#include "tools/ProcessSpec.h"

#include "core/JSONSchema.h"
#include "core/PathResolver.h"
#include "core/ToolContracts.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarq::tools {

class ProcessRunner;

// Helpers the built-in tools share: file checks with fixed error texts, file
// size, SHA-256 of a file, the run's artifacts folder, a backup copy before a
// file is replaced, lexical path normalisation, and the run of a child process
// whose output streams as the call's progress. Stateless; callable from any
// thread. Error texts show paths through PathResolver::display (home as "~");
// failures are ToolError unless said otherwise.
struct ToolSupport {
    ToolSupport() = delete;

    // Checks follow symbolic links, so a link to nothing counts as missing.
    // notFound "No such file: …"; invalidInput "… is a directory, not a file".
    // `paths` shows the path in the message.
    static void requireFile(const std::string& path,
                            const PathResolver& paths = PathResolver::shared());
    // notFound "No such directory: …"; invalidInput "… is not a directory".
    static void requireDirectory(const std::string& path,
                                 const PathResolver& paths = PathResolver::shared());
    // notFound "No such file or directory: …".
    static void requireExists(const std::string& path,
                              const PathResolver& paths = PathResolver::shared());
    // The size of the item itself (a final link is not followed); 0 when it
    // cannot be read.
    static std::int64_t fileSize(const std::string& path);

    // 64 lower-case hexadecimal digits, read 1 MiB at a time. io "Cannot open …"
    // or "Reading …: …"; CancellationError when `stop` fires (checked before
    // each read).
    static std::string sha256(const std::string& path, std::stop_token stop);
    // The same for the file open at `fd`, read from its current offset; `path`
    // names it in the messages.
    static std::string sha256(int fd, const std::string& path, std::stop_token stop);

    // `artifactsFolder` with its links resolved, followed by "/" and the
    // subfolder when given, created with its parents when missing.
    // io "Creating the artifacts directory: …".
    static std::string artifactsDirectory(const std::string& artifactsFolder,
                                          const std::optional<std::string>& subdirectory);
    // The call's artifacts folder (context.artifactsDirectory), as above.
    static std::string artifactsDirectory(const ToolExecutionContext& context,
                                          const std::optional<std::string>& subdirectory);

    // Copies the item at `path` (a folder with its contents, less anything at or
    // below a protected location) to "backups" in the artifacts folder, named
    // <milliseconds since 1970>-<6 characters of a UUID>-<last component>;
    // returns the copy's path. Errors of artifactsDirectory, or io
    // "Backing up …: …".
    static std::string backup(const std::string& path, const std::string& artifactsFolder);
    static std::string backup(const std::string& path, const ToolExecutionContext& context);
    // Where backup puts its copy of `path`: a new name in "backups" of the
    // artifacts folder, which is created. Errors of artifactsDirectory.
    static std::string backupPath(const std::string& path, const std::string& artifactsFolder);

    // "/" followed by the parts of `path` with "." and empty parts dropped and
    // each ".." removing the part before it (none at the top). Touches no file.
    static std::string lexical(std::string_view path);

    // Runs `spec` with `runner` under the call's stop token, so that a time-out
    // or cancellation of the call stops the child and its group. With `stream`,
    // each chunk of output goes to context.progress as it arrives (stream
    // stdout or stderr, the text unchanged; the executor redacts it), in place
    // of spec.onOutput; without it, spec.onOutput stays. Errors of
    // ProcessRunner::run, unchanged.
    static ProcessOutput run(ProcessSpec spec, const ToolExecutionContext& context,
                             ProcessRunner& runner, bool stream = true);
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

} // namespace tarq::tools
