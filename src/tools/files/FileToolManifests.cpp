#include "tools/files/FileToolManifests.h"

#include "tools/files/ManifestTable.h"
#include "tools/files/NameGlob.h"

#include "tools/ToolSupport.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tarq::tools {

namespace {

using namespace manifest_table;

constexpr auto read = SideEffect::read;
constexpr auto write = SideEffect::write;
constexpr auto readOnly = ApprovalTier::readOnly;
constexpr auto reversible = ApprovalTier::reversibleWrite;
constexpr std::int64_t kOutput = 262'144;

std::vector<ToolManifest> filesystemTable() {
    return {
        tool("filesystem.list", "List directory",
             "Lists the entries of a directory (name, type, size, modification date), optionally "
             "recursively to a bounded depth.",
             input({{"path", path()},
                    {"recursive", flag("Descend into subdirectories.")},
                    {"maxDepth", integer("Depth limit when recursive (default 3).", 1, 32)},
                    {"includeHidden", flag("Include dot files (default false).")},
                    {"limit", integer("Maximum entries returned (default 500).", 1, 10000)}},
                   {"path"}),
             output({{"path", text()}, {"entries", list()}, {"count", integer()},
                     {"truncated", flag()}},
                    {"path", "entries", "count", "truncated"}),
             read, readOnly, 30, kOutput, false, true, true,
             {JSONValue::object({{"path", "~/Downloads"}, {"recursive", false}})}),
        tool("filesystem.search", "Search files",
             "Finds files under a directory by name glob and/or by content (substring or regular "
             "expression). Results and scanned bytes are bounded.",
             input({{"path", path()},
                    {"pattern", JSONSchema(JSONValue::object({
                                    {"type", "string"},
                                    {"description", "Name glob such as *.pdf (matched on the file name)."},
                                    {"maxLength", static_cast<std::int64_t>(NameGlob::kMaxPatternBytes)},
                                }))},
                    {"content", text("Text to find inside files.")},
                    {"regex", flag("Treat content as a regular expression.")},
                    {"caseSensitive", flag("Content matching is case-sensitive (default false).")},
                    {"includeHidden", flag()},
                    {"maxDepth", integer(std::nullopt, 1, 64)},
                    {"maxResults", integer("Default 100.", 1, 2000)},
                    {"maxFileBytes",
                     integer("Files larger than this are not scanned for content (default 2 MB).",
                             1, 50'000'000)}},
                   {"path"}),
             output({{"matches", list()}, {"count", integer()}, {"truncated", flag()},
                     {"filesScanned", integer()}},
                    {"matches", "count", "truncated"}),
             read, readOnly, 120, kOutput, false, true, true),
        tool("filesystem.read", "Read file",
             "Reads a file as UTF-8 text (bounded by maxBytes from an offset), or as base64 when "
             "encoding is base64.",
             input({{"path", path()},
                    {"maxBytes", integer("Default 100000.", 1, 5'000'000)},
                    {"offset", integer("Byte offset to start from.", 0)},
                    {"encoding", choice({"utf8", "base64"},
                                        "utf8 (default) or base64 for binary content.")}},
                   {"path"}),
             output({{"path", text()}, {"content", text()}, {"encoding", text()},
                     {"bytesRead", integer()}, {"totalBytes", integer()}, {"offset", integer()},
                     {"truncated", flag()}},
                    {"path", "content", "encoding", "bytesRead", "totalBytes", "truncated"}),
             read, readOnly, 30, 8'000'000, false, true, true),
        tool("filesystem.write", "Write file",
             "Creates a file, appends to it, or overwrites it when overwrite is true. An "
             "overwritten or appended file is first copied to the run's artifacts so the change "
             "can be undone.",
             input({{"path", path()},
                    {"content", text("Text, or base64 when encoding is base64.")},
                    {"mode", choice({"create", "overwrite", "append"},
                                    "create (default; fails if the file exists unless overwrite) "
                                    "or append.")},
                    {"overwrite", flag("Required to replace an existing file.")},
                    {"encoding", choice({"utf8", "base64"})},
                    {"createParents", flag("Create missing parent directories (default true).")}},
                   {"path", "content"}),
             output({{"path", text()}, {"bytesWritten", integer()}, {"created", flag()},
                     {"backupPath", anything()}, {"sha256", text()}},
                    {"path", "bytesWritten", "created"}),
             write, reversible, 30, kOutput, true, false, false),
        tool("filesystem.mkdir", "Create directory",
             "Creates a directory (and missing parents). Succeeds when the directory already "
             "exists.",
             input({{"path", path()}, {"createParents", flag("Default true.")}}, {"path"}),
             output({{"path", text()}, {"created", flag()}}, {"path", "created"}), write,
             reversible, 30, kOutput, true, true, false),
        tool("filesystem.copy", "Copy",
             "Copies a file or a directory tree to a destination path. Refuses to replace an "
             "existing destination unless overwrite is true (files only; a backup is kept).",
             input({{"source", path()},
                    {"destination", text("Full path of the copy.")},
                    {"overwrite", flag()}},
                   {"source", "destination"}),
             output({{"source", text()}, {"destination", text()}, {"backupPath", anything()}},
                    {"source", "destination"}),
             write, reversible, 300, kOutput, true, false, false),
        tool("filesystem.move", "Move or rename",
             "Moves or renames a file or directory. Never replaces an existing destination: the "
             "call fails instead.",
             input({{"source", path()}, {"destination", text("Full new path.")}},
                   {"source", "destination"}),
             output({{"source", text()}, {"destination", text()}}, {"source", "destination"}),
             write, reversible, 300, kOutput, true, false, false),
        tool("filesystem.metadata", "File metadata",
             "Returns type, size, dates, POSIX permissions, owner and content type of a file or "
             "directory.",
             input({{"path", path()}}, {"path"}),
             output({{"path", text()}, {"type", text()}, {"size", integer()}},
                    {"path", "type", "size"}),
             read, readOnly, 30, kOutput, false, true, false),
        tool("filesystem.checksum", "Checksum", "Computes the SHA-256 digest of a file.",
             input({{"path", path()}, {"algorithm", choice({"sha256"})}}, {"path"}),
             output({{"path", text()}, {"algorithm", text()}, {"digest", text()},
                     {"bytes", integer()}},
                    {"path", "algorithm", "digest", "bytes"}),
             read, readOnly, 300, kOutput, false, true, false),
        tool("filesystem.compare", "Compare",
             "Compares two files (identical or not) or two directory trees (entries added, "
             "removed and changed in destination relative to source).",
             input({{"source", path()},
                    {"destination", path()},
                    {"includeHidden", flag()},
                    {"limit", integer("Maximum paths per list (default 500).", 1, 10000)}},
                   {"source", "destination"}),
             output({{"kind", text()}, {"identical", flag()}}, {"kind", "identical"}), read,
             readOnly, 300, kOutput, false, true, false),
        tool("filesystem.trash", "Move to Trash",
             "Moves a file or directory to the Trash (recoverable) and returns where it now is.",
             input({{"path", path()}}, {"path"}),
             output({{"path", text()}, {"trashPath", anything()}}, {"path"}), write, reversible,
             30, kOutput, true, false, false),
        tool("filesystem.delete", "Delete permanently",
             "Permanently deletes a file or directory. Irreversible: prefer filesystem.trash. A "
             "non-empty directory needs recursive: true.",
             input({{"path", path()},
                    {"recursive", flag("Required to delete a non-empty directory.")}},
                   {"path"}),
             output({{"path", text()}, {"deleted", flag()}, {"items", integer()}},
                    {"path", "deleted"}),
             SideEffect::destructive, ApprovalTier::highRisk, 300, kOutput, true, false, false),
        tool("filesystem.archive", "Create zip archive",
             "Compresses a file or a directory into a .zip archive. Refuses to replace an "
             "existing archive unless overwrite is true.",
             input({{"source", path()},
                    {"destination", text("Path of the .zip to create.")},
                    {"keepParent", flag("For a directory: store it as the top-level folder of the "
                                        "archive (default true).")},
                    {"overwrite", flag()}},
                   {"source", "destination"}),
             output({{"destination", text()}, {"bytes", integer()}, {"sha256", text()}},
                    {"destination", "bytes"}),
             write, reversible, 600, kOutput, true, false, false),
        tool("filesystem.unarchive", "Extract zip archive",
             "Extracts a .zip archive into a directory. Archives whose entries would land outside "
             "the destination (zip-slip) are refused, and existing files are never replaced.",
             input({{"source", path()},
                    {"destination", text("Directory to extract into (created if missing).")}},
                   {"source", "destination"}),
             output({{"destination", text()}, {"entries", list(text())}, {"count", integer()}},
                    {"destination", "count"}),
             write, reversible, 600, kOutput, true, false, true),
        tool("filesystem.waitForChange", "Wait for a file change",
             "Waits until a file or anything inside a directory changes, or until the timeout. "
             "Returns the changed paths; a timeout is a normal result with changed: false.",
             input({{"path", path()},
                    {"timeoutSeconds", JSONSchema(JSONValue::object({{"type", "number"},
                                                                     {"minimum", 0.1},
                                                                     {"maximum", 3000}}))}},
                   {"path"}),
             output({{"changed", flag()}, {"timedOut", flag()}, {"events", list()}},
                    {"changed", "timedOut", "events"}),
             read, readOnly, 3060, kOutput, false, true, false),
    };
}

} // namespace

const std::vector<ToolManifest>& FileToolManifests::filesystem() {
    static const std::vector<ToolManifest> table = filesystemTable();
    return table;
}

const ToolManifest& FileToolManifests::filesystem(std::string_view identifier) {
    const auto& table = filesystem();
    const auto found = std::ranges::find(table, identifier, &ToolManifest::identifier);
    assert(found != table.end() && "every file tool has a manifest in the table");
    return *found;
}

const ToolManifest& FileToolManifests::xlsxRead() {
    static const ToolManifest manifest = tool(
        "documents.xlsxRead", "Read Excel workbook",
        "Reads the cell values of one sheet of an .xlsx workbook (shared strings, numbers, "
        "booleans, inline strings, cached formula results). Dates come back as serial numbers; "
        "legacy .xls and encrypted workbooks are unsupported.",
        input({{"path", path()},
               {"sheet", text("Sheet name, or its 1-based position (default: first sheet).")},
               {"limit", integer("Rows returned (default 500).", 1, 20000)}},
              {"path"}),
        output({{"sheet", text()}, {"sheets", list(text())}, {"rows", list()},
                {"rowCount", integer()}, {"truncated", flag()}, {"unsupported", list(text())}},
               {"sheet", "sheets", "rows", "rowCount", "truncated", "unsupported"}),
        read, readOnly, 120, 2'000'000, false, true, true, {}, "documents");
    return manifest;
}

} // namespace tarq::tools
