#pragma once

#include "platform/Pasteboard.h"

#include "core/PathResolver.h"
#include "core/ToolContracts.h"

#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::desktop {

// What both clipboard tools know about the clipboard.
struct Clipboard {
    Clipboard() = delete;

    // Types with which password managers mark a secret entry.
    static const std::set<std::string>& concealedTypes();
    // KDE's marker, which conceals only with the value "secret".
    static constexpr const char* kdePasswordManagerHint = "x-kde-passwordManagerHint";

    static bool isConcealed(platform::Pasteboard& pasteboard, const std::vector<std::string>& types,
                            std::stop_token stop);
    // The paths of the file references on the entry, in order: text/uri-list,
    // else x-special/gnome-copied-files.
    static std::vector<std::string> filePaths(platform::Pasteboard& pasteboard, std::stop_token stop);
    // The plain text on the entry, if any.
    static std::optional<std::string> text(platform::Pasteboard& pasteboard, std::stop_token stop);
};

// "clipboard.read": text, file paths and types of the clipboard; a concealed
// entry's content is not read. Without a clipboard (a background agent
// without a display) the call is unsupported.
class ClipboardReadTool : public TARQTool {
public:
    explicit ClipboardReadTool(std::shared_ptr<platform::Pasteboard> pasteboard);
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    std::shared_ptr<platform::Pasteboard> m_pasteboard;
    ToolManifest m_manifest;
};

// "clipboard.write": replaces the clipboard with text or with files.
class ClipboardWriteTool : public TARQTool {
public:
    struct Plan {
        std::optional<std::string> text;
        std::vector<std::string> paths;
    };

    explicit ClipboardWriteTool(std::shared_ptr<platform::Pasteboard> pasteboard,
                                const PathResolver& paths = PathResolver::shared());
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
    Plan plan(const ToolInput& input, const ToolExecutionContext& context) const;

private:
    std::shared_ptr<platform::Pasteboard> m_pasteboard;
    const PathResolver& m_paths;
    ToolManifest m_manifest;
};

} // namespace tarq::desktop
