#include "tools/dev/ProcessToolSupport.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/ToolSupport.h"

#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/ToolError.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace tarq::tools::dev {

namespace {

namespace fs = std::filesystem;

bool isSkipped(std::string_view relative) {
    return relative.starts_with("backups/") || relative == "backups" ||
           relative.starts_with('.') || relative.find("/.") != std::string_view::npos ||
           relative.find("__pycache__") != std::string_view::npos;
}

std::string signature(const struct stat& info) {
    return fmt::format("{}:{}.{}", static_cast<long long>(info.st_size),
                       static_cast<long long>(info.st_mtim.tv_sec),
                       static_cast<long long>(info.st_mtim.tv_nsec));
}

// Walks one root into `map`; false once the map is full.
bool walk(const std::string& root, std::size_t limit, FileSnapshot& map) {
    const auto& resolver = PathResolver::shared();
    std::error_code error;
    fs::recursive_directory_iterator entry(root, fs::directory_options::skip_permission_denied,
                                           error);
    if (error)
        return true;
    for (; entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (error)
            break;
        if (map.size() >= limit)
            return false;
        const auto relative = entry->path().lexically_relative(root).string();
        const auto absolute = root + "/" + relative;
        // Nothing below a skipped folder or a protected location can be recorded.
        if (isSkipped(relative) || resolver.isProtected(absolute)) {
            entry.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        if (::lstat(absolute.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        map[absolute] = signature(info);
    }
    return map.size() < limit;
}

std::size_t stderrBound(std::int64_t maxBytes) {
    return maxBytes < 16'384 ? 4096 : static_cast<std::size_t>(maxBytes / 4);
}

// Length of the UTF-8 sequence at `text[at]`, 1 for a stray byte.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(length, text.size() - at);
}

char32_t codePoint(std::string_view sequence) {
    const auto byte = [&](std::size_t index) {
        return static_cast<char32_t>(static_cast<unsigned char>(sequence[index]));
    };
    switch (sequence.size()) {
    case 2:
        return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4:
        return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
               (byte(3) & 0x3F);
    default:
        return byte(0);
    }
}

bool isLineBreak(char32_t character) {
    return (character >= 0x0A && character <= 0x0D) || character == 0x85 || character == 0x2028 ||
           character == 0x2029;
}

// Characters that change how the rest of a line is read or shown.
bool isReordering(char32_t character) {
    return (character >= 0x202A && character <= 0x202E) ||
           (character >= 0x2066 && character <= 0x2069) || character == 0x200E ||
           character == 0x200F || character == 0x061C;
}

} // namespace

const JSONSchema& ProcessToolSupport::outputSchema() {
    static const JSONSchema schema = openObjectSchema(
        {
            {"exitCode", JSONSchema::integer()},
            {"stdout", JSONSchema::string()},
            {"stderr", JSONSchema::string()},
            {"truncated", JSONSchema::boolean()},
            {"durationMs", JSONSchema::integer()},
        },
        {"exitCode", "stdout", "stderr", "truncated"});
    return schema;
}

FileSnapshot ProcessToolSupport::snapshot(const std::vector<std::string>& roots, std::size_t limit) {
    FileSnapshot map;
    const std::set<std::string> unique(roots.begin(), roots.end());
    for (const auto& root : unique) {
        if (!walk(root, limit, map))
            break;
    }
    return map;
}

std::vector<Artifact> ProcessToolSupport::newArtifacts(const FileSnapshot& before,
                                                       const FileSnapshot& after,
                                                       const std::set<std::string>& excluding,
                                                       const std::string& note) {
    std::vector<Artifact> artifacts;
    // `after` is ordered by path, so the first hundred kept are the smallest.
    for (const auto& [path, sign] : after) {
        if (artifacts.size() >= maxArtifacts)
            break;
        if (excluding.contains(path))
            continue;
        const auto earlier = before.find(path);
        if (earlier != before.end() && earlier->second == sign)
            continue;
        std::optional<std::string> digest;
        try {
            digest = ToolSupport::sha256(path, {});
        } catch (const std::exception&) {
        }
        artifacts.push_back(Artifact{
            .id = randomUUIDString(),
            .path = path,
            .kind = "file",
            .bytes = ToolSupport::fileSize(path),
            .sha256 = std::move(digest),
            .createdAt = Date::now(),
            .note = note,
        });
    }
    return artifacts;
}

double ProcessToolSupport::timeoutSeconds(const ToolInput& input,
                                          const ToolExecutionContext& context) {
    const double requested = input.number("timeoutSeconds", defaultTimeoutSeconds);
    return std::min(requested, context.timeoutSeconds);
}

std::int64_t ProcessToolSupport::maxBytes(const ToolInput& input) {
    return std::max<std::int64_t>(1, input.integer("maxBytes", defaultMaxBytes));
}

SandboxProfile ProcessToolSupport::confinement(const ToolExecutionContext& context) {
    std::vector<std::string> roots{PathResolver::resolveSymlinks(context.artifactsDirectory)};
    roots.insert(roots.end(), context.confinement.writeRoots.begin(),
                 context.confinement.writeRoots.end());
    return SandboxProfile(roots, context.confinement.allowsNetwork());
}

ToolResult ProcessToolSupport::finish(const ProcessOutput& output, double timeoutSeconds,
                                      std::string_view label, std::int64_t maxBytes,
                                      const std::map<std::string, JSONValue>& extra,
                                      std::vector<Artifact> artifacts) {
    output.throwIfInterrupted(timeoutSeconds);
    return processResult(output, label, maxBytes, extra, std::move(artifacts));
}

void ProcessToolSupport::throwIfStopped(const ToolExecutionContext& context) {
    if (context.stop.stop_requested())
        throw ToolError::canceled();
}

ToolResult processResult(const ProcessOutput& output, std::string_view label, std::int64_t maxBytes,
                         const std::map<std::string, JSONValue>& extra,
                         std::vector<Artifact> artifacts) {
    const auto stdoutText = truncated(output.stdoutText(), static_cast<std::size_t>(std::max<std::int64_t>(1, maxBytes)));
    const auto stderrText = truncated(output.stderrText(), stderrBound(maxBytes));
    const bool cut = output.stdoutTruncated || stdoutText.truncated || output.stderrTruncated ||
                     stderrText.truncated;
    auto object = JSONValue::object({
        {"exitCode", output.exitCode},
        {"stdout", stdoutText.text},
        {"stderr", stderrText.text},
        {"truncated", cut},
        {"durationMs", output.durationMs},
    });
    if (output.signal)
        object.set("signal", *output.signal);
    for (const auto& [key, value] : extra)
        object.set(key, value);
    auto result = ToolResult::success(
        std::move(object),
        fmt::format("{} exited with code {} in {} ms", label, output.exitCode, output.durationMs),
        std::move(artifacts));
    result.truncated = cut;
    result.untrusted = true;
    return result;
}

std::string escapedControls(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto length = sequenceLength(text, at);
        const auto sequence = text.substr(at, length);
        at += length;
        const char32_t character = codePoint(sequence);
        switch (character) {
        case '\n':
            escaped += "\\n";
            continue;
        case '\r':
            escaped += "\\r";
            continue;
        case '\t':
            escaped += "\\t";
            continue;
        default:
            break;
        }
        if (character < 0x20 || character == 0x7F || (character >= 0x80 && character < 0xA0) ||
            character == 0x2028 || character == 0x2029 || isReordering(character)) {
            escaped += fmt::format("\\u{{{:X}}}", static_cast<std::uint32_t>(character));
            continue;
        }
        escaped += sequence;
    }
    return escaped;
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto length = sequenceLength(text, at);
        if (isLineBreak(codePoint(text.substr(at, length)))) {
            if (at > start)
                lines.push_back(text.substr(start, at - start));
            start = at + length;
        }
        at += length;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

} // namespace tarq::tools::dev
