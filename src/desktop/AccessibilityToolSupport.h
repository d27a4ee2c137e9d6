#pragma once

#include "desktop/AX.h"
#include "desktop/AppResolver.h"
#include "platform/AccessibilityBackend.h"
#include "platform/SecureInputProbe.h"
#include "platform/XTestKeyboard.h"

#include "core/ToolContracts.h"
#include "core/ToolManifest.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::desktop {

// What the accessibility tools reach the desktop through. The references
// outlive every tool made over them; empty functions mean "not available".
struct AccessibilityPorts {
    platform::AccessibilityBackend& backend;
    const AppResolver& resolver;
    platform::SecureInputProbe& secureInput;
    // The process of the X11 active window, for the frontmost application when
    // no accessible frame is active.
    std::function<std::optional<pid_t>()> activeWindowPID;
    // Raises and activates a top-level window of the process, the one titled
    // `title` when given and present; false when there is none.
    std::function<bool(pid_t pid, const std::optional<std::string>& title)> activateWindow;
    // A keyboard to type with, or nothing when keyboard events cannot be
    // posted (no X11 session with XTEST).
    std::function<std::unique_ptr<platform::KeyboardPoster>()> keyboard;
    std::function<bool()> isWaylandSession;

    // The X11 session's ports (XTest, the window manager) over these parts.
    static AccessibilityPorts system(platform::AccessibilityBackend& backend,
                                     const AppResolver& resolver,
                                     platform::SecureInputProbe& secureInput);
};

// The ports and the element model over them, shared by the eight tools.
struct AccessibilityToolContext {
    explicit AccessibilityToolContext(AccessibilityPorts ports);
    AccessibilityPorts ports;
    AX ax;
};

// The base of the eight tools: the manifest from the table, and execution
// that returns a TypedFailure as its result.
class AccessibilityTool : public TARQTool {
public:
    AccessibilityTool(ToolManifest manifest, std::shared_ptr<const AccessibilityToolContext> context);
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const final;

protected:
    virtual ToolResult run(const ToolInput& input, const ToolExecutionContext& context) const = 0;
    const AccessibilityToolContext& tools() const { return *m_context; }
    const AX& ax() const { return m_context->ax; }
    // The canonical bundle identifier of the input's "bundleID".
    std::string bundleID(const ToolInput& input) const;
    // The accessibility capability of the application, tier and summary.
    ToolRequirements requirementsFor(const std::string& bundleID, ApprovalTier tier,
                                     std::string summary) const;
    std::string displayName(const std::string& bundleID) const;
    // The element an action targets, in words for its approval: its role in
    // words and the title the call expects, else the element's own name read
    // from the application now (the path's last component when it cannot be
    // read): `the text field "Name"`, `the button (AXButton[2])`. Never throws.
    std::string targetInWords(const std::string& bundleID, const std::string& path,
                              const std::optional<std::string>& expectedTitle,
                              std::stop_token stop) const;
    // For a read, the application is looked up before anyone is asked: a read
    // of one that does not run fails at once (TypedFailure "app_not_running").
    void requireRunning(const std::string& bundleID) const;

private:
    ToolManifest m_manifest;
    std::shared_ptr<const AccessibilityToolContext> m_context;
};

// The manifest of an accessibility tool by identifier, from the one table.
ToolManifest accessibilityManifest(std::string_view identifier);

// Text from a caller or another application made safe to show in a summary:
// C0 and C1 controls and bidirectional controls become "\u" and four hex
// digits, so an approval card shows what will happen.
std::string visible(std::string_view text);
// The last non-empty component of an element path; empty for none.
std::string lastComponent(std::string_view path);
// The role in words, a space, and the title (else the label, else nothing) in quotes.
std::string elementDescription(const AX::Info& info);

} // namespace tarq::desktop
