#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarq::tools {

// The content type of a file-name extension: a uniform type identifier and its
// preferred MIME type, from a small table of common data formats.
struct FileKind {
    std::string_view identifier;   // "public.plain-text"
    std::string_view mimeType;     // "text/plain"; empty when the type has none
    std::string_view extension;    // the preferred extension, "txt"
};

struct FileKinds {
    FileKinds() = delete;
    // The kind of `extension` (without the dot, any case); absent when unknown.
    static std::optional<FileKind> forExtension(std::string_view extension);
};

} // namespace tarq::tools
