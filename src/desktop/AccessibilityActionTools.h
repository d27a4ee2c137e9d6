#pragma once

#include "desktop/AccessibilityToolSupport.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::desktop {

// The four tools that operate one element of another application. Each
// resolves the element's path again right before acting, refuses a changed
// title, and never writes into a password field. A request once sent to the
// application is not withdrawn by a stop; typing stops between chunks.

// "accessibility.press": the element's first action named click, press,
// activate, toggle or jump.
class AccessibilityPressTool final : public AccessibilityTool {
public:
    explicit AccessibilityPressTool(std::shared_ptr<const AccessibilityToolContext> context);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;

protected:
    ToolResult run(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "accessibility.setValue": editable text, a Value, or a checkable toggled
// when its state differs; then read back.
class AccessibilitySetValueTool final : public AccessibilityTool {
public:
    explicit AccessibilitySetValueTool(std::shared_ptr<const AccessibilityToolContext> context);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;

protected:
    ToolResult run(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "accessibility.focus": activates the application's window, then gives the
// element keyboard focus (a window is raised and made active instead).
class AccessibilityFocusTool final : public AccessibilityTool {
public:
    explicit AccessibilityFocusTool(std::shared_ptr<const AccessibilityToolContext> context);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;

protected:
    ToolResult run(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "accessibility.typeText": keyboard events through the keyboard port while
// the element has focus. Before the first key: the application in front, the
// path resolving with its title, no password field, no secure input, the
// application's focused object being the element. Before every step: the
// application in front, the element found at first being its focused object
// with its title and no password field, no keyboard grab, and the window
// holding the X11 input focus belonging to the application's process.
class AccessibilityTypeTextTool final : public AccessibilityTool {
public:
    static constexpr std::uint16_t returnKey = 36;
    static constexpr std::uint16_t tabKey = 48;

    // A chunk of at most 16 UTF-16 code units (one longer character alone),
    // or a key by its virtual key code (Return 36, Tab 48).
    struct Step {
        std::variant<std::string, std::uint16_t> value;
        static Step text(std::string chunk) { return {std::move(chunk)}; }
        static Step key(std::uint16_t code) { return {code}; }
        bool operator==(const Step&) const = default;
    };

    // Line breaks (CR LF, CR, LF) press Return, tabs press Tab, the rest is cut
    // into chunks by characters. Pure.
    static std::vector<Step> steps(std::string_view text);

    explicit AccessibilityTypeTextTool(std::shared_ptr<const AccessibilityToolContext> context);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;

protected:
    ToolResult run(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    // The check before the first key: the element the path names, with its
    // description, once every check passed.
    std::pair<AX::Element, AX::Info> verify(const AX::App& app, const std::string& path,
                                            const std::optional<std::string>& expectedTitle,
                                            std::stop_token stop) const;
    // The check before every step, in one request to the application: the
    // element found before the first key still holds the focus of the
    // application in front, keeps its title and is no password field; no
    // other client holds the keyboard; the X11 input focus is in the
    // application's process. The element's value when `withValue`.
    platform::AccessibleValue recheck(const AX::App& app, const AX::Element& element,
                                      const std::string& path,
                                      const std::optional<std::string>& expectedTitle,
                                      std::int64_t typed, platform::KeyboardPoster& keyboard,
                                      bool withValue, std::stop_token stop) const;
};

} // namespace tarq::desktop
