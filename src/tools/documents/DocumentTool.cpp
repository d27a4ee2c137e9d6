#include "tools/documents/DocumentTool.h"

#include "tools/files/FileOperations.h"
#include "tools/ToolSupport.h"

#include "core/Unicode.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarq::tools {

namespace {

std::optional<std::string> decodeUTF16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t index) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[index]);
        const auto b = static_cast<unsigned char>(bytes[index + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t index = 0; index < bytes.size(); index += 2) {
        const char16_t first = unit(index);
        if (first >= 0xDC00 && first <= 0xDFFF)
            return std::nullopt;
        if (first >= 0xD800 && first <= 0xDBFF) {
            if (index + 2 >= bytes.size())
                return std::nullopt;
            const char16_t second = unit(index + 2);
            if (second < 0xDC00 || second > 0xDFFF)
                return std::nullopt;
            appendUTF8(out, 0x10000 + ((char32_t(first) - 0xD800) << 10) + (second - 0xDC00));
            index += 2;
        } else {
            appendUTF8(out, first);
        }
    }
    return out;
}

} // namespace

void appendUTF8(std::string& out, char32_t point) {
    uint8_t bytes[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(point));
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

std::optional<std::string> decodeText(std::string_view bytes) {
    if (unicode::isValidUTF8(bytes)) {
        if (bytes.starts_with("\xEF\xBB\xBF"))
            bytes.remove_prefix(3);
        return std::string(bytes);
    }
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        if (auto text = decodeUTF16(bytes.substr(2), bytes[0] == '\xFE'))
            return text;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes)
        appendUTF8(out, static_cast<unsigned char>(c));
    return out;
}

std::string DocumentTool::readText(const std::string& path, std::int64_t maxBytes) const {
    const auto file = openRegularFile(path);
    const int fd = file.get();
    const auto shown = display(path);
    const auto size = sizeOf(file);
    if (size > maxBytes)
        throw ToolError::unsupported(
            fmt::format("{} is {} bytes; files above {} bytes are not supported by this tool",
                        shown, size, maxBytes));
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t filled = 0;
    // Read to the end even when the file grew since its size was taken, up
    // to the limit.
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() >= static_cast<std::size_t>(maxBytes) + 1)
                break;
            bytes.resize(std::min<std::size_t>(bytes.size() + 65536,
                                               static_cast<std::size_t>(maxBytes) + 1));
        }
        const auto count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw ToolError::io("Cannot read " + shown);
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    if (static_cast<std::int64_t>(filled) > maxBytes)
        throw ToolError::unsupported(fmt::format(
            "{} is more than {} bytes; files above {} bytes are not supported by this tool",
            shown, maxBytes, maxBytes));
    auto text = decodeText(bytes);
    if (!text)
        throw ToolError::unsupported(shown + " is not a text file");
    return std::move(*text);
}

std::optional<std::string> DocumentTool::writeNew(std::string_view data, const std::string& path,
                                                  bool overwrite,
                                                  const ToolExecutionContext& context) const {
    const auto shown = display(path);
    const auto step = "Writing " + shown;
    auto item = place(path, false, step);
    const auto existing = item ? standing(*item, path) : std::nullopt;
    if (existing && S_ISDIR(existing->st_mode))
        throw ToolError::invalidInput(shown + " is a directory");
    const auto taken = ToolError::invalidInput(
        shown + " already exists; pass overwrite: true to replace it (a backup is kept)");
    if (existing && !overwrite)
        throw taken;
    if (!item)
        item = place(path, true, step);
    std::optional<std::string> backup;
    wrapIO(step, [&] {
        const auto at = item->heldPath();
        if (existing)
            backup = backupOf(*item, path, context);
        StagingGuard staging(FileOperations::writeBeside(
            at, data, existing ? std::optional<mode_t>(existing->st_mode & 07777) : std::nullopt));
        putInPlace(staging, at, existing.has_value(), taken);
    });
    return backup;
}

std::optional<char> delimiterArgument(const ToolInput& input) {
    const auto value = input.optionalString("delimiter");
    if (!value)
        return std::nullopt;
    if (*value == "," || *value == ";" || *value == "|")
        return value->front();
    if (*value == "\t" || *value == "\\t" || *value == "tab")
        return '\t';
    throw ToolError::invalidInput("delimiter must be one of , ; | or tab");
}

} // namespace tarq::tools
