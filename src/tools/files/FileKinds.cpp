#include "tools/files/FileKinds.h"

#include "core/Unicode.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarq::tools {

namespace {

struct Row {
    std::string_view extension;
    FileKind kind;
};

// Extensions in lower case; an extension that only names another's kind
// carries that kind's preferred extension.
constexpr std::array kTable = {
    Row{"txt", {"public.plain-text", "text/plain", "txt"}},
    Row{"text", {"public.plain-text", "text/plain", "txt"}},
    Row{"log", {"public.log", "text/plain", "log"}},
    Row{"md", {"net.daringfireball.markdown", "text/markdown", "md"}},
    Row{"markdown", {"net.daringfireball.markdown", "text/markdown", "md"}},
    Row{"csv", {"public.comma-separated-values-text", "text/csv", "csv"}},
    Row{"tsv", {"public.tab-separated-values-text", "text/tab-separated-values", "tsv"}},
    Row{"json", {"public.json", "application/json", "json"}},
    Row{"xml", {"public.xml", "application/xml", "xml"}},
    Row{"yaml", {"public.yaml", "application/x-yaml", "yaml"}},
    Row{"yml", {"public.yaml", "application/x-yaml", "yaml"}},
    Row{"html", {"public.html", "text/html", "html"}},
    Row{"htm", {"public.html", "text/html", "html"}},
    Row{"css", {"public.css", "text/css", "css"}},
    Row{"rtf", {"public.rtf", "text/rtf", "rtf"}},
    Row{"pdf", {"com.adobe.pdf", "application/pdf", "pdf"}},
    Row{"png", {"public.png", "image/png", "png"}},
    Row{"jpg", {"public.jpeg", "image/jpeg", "jpeg"}},
    Row{"jpeg", {"public.jpeg", "image/jpeg", "jpeg"}},
    Row{"gif", {"com.compuserve.gif", "image/gif", "gif"}},
    Row{"tif", {"public.tiff", "image/tiff", "tiff"}},
    Row{"tiff", {"public.tiff", "image/tiff", "tiff"}},
    Row{"heic", {"public.heic", "image/heic", "heic"}},
    Row{"webp", {"org.webmproject.webp", "image/webp", "webp"}},
    Row{"bmp", {"com.microsoft.bmp", "image/bmp", "bmp"}},
    Row{"svg", {"public.svg-image", "image/svg+xml", "svg"}},
    Row{"mp3", {"public.mp3", "audio/mpeg", "mp3"}},
    Row{"wav", {"com.microsoft.waveform-audio", "audio/vnd.wave", "wav"}},
    Row{"mp4", {"public.mpeg-4", "video/mp4", "mp4"}},
    Row{"mov", {"com.apple.quicktime-movie", "video/quicktime", "mov"}},
    Row{"zip", {"public.zip-archive", "application/zip", "zip"}},
    Row{"gz", {"org.gnu.gnu-zip-archive", "application/x-gzip", "gz"}},
    Row{"tar", {"public.tar-archive", "application/x-tar", "tar"}},
    Row{"xlsx", {"org.openxmlformats.spreadsheetml.sheet",
                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"}},
    Row{"docx", {"org.openxmlformats.wordprocessingml.document",
                 "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                 "docx"}},
    Row{"pptx", {"org.openxmlformats.presentationml.presentation",
                 "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                 "pptx"}},
    Row{"sh", {"public.shell-script", "application/x-sh", "sh"}},
    Row{"py", {"public.python-script", "text/x-python-script", "py"}},
    Row{"js", {"com.netscape.javascript-source", "text/javascript", "js"}},
    Row{"swift", {"public.swift-source", "", "swift"}},
    Row{"c", {"public.c-source", "", "c"}},
    Row{"h", {"public.c-header", "", "h"}},
    Row{"cpp", {"public.c-plus-plus-source", "", "cpp"}},
};

} // namespace

std::optional<FileKind> FileKinds::forExtension(std::string_view extension) {
    const auto lower = unicode::lowercased(extension);
    const auto found = std::ranges::find(kTable, lower, &Row::extension);
    if (found == kTable.end())
        return std::nullopt;
    return found->kind;
}

} // namespace tarq::tools
