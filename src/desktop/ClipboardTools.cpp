#include "desktop/ClipboardTools.h"

#include "desktop/AutomationTool.h"

#include "core/NumberText.h"
#include "core/Redactor.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <filesystem>

namespace tarq::desktop {

namespace {

constexpr std::size_t maxTypes = 40;
constexpr std::size_t maxFiles = 500;

platform::Pasteboard& available(const std::shared_ptr<platform::Pasteboard>& pasteboard) {
    if (!pasteboard)
        throw ToolError::unsupported(platform::kNoClipboardText);
    return *pasteboard;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

} // namespace

const std::set<std::string>& Clipboard::concealedTypes() {
    static const std::set<std::string> types{"org.nspasteboard.ConcealedType",
                                             "com.agilebits.onepassword",
                                             "org.nspasteboard.TransientType"};
    return types;
}

bool Clipboard::isConcealed(platform::Pasteboard& pasteboard, const std::vector<std::string>& types,
                            std::stop_token stop) {
    for (const auto& type : types) {
        if (concealedTypes().contains(type))
            return true;
        if (type == kdePasswordManagerHint && pasteboard.data(type, stop) == "secret")
            return true;
    }
    return false;
}

std::vector<std::string> Clipboard::filePaths(platform::Pasteboard& pasteboard, std::stop_token stop) {
    std::vector<std::string> paths;
    if (const auto list = pasteboard.data("text/uri-list", stop)) {
        for (const auto& line : lines(*list)) {
            if (line.empty() || line.front() == '#')
                continue;
            if (const auto path = platform::pathFromFileURI(line))
                paths.push_back(*path);
        }
        return paths;
    }
    if (const auto copied = pasteboard.data("x-special/gnome-copied-files", stop)) {
        const auto all = lines(*copied);
        for (std::size_t i = 1; i < all.size(); ++i)
            if (const auto path = platform::pathFromFileURI(all[i]))
                paths.push_back(*path);
    }
    return paths;
}

std::optional<std::string> Clipboard::text(platform::Pasteboard& pasteboard, std::stop_token stop) {
    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"})
        if (auto text = pasteboard.data(type, stop))
            return text;
    return std::nullopt;
}

ClipboardReadTool::ClipboardReadTool(std::shared_ptr<platform::Pasteboard> pasteboard)
    : m_pasteboard(std::move(pasteboard)) {
    m_manifest =
        AutomationManifest{
            .identifier = "clipboard.read",
            .name = "Read the clipboard",
            .summary = "Reads the text and the file paths currently on the clipboard. Other kinds "
                       "of content are only named, and entries marked as concealed by a password "
                       "manager are withheld.",
            .family = "system",
            .input = {{"maxBytes",
                       JSONSchema::integer("Maximum text size returned (default 100000).", 1, 1'000'000)}},
            .output = {{"text", JSONSchema::any()},
                       {"fileURLs", JSONSchema::array(JSONSchema::string())},
                       {"types", JSONSchema::array(JSONSchema::string())},
                       {"changeCount", JSONSchema::integer()},
                       {"concealed", JSONSchema::boolean()}},
            .outputRequired = {"fileURLs", "types", "changeCount", "concealed"},
            .timeoutSeconds = 10,
            .idempotent = true,
            .outputIsUntrusted = true,
        }
            .build();
}

ToolRequirements ClipboardReadTool::requirements(const ToolInput&, const ToolExecutionContext&) const {
    return {{Capability::ClipboardRead{}}, ApprovalTier::reversibleWrite,
            "Read the text and file paths on the clipboard"};
}

ToolResult ClipboardReadTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    platform::Pasteboard& pasteboard = available(m_pasteboard);
    const auto maxBytes = static_cast<std::size_t>(std::max<std::int64_t>(1, input.integer("maxBytes", 100'000)));
    const auto types = pasteboard.types(context.stop);
    const bool concealed = Clipboard::isConcealed(pasteboard, types, context.stop);
    JSONValue::Array typeList;
    for (std::size_t i = 0; i < types.size() && i < maxTypes; ++i)
        typeList.emplace_back(types[i]);
    JSONValue output = JSONValue::object({{"types", JSONValue(std::move(typeList))},
                                          {"changeCount", pasteboard.changeCount(context.stop)},
                                          {"concealed", concealed},
                                          {"fileURLs", JSONValue::array()},
                                          {"text", nullptr}});
    bool cut = false;
    ToolResult result;
    if (concealed) {
        output.set("note", "The clipboard entry is marked as concealed (password manager); its "
                           "content is not read.");
        result.summary = "Clipboard content is concealed and was not read";
    } else {
        JSONValue::Array files;
        for (const auto& path : Clipboard::filePaths(pasteboard, context.stop)) {
            if (files.size() >= maxFiles)
                break;
            files.emplace_back(path);
        }
        output.set("fileURLs", JSONValue(std::move(files)));
        if (const auto text = Clipboard::text(pasteboard, context.stop)) {
            const TruncatedText bounded = truncated(*text, maxBytes);
            cut = bounded.truncated;
            output.set("text", bounded.text);
            result.summary = "Read text from the clipboard";
        } else {
            result.summary = "The clipboard holds no text";
        }
    }
    result.status = ToolStatus::succeeded;
    result.output = std::move(output);
    result.truncated = cut;
    result.untrusted = true;
    return result;
}

ClipboardWriteTool::ClipboardWriteTool(std::shared_ptr<platform::Pasteboard> pasteboard,
                                       const PathResolver& paths)
    : m_pasteboard(std::move(pasteboard)), m_paths(paths) {
    m_manifest =
        AutomationManifest{
            .identifier = "clipboard.write",
            .name = "Write the clipboard",
            .summary = "Replaces the clipboard with text, or with a list of files (as if copied in "
                       "the file manager).",
            .family = "system",
            .input = {{"content", JSONSchema::string("Text to place on the clipboard.")},
                      {"paths", JSONSchema::array(JSONSchema::string(),
                                                  "Files to place on the clipboard instead of text.")}},
            .output = {{"written", JSONSchema::boolean()},
                       {"kind", JSONSchema::string()},
                       {"changeCount", JSONSchema::integer()}},
            .outputRequired = {"written", "kind", "changeCount"},
            .sideEffect = SideEffect::write,
            .tier = ApprovalTier::reversibleWrite,
            .timeoutSeconds = 10,
            .supportsDryRun = true,
            .idempotent = true,
        }
            .build();
}

ClipboardWriteTool::Plan ClipboardWriteTool::plan(const ToolInput& input,
                                                  const ToolExecutionContext& context) const {
    Plan plan;
    for (const auto& path : input.strings("paths"))
        plan.paths.push_back(m_paths.canonical(path, context.workingDirectory));
    plan.text = input.optionalString("content");
    if (plan.text.has_value() == !plan.paths.empty())
        throw ToolError::invalidInput("Give either content or paths");
    if (plan.text && plan.text->size() > 10'000'000)
        throw ToolError::invalidInput("content is larger than 10 MB");
    return plan;
}

ToolRequirements ClipboardWriteTool::requirements(const ToolInput& input,
                                                  const ToolExecutionContext& context) const {
    const Plan plan = this->plan(input, context);
    ToolRequirements requirements{{Capability::ClipboardWrite{}}, ApprovalTier::reversibleWrite, {}};
    for (const auto& path : plan.paths)
        requirements.capabilities.push_back(Capability::FileRead{path});
    requirements.summary =
        plan.text ? "Replace the clipboard with " +
                        std::to_string(unicode::graphemeCount(*plan.text)) + " characters of text"
                  : "Replace the clipboard with " +
                        counted(static_cast<std::int64_t>(plan.paths.size()), "file", "files");
    return requirements;
}

ToolResult ClipboardWriteTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const Plan plan = this->plan(input, context);
    platform::Pasteboard& pasteboard = available(m_pasteboard);
    const std::string kind = plan.text ? "text" : "files";
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"written", false},
                                                        {"kind", kind},
                                                        {"changeCount", pasteboard.changeCount(context.stop)}}),
                                     "Would replace the clipboard with " + kind);
    for (const auto& path : plan.paths) {
        std::error_code error;
        if (!std::filesystem::exists(path, error))
            throw ToolError::notFound("No file at " + path);
    }
    const bool written = plan.text ? pasteboard.writeText(*plan.text, context.stop)
                                   : pasteboard.writeFiles(plan.paths, context.stop);
    if (!written)
        throw ToolError::io("The clipboard refused the new content");
    ToolResult result;
    result.status = ToolStatus::succeeded;
    result.output = JSONValue::object(
        {{"written", true}, {"kind", kind}, {"changeCount", pasteboard.changeCount(context.stop)}});
    result.summary = "Replaced the clipboard with " + kind;
    return result;
}

} // namespace tarq::desktop
