#include "tools/files/FilesystemListingTools.h"

#include "tools/files/FileToolManifests.h"
#include "tools/files/NameGlob.h"
#include "tools/files/TreeWalk.h"
#include "tools/ToolSupport.h"

#include "core/Regex.h"
#include "core/Unicode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace tarq::tools {

namespace {

constexpr std::size_t kBinaryProbeBytes = 8192;
constexpr std::size_t kLineTextGraphemes = 300;
constexpr std::size_t kTermGraphemes = 60;

void lowerASCII(std::string& text) {
    for (auto& byte : text)
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
}

std::string latin1ToUTF8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 4);
    for (const unsigned char byte : bytes) {
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// Length of the line terminator at `at`, 0 when none stands there: line feed,
// carriage return (with a following line feed), NEL and the Unicode line and
// paragraph separators.
std::size_t terminatorLength(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n')
        return 1;
    if (byte == '\r')
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85)
        return 2;
    if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        const auto last = static_cast<unsigned char>(text[at + 2]);
        if (last == 0xA8 || last == 0xA9)
            return 3;
    }
    return 0;
}

// Calls `visit(number, begin, length)` for each line, numbered from 1, until it
// returns false.
template <class Visit> void forEachLine(std::string_view text, Visit&& visit) {
    std::size_t begin = 0;
    std::int64_t number = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte != '\n' && byte != '\r' && byte != 0xC2 && byte != 0xE2) {
            ++at;
            continue;
        }
        const auto length = terminatorLength(text, at);
        if (length == 0) {
            ++at;
            continue;
        }
        if (!visit(number++, begin, at - begin))
            return;
        at += length;
        begin = at;
    }
    if (begin < text.size())
        visit(number, begin, text.size() - begin);
}

// Decides whether one line matches the searched content.
class LineMatcher {
public:
    LineMatcher(const std::string& content, bool regex, bool caseSensitive)
        : m_caseSensitive(caseSensitive) {
        if (regex) {
            auto compiled =
                Regex::cached(content, RegexOptions{.caseInsensitive = !caseSensitive});
            if (compiled)
                m_regex = std::move(*compiled);
            return;
        }
        m_asciiFold = !caseSensitive && unicode::isASCII(content);
        m_needle = caseSensitive ? content
                   : m_asciiFold ? content
                                 : unicode::lowercased(content);
        if (m_asciiFold)
            lowerASCII(m_needle);
    }

    // The text the lines are matched in: the file's text, or its ASCII
    // lower-cased copy (same byte offsets) when folding ASCII only.
    std::string_view prepare(const std::string& text) {
        if (!m_asciiFold)
            return text;
        m_folded = text;
        lowerASCII(m_folded);
        return m_folded;
    }

    // A quick test of the whole text: false means that no line can match.
    bool mayMatch(std::string_view text) const {
        if (m_regex)
            return true;
        if (!m_caseSensitive && !m_asciiFold)
            return true;
        return contains(text, m_needle);
    }

    bool matches(std::string_view line) const {
        if (m_regex) {
            const auto found = m_regex->search(line);
            return found && *found;
        }
        if (m_caseSensitive || m_asciiFold)
            return contains(line, m_needle);
        return contains(unicode::lowercased(line), m_needle);
    }

private:
    static bool contains(std::string_view text, std::string_view needle) {
        return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
    }

    bool m_caseSensitive;
    bool m_asciiFold = false;
    std::optional<Regex> m_regex;
    std::string m_needle;
    std::string m_folded;
};

// Reads the regular file `name` of the open `folder` whole into `buffer`;
// false when it cannot be read or is no longer a regular file of at most
// `maxBytes`. Never blocks on a FIFO and never follows a link.
bool readRegularFile(int folder, const std::string& name, std::int64_t maxBytes,
                     std::string& buffer) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes)
        return false;
    buffer.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const auto count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    buffer.resize(filled);
    return true;
}

std::string lineText(std::string_view line) {
    if (line.size() <= kLineTextGraphemes)
        return std::string(line);
    return unicode::truncatedToGraphemes(line, kLineTextGraphemes);
}

} // namespace

FilesystemListTool::FilesystemListTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.list"), paths) {}

ToolRequirements FilesystemListTool::requirements(const ToolInput& input,
                                                  const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly, "List " + display(path)};
}

ToolResult FilesystemListTool::execute(const ToolInput& input,
                                       const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::read);
    const auto folder = openDirectory(path);
    const auto limit = static_cast<std::size_t>(input.integer("limit", 500));
    const int depth =
        input.boolean("recursive", false) ? static_cast<int>(input.integer("maxDepth", 3)) : 1;
    JSONValue::Array entries;
    bool truncated = false;
    TreeWalk walk(paths(), context.stop);
    const auto list = [&](const WalkItem& item) {
        if (entries.size() >= limit) {
            truncated = true;
            return false;
        }
        entries.push_back(entry(item.path, item.status, item.relative));
        return true;
    };
    walk.walk(folder.get(), path, depth, input.boolean("includeHidden", false), list);
    const auto count = static_cast<std::int64_t>(entries.size());
    JSONValue output = JSONValue::object({
        {"path", path},
        {"entries", JSONValue(std::move(entries))},
        {"count", count},
        {"truncated", truncated},
    });
    addSkipped(output, {&walk});
    return successResult(std::move(output),
                         counted(count, "entry", "entries") + " in " + display(path), truncated);
}

FilesystemSearchTool::FilesystemSearchTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.search"), paths) {}

ToolRequirements FilesystemSearchTool::requirements(const ToolInput& input,
                                                    const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    const auto pattern = input.optionalString("pattern");
    const auto content = input.optionalString("content");
    if (!pattern && !content)
        throw ToolError::invalidInput("give pattern (name glob), content, or both");
    if (content && content->empty())
        throw ToolError::invalidInput("content is empty");
    if (content && input.boolean("regex", false) && !Regex::cached(*content))
        throw ToolError::invalidInput("content is not a valid regular expression");
    if (pattern)
        NameGlob{*pattern}; // refuses a pattern of too many alternatives before any approval
    std::string terms;
    if (pattern)
        terms = "name " + *pattern;
    if (content) {
        if (!terms.empty())
            terms += " and ";
        terms += "text \u201C" + unicode::truncatedToGraphemes(*content, kTermGraphemes) + "\u201D";
    }
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly,
            "Search " + display(path) + " for " + terms};
}

ToolResult FilesystemSearchTool::execute(const ToolInput& input,
                                         const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::read);
    const auto folder = openDirectory(path);
    const auto pattern = input.optionalString("pattern");
    const auto glob = pattern ? std::optional<NameGlob>(*pattern) : std::nullopt;
    const auto content = input.optionalString("content");
    const bool caseSensitive = input.boolean("caseSensitive", false);
    const auto maxResults = static_cast<std::size_t>(input.integer("maxResults", 100));
    const auto maxFileBytes = input.integer("maxFileBytes", 2'000'000);
    const auto maxDepth = static_cast<int>(input.integer("maxDepth", 24));

    std::optional<LineMatcher> matcher;
    if (content)
        matcher.emplace(*content, input.boolean("regex", false), caseSensitive);

    JSONValue::Array matches;
    bool truncated = false;
    std::int64_t filesScanned = 0;
    std::string buffer;
    const auto nameMatches = [&](const std::string& itemPath) {
        return glob->matches(lastComponent(itemPath));
    };
    const auto searchFile = [&](const WalkItem& item) {
        if (!S_ISREG(item.status.st_mode) || item.status.st_size > maxFileBytes)
            return true;
        if (!readRegularFile(item.folder, item.name, maxFileBytes, buffer))
            return true;
        if (std::memchr(buffer.data(), 0, std::min(buffer.size(), kBinaryProbeBytes)))
            return true;
        ++filesScanned;
        if (!unicode::isValidUTF8(buffer))
            buffer = latin1ToUTF8(buffer);
        const auto searched = matcher->prepare(buffer);
        if (!matcher->mayMatch(searched))
            return true;
        bool goOn = true;
        forEachLine(searched, [&](std::int64_t number, std::size_t begin, std::size_t length) {
            if (!matcher->matches(searched.substr(begin, length)))
                return true;
            if (matches.size() >= maxResults) {
                truncated = true;
                goOn = false;
                return false;
            }
            matches.push_back(JSONValue::object({
                {"path", item.path},
                {"line", number},
                {"text", lineText(std::string_view(buffer).substr(begin, length))},
            }));
            return true;
        });
        return goOn;
    };

    TreeWalk walk(paths(), context.stop);
    const auto search = [&](const WalkItem& item) {
        if (glob && !nameMatches(item.path))
            return true;
        if (!matcher) {
            if (matches.size() >= maxResults) {
                truncated = true;
                return false;
            }
            matches.push_back(JSONValue::object(
                {{"path", item.path}, {"type", item.isFolder ? "directory" : "file"}}));
            return true;
        }
        if (item.isFolder)
            return true;
        return searchFile(item);
    };
    walk.walk(folder.get(), path, maxDepth, input.boolean("includeHidden", false), search);
    const auto count = static_cast<std::int64_t>(matches.size());
    JSONValue output = JSONValue::object({
        {"matches", JSONValue(std::move(matches))},
        {"count", count},
        {"truncated", truncated},
        {"filesScanned", filesScanned},
    });
    addSkipped(output, {&walk});
    return successResult(std::move(output),
                         counted(count, "match", "matches") + " under " + display(path),
                         truncated);
}

} // namespace tarq::tools
