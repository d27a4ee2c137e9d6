#include "desktop/AccessibilityActionTools.h"

#include "desktop/AccessibilityRoles.h"
#include "desktop/DesktopTexts.h"

#include "core/Cancellation.h"
#include "core/Sleep.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace tarq::desktop {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto stepPause = 12ms;
constexpr auto readBackPause = 60ms;
constexpr auto activationWait = 3s;
constexpr auto activationPoll = 50ms;
// How long a chunk typed through keys mapped for it may take to arrive.
constexpr auto mappedKeysArrival = 2s;
constexpr auto arrivalPoll = 5ms;
constexpr std::size_t chunkUnits = 16;
constexpr std::string_view refocus =
    "Bring the application and the element back into focus (accessibility.focus), then call again.";
// For a call that typed nothing: the focus was never there to come back to.
constexpr std::string_view focusFirst =
    "Bring the application to the front and focus the element (accessibility.focus), then call "
    "again.";

std::string valueText(const JSONValue& value) {
    return value.isString() ? *value.asString() : value.serialized(false);
}

// The index of the first action that presses: click, press, activate, toggle
// or jump, by name in any letter case.
std::optional<std::int32_t> pressAction(const std::vector<std::string>& names) {
    static constexpr std::array<std::string_view, 5> pressing{"click", "press", "activate",
                                                              "toggle", "jump"};
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::string lower = unicode::lowercased(names[index]);
        if (std::find(pressing.begin(), pressing.end(), lower) != pressing.end())
            return static_cast<std::int32_t>(index);
    }
    return std::nullopt;
}

bool isCheckable(const platform::AccessibleRole& role) {
    static constexpr std::array<std::string_view, 5> checkableRoles{
        "check box", "toggle button", "radio button", "check menu item", "radio menu item"};
    return role.has(platform::stateCheckable) ||
           std::find(checkableRoles.begin(), checkableRoles.end(), role.name) != checkableRoles.end();
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (const char byte : text) {
        const auto value = static_cast<unsigned char>(byte);
        if ((value & 0xC0) != 0x80)
            units += value >= 0xF0 ? 2 : 1;
    }
    return units;
}

TypedFailure focusChanged(std::string message, JSONValue output = {},
                          std::string_view recovery = refocus) {
    return TypedFailure(ToolStatus::failed, "focus_changed", std::move(message), std::string(recovery),
                        true, std::move(output));
}

std::string summaryName(const AX::App& app) {
    return visible(app.name);
}

// The value argument, present and not null.
const JSONValue& requiredValue(const ToolInput& input) {
    const JSONValue* value = input.arguments.find("value");
    if (!value || value->isNull())
        throw ToolError::invalidInput("value is required");
    return *value;
}

} // namespace

// accessibility.press

AccessibilityPressTool::AccessibilityPressTool(std::shared_ptr<const AccessibilityToolContext> context)
    : AccessibilityTool(accessibilityManifest("accessibility.press"), std::move(context)) {}

ToolRequirements AccessibilityPressTool::requirements(const ToolInput& input,
                                                      const ToolExecutionContext& context) const {
    const std::string path = nonEmptyString(input, "element");
    const auto expectedTitle = input.optionalString("expectedTitle");
    const std::string id = bundleID(input);
    return requirementsFor(id, ApprovalTier::consequential,
                           "Press " + targetInWords(id, path, expectedTitle, context.stop) + " in " +
                               displayName(id));
}

ToolResult AccessibilityPressTool::run(const ToolInput& input,
                                       const ToolExecutionContext& context) const {
    const std::string id = bundleID(input);
    const std::string path = nonEmptyString(input, "element");
    const auto expectedTitle = input.optionalString("expectedTitle");
    const std::stop_token stop = context.stop;

    const AX::App app = ax().app(id, stop);
    const auto [element, info] = ax().resolve(path, app, expectedTitle, stop);
    const JSONValue node = info.json(path, 0);
    const std::string description = visible(elementDescription(info));
    if (info.enabled == false)
        throw TypedFailure(ToolStatus::failed, "element_disabled", description + " is disabled.",
                           std::nullopt, true, node);
    const std::vector<std::string> names = tools().ports.backend.actionNames(element, stop);
    const auto index = pressAction(names);
    if (!index) {
        std::string available;
        for (const auto& name : names)
            available += (available.empty() ? "" : ", ") + name;
        throw ToolError::unsupported(roleInWords(info.role) + " at " + path + " has no press action (available: " +
                                     (available.empty() ? "none" : available) + ").");
    }
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"pressed", false}, {"element", node}}),
                                     "Would press " + description + " in " + summaryName(app));
    const platform::ActionOutcome outcome = tools().ports.backend.doAction(element, *index, stop);
    if (outcome == platform::ActionOutcome::refused)
        throw TypedFailure(ToolStatus::failed, "action_failed",
                           app.name + " refused to press " + description + ".",
                           std::nullopt, true, node);
    ToolResult result = ToolResult::success(
        JSONValue::object(
            {{"pressed", true},
             {"element", node},
             {"delivery", outcome == platform::ActionOutcome::done ? "confirmed" : "sent"}}),
        "Pressed " + description + " in " + summaryName(app));
    result.untrusted = true;
    return result;
}

// accessibility.setValue

AccessibilitySetValueTool::AccessibilitySetValueTool(
    std::shared_ptr<const AccessibilityToolContext> context)
    : AccessibilityTool(accessibilityManifest("accessibility.setValue"), std::move(context)) {}

ToolRequirements AccessibilitySetValueTool::requirements(const ToolInput& input,
                                                         const ToolExecutionContext& context) const {
    const std::string path = nonEmptyString(input, "element");
    const std::string preview = unicode::truncatedToGraphemes(valueText(requiredValue(input)), 60);
    const std::string id = bundleID(input);
    const auto expectedTitle = input.optionalString("expectedTitle");
    return requirementsFor(id, ApprovalTier::consequential,
                           "Set " + targetInWords(id, path, expectedTitle, context.stop) + " to \"" +
                               visible(preview) + "\" in " + displayName(id));
}

ToolResult AccessibilitySetValueTool::run(const ToolInput& input,
                                          const ToolExecutionContext& context) const {
    const std::string id = bundleID(input);
    const std::string path = nonEmptyString(input, "element");
    const auto expectedTitle = input.optionalString("expectedTitle");
    const JSONValue& value = requiredValue(input);
    const std::stop_token stop = context.stop;
    platform::AccessibilityBackend& backend = tools().ports.backend;

    const AX::App app = ax().app(id, stop);
    const auto [element, info] = ax().resolve(path, app, expectedTitle, stop);
    const JSONValue node = info.json(path, 0);
    if (AX::isSecure(info.role, info.subrole))
        throw ToolError::permissionDenied("Refusing to write into a secure text field (" + path +
                                          "). Passwords are entered by the user, never by automation.");

    enum class Write { none, text, number, toggle };
    Write write = Write::none;
    const auto raw = backend.snapshot(element, false, stop);
    const std::uint32_t interfaces = backend.interfaces(element, stop);
    std::optional<std::int32_t> toggleIndex;
    if (raw && (interfaces & platform::interfaceEditableText) && raw->role.has(platform::stateEditable))
        write = Write::text;
    else if (interfaces & platform::interfaceValue)
        write = Write::number;
    else if (raw && isCheckable(raw->role) &&
             (toggleIndex = pressAction(backend.actionNames(element, stop))))
        write = Write::toggle;
    if (write == Write::none)
        throw ToolError::unsupported("The value of " + roleInWords(info.role) + " at " + path +
                                     " cannot be set through Accessibility.");
    if (input.dryRun)
        return ToolResult::simulated(
            JSONValue::object({{"set", false}, {"verified", false}, {"element", node}}),
            "Would set " + roleInWords(info.role) + " in " + summaryName(app));
    if (!value.isString() && !value.isBool() && !value.isInt() && !value.isNumber())
        throw ToolError::invalidInput("value must be a string, a number or a boolean");

    bool accepted = false;
    switch (write) {
    case Write::text:
        accepted = backend.setText(element, valueText(value), stop);
        break;
    case Write::number: {
        std::optional<double> number = value.doubleValue();
        if (value.isString()) {
            char* end = nullptr;
            const double parsed = std::strtod(value.asString()->c_str(), &end);
            if (!value.asString()->empty() && end && *end == '\0')
                number = parsed;
        } else if (value.isBool()) {
            number = *value.boolValue() ? 1.0 : 0.0;
        }
        accepted = number && backend.setNumber(element, *number, stop);
        break;
    }
    case Write::toggle: {
        std::optional<bool> wanted = value.boolValue();
        if (const auto whole = value.intValue(); whole && (*whole == 0 || *whole == 1))
            wanted = *whole == 1;
        if (value.isString() && (*value.asString() == "true" || *value.asString() == "false"))
            wanted = *value.asString() == "true";
        accepted = wanted.has_value();
        if (wanted && *wanted != raw->role.has(platform::stateChecked))
            accepted = backend.doAction(element, *toggleIndex, stop) != platform::ActionOutcome::refused;
        break;
    }
    case Write::none:
        std::unreachable();
    }
    if (!accepted)
        throw TypedFailure(ToolStatus::failed, "action_failed",
                           app.name + " refused to take the new value of " +
                               visible(elementDescription(info)) + ".",
                           std::nullopt, true, node);

    const AX::Element again = ax().resolve(path, app, stop);
    const AX::Info now = ax().info(again, true, stop);
    const bool verified = now.value && valueText(*now.value) == valueText(value);
    ToolResult result = ToolResult::success(
        JSONValue::object({{"set", true}, {"verified", verified}, {"element", now.json(path, 0)}}),
        verified
            ? "Set and verified the value of " + roleInWords(now.role) + " in " + summaryName(app)
            : "Value sent to " + roleInWords(now.role) + " in " + summaryName(app) +
                  "; the element now reports a different value");
    result.untrusted = true;
    return result;
}

// accessibility.focus

AccessibilityFocusTool::AccessibilityFocusTool(std::shared_ptr<const AccessibilityToolContext> context)
    : AccessibilityTool(accessibilityManifest("accessibility.focus"), std::move(context)) {}

ToolRequirements AccessibilityFocusTool::requirements(const ToolInput& input,
                                                      const ToolExecutionContext& context) const {
    const std::string path = nonEmptyString(input, "element");
    const std::string id = bundleID(input);
    const auto expectedTitle = input.optionalString("expectedTitle");
    return requirementsFor(id, ApprovalTier::consequential,
                           "Bring " + displayName(id) + " to the front and focus " +
                               targetInWords(id, path, expectedTitle, context.stop));
}

ToolResult AccessibilityFocusTool::run(const ToolInput& input,
                                       const ToolExecutionContext& context) const {
    const std::string id = bundleID(input);
    const std::string path = nonEmptyString(input, "element");
    const auto expectedTitle = input.optionalString("expectedTitle");
    const bool activate = input.boolean("activate", true);
    const std::stop_token stop = context.stop;
    const AccessibilityPorts& ports = tools().ports;

    // A request can be lost to a window that is still settling (another one
    // mapped or focused just before), so it is made again now and then
    // within the wait.
    const auto waitUntilFront = [&](pid_t pid) {
        const auto deadline = Clock::now() + activationWait;
        for (int poll = 1; ax().frontmostPID(stop) != pid && Clock::now() < deadline; ++poll) {
            if (!sleepFor(activationPoll, stop))
                throw CancellationError();
            if (poll % 10 == 0 && ports.activateWindow)
                ports.activateWindow(pid, std::nullopt);
        }
    };
    if (activate) {
        const AX::App app = ax().app(id, stop);
        if (ax().frontmostPID(stop) != app.pid) {
            if (ports.activateWindow)
                ports.activateWindow(app.pid, std::nullopt);
            waitUntilFront(app.pid);
        }
    }

    const AX::App app = ax().app(id, stop);
    if (ax().frontmostPID(stop) != app.pid)
        throw focusChanged(app.name + " is not the frontmost application; focus was not changed.");
    const auto [element, info] = ax().resolve(path, app, expectedTitle, stop);
    const bool isWindow = info.role == "AXWindow";
    if (isWindow) {
        if (ports.activateWindow)
            ports.activateWindow(app.pid, info.title);
    } else if (!ports.backend.grabFocus(element, stop)) {
        throw ToolError::unsupported(app.name + " refused to move its keyboard focus to " +
                                     visible(elementDescription(info)) + ".");
    }
    const AX::Element again = ax().resolve(path, app, stop);
    AX::Info now = ax().info(again, true, stop);
    bool focused = now.focused == true;
    if (isWindow) {
        // The window manager makes a window active some time after it is asked.
        const auto isActive = [&] {
            const auto raw = ports.backend.snapshot(element, false, stop);
            return raw && raw->role.has(platform::stateActive);
        };
        const auto deadline = Clock::now() + activationWait;
        while (!(focused = isActive()) && Clock::now() < deadline) {
            if (!sleepFor(activationPoll, stop))
                throw CancellationError();
        }
        now = ax().info(again, true, stop);
    }
    if (ax().frontmostPID(stop) != app.pid)
        throw focusChanged("Another application came to the front while focusing " + app.name + ".");
    ToolResult result = ToolResult::success(
        JSONValue::object(
            {{"focused", focused}, {"frontmost", true}, {"element", now.json(path, 0)}}),
        focused ? "Focused " + roleInWords(now.role) + " in " + summaryName(app)
                : summaryName(app) + " is in front but " + roleInWords(now.role) +
                      " did not take focus");
    result.untrusted = true;
    return result;
}

// accessibility.typeText

std::vector<AccessibilityTypeTextTool::Step> AccessibilityTypeTextTool::steps(std::string_view text) {
    std::string normalised;
    normalised.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n')
            continue;
        normalised += text[index];
    }
    std::vector<Step> result;
    std::string chunk;
    std::size_t chunkLength = 0;
    const auto close = [&] {
        if (!chunk.empty())
            result.push_back(Step::text(std::move(chunk)));
        chunk.clear();
        chunkLength = 0;
    };
    const std::vector<std::size_t> bounds = unicode::graphemeBoundaries(normalised);
    for (std::size_t index = 0; index + 1 < bounds.size(); ++index) {
        const std::string_view character =
            std::string_view(normalised).substr(bounds[index], bounds[index + 1] - bounds[index]);
        if (character == "\n" || character == "\r") {
            close();
            result.push_back(Step::key(returnKey));
            continue;
        }
        if (character == "\t") {
            close();
            result.push_back(Step::key(tabKey));
            continue;
        }
        const std::size_t length = utf16Length(character);
        if (!chunk.empty() && chunkLength + length > chunkUnits)
            close();
        chunk.append(character);
        chunkLength += length;
    }
    close();
    return result;
}

AccessibilityTypeTextTool::AccessibilityTypeTextTool(
    std::shared_ptr<const AccessibilityToolContext> context)
    : AccessibilityTool(accessibilityManifest("accessibility.typeText"), std::move(context)) {}

namespace {

std::string typedText(const ToolInput& input) {
    const auto text = input.optionalString("text");
    if (!text || utf16Length(*text) < 1 || utf16Length(*text) > 20000)
        throw ToolError::invalidInput("text must contain 1 to 20000 characters");
    return *text;
}

} // namespace

ToolRequirements AccessibilityTypeTextTool::requirements(const ToolInput& input,
                                                         const ToolExecutionContext& context) const {
    const std::string text = typedText(input);
    const std::string path = nonEmptyString(input, "element");
    const std::string id = bundleID(input);
    const auto expectedTitle = input.optionalString("expectedTitle");
    return requirementsFor(id, ApprovalTier::consequential,
                           "Type " + std::to_string(unicode::graphemeCount(text)) +
                               " characters into " +
                               targetInWords(id, path, expectedTitle, context.stop) + " in " +
                               displayName(id));
}

namespace {

// Before the first character the application may never have been in front,
// so the words say where things stand rather than what changed.
// Calling again with the same text would type its beginning twice, so the way
// back names what went in.
std::string refocusAfter(std::int64_t typed) {
    return "Bring the application and the element back into focus (accessibility.focus), then call "
           "again with only the rest of the text: its first " +
           std::to_string(typed) + " characters were typed.";
}

TypedFailure notFrontmost(const AX::App& app, std::int64_t typed) {
    const JSONValue output = JSONValue::object({{"typedCharacters", typed}});
    if (typed == 0)
        return focusChanged(app.name + " is not in front, so nothing was typed.", output, focusFirst);
    return focusChanged(app.name + " is no longer the frontmost application; typing stopped after " +
                            std::to_string(typed) + " characters.",
                        output, refocusAfter(typed));
}

TypedFailure focusNotOn(const AX::App& app, const std::string& path, std::int64_t typed) {
    const JSONValue output = JSONValue::object({{"typedCharacters", typed}});
    if (typed == 0)
        return focusChanged("The keyboard focus in " + app.name + " is not on " + path +
                                ", so nothing was typed.",
                            output, focusFirst);
    return focusChanged("The keyboard focus in " + app.name + " is not on " + path +
                            "; typing stopped after " + std::to_string(typed) + " characters.",
                        output, refocusAfter(typed));
}

void refuseSecureField(const AX::Info& info, const std::string& path) {
    if (AX::isSecure(info.role, info.subrole))
        throw ToolError::permissionDenied("Refusing to type into a secure text field (" + path +
                                          "). Passwords are entered by the user, never by automation.");
}

void refuseSecureInput(bool active) {
    if (active)
        throw ToolError::permissionDenied(
            "Secure keyboard input is active (a password field has focus somewhere); typing is refused.");
}

} // namespace

std::pair<AX::Element, AX::Info> AccessibilityTypeTextTool::verify(
    const AX::App& app, const std::string& path, const std::optional<std::string>& expectedTitle,
    std::stop_token stop) const {
    const AccessibilityPorts& ports = tools().ports;
    if (ax().frontmostPID(stop) != app.pid)
        throw notFrontmost(app, 0);
    auto [element, info] = ax().resolve(path, app, expectedTitle, stop);
    refuseSecureField(info, path);
    refuseSecureInput(ports.secureInput.isActive(stop));
    // The focused object is the element just described, so its role, read a
    // moment ago, says whether it is a password field (refused above).
    if (ports.backend.focusedObject(app.element, element, stop) != element)
        throw focusNotOn(app, path, 0);
    return {std::move(element), std::move(info)};
}

platform::AccessibleValue AccessibilityTypeTextTool::recheck(
    const AX::App& app, const AX::Element& element, const std::string& path,
    const std::optional<std::string>& expectedTitle, std::int64_t typed,
    platform::KeyboardPoster& keyboard, bool withValue, std::stop_token stop) const {
    // The display's answers do not wait on the application, so they are asked
    // on another thread while the application answers: the keyboard grab (the
    // whole desktop was looked at before the first key; since then a password
    // field can only take the keys by coming to the front or taking the
    // application's focus, which the other checks catch, so a grab is all that
    // is left to ask about) and the process owning the focused window (X11
    // gives keys to the focused window, not to a process).
    struct DisplayAnswers {
        bool grabbed = false;
        std::optional<pid_t> windowOwner;
    };
    std::future<DisplayAnswers> display = std::async(std::launch::async, [&] {
        DisplayAnswers answers;
        answers.grabbed = tools().ports.secureInput.isKeyboardGrabbed();
        answers.windowOwner = keyboard.focusedWindowOwner();
        return answers;
    });
    // One request to the application: the path was resolved before the first
    // key, and the element it named must still hold the application's focus.
    // (A future of std::async waits for its thread also when this throws.)
    AX::TypingFocus focus = ax().typingFocus(app, element, withValue, stop);
    const DisplayAnswers answers = display.get();
    if (focus.frontmostPID != app.pid)
        throw notFrontmost(app, typed);
    if (!focus.element)
        throw focusNotOn(app, path, typed);
    refuseSecureField(*focus.element, path);
    AX::requireTitle(path, *focus.element, expectedTitle);
    refuseSecureInput(answers.grabbed);
    if (focus.focused != element || answers.windowOwner != app.pid)
        throw focusNotOn(app, path, typed);
    return std::move(focus.value);
}

ToolResult AccessibilityTypeTextTool::run(const ToolInput& input,
                                          const ToolExecutionContext& context) const {
    const std::string id = bundleID(input);
    const std::string path = nonEmptyString(input, "element");
    const std::string text = typedText(input);
    const auto expectedTitle = input.optionalString("expectedTitle");
    const std::stop_token stop = context.stop;
    const AccessibilityPorts& ports = tools().ports;
    const std::vector<Step> plan = steps(text);

    // A Wayland session takes no posted keys whatever is in front, so it is
    // said first, rather than a window that seems not to be in front.
    if (!input.dryRun && ports.isWaylandSession && ports.isWaylandSession())
        throw ToolError::unsupported(DesktopTexts::needsX11Session("Typing into another application"));
    const AX::App app = ax().app(id, stop);
    std::int64_t typed = 0;
    const auto [target, first] = verify(app, path, expectedTitle, stop);
    if (input.dryRun)
        return ToolResult::simulated(
            JSONValue::object({{"typedCharacters", 0}, {"element", first.json(path, 0)}}),
            "Would type " + std::to_string(unicode::graphemeCount(text)) + " characters into " +
                roleInWords(first.role) + " of " + summaryName(app));
    std::unique_ptr<platform::KeyboardPoster> keyboard = ports.keyboard ? ports.keyboard() : nullptr;
    if (!keyboard)
        throw ToolError::tccBlocked(DesktopPermission::accessibility,
                                    "Linux does not allow this app to post keyboard events (the X11 "
                                    "display offers no XTEST extension).");
    try {
        for (const Step& step : plan) {
            if (stop.stop_requested())
                throw ToolError::canceled();
            const auto* chunk = std::get_if<std::string>(&step.value);
            // Keys mapped for a chunk must be read before the map is put
            // back: wait until the element's value changes.
            const bool awaitsArrival = chunk && !unicode::isASCII(*chunk);
            const platform::AccessibleValue before = recheck(
                app, target, path, expectedTitle, typed, *keyboard, awaitsArrival, stop);
            if (chunk) {
                keyboard->typeText(*chunk, [&](bool keymapChanged) {
                    const auto deadline = Clock::now() + mappedKeysArrival;
                    while (keymapChanged && awaitsArrival && Clock::now() < deadline &&
                           !stop.stop_requested()) {
                        const auto now = ports.backend.snapshot(target, true, stop);
                        if (!now || now->value != before)
                            break;
                        std::this_thread::sleep_for(arrivalPoll);
                    }
                    std::this_thread::sleep_for(stepPause);
                });
                typed += static_cast<std::int64_t>(unicode::graphemeCount(*chunk));
                continue;
            }
            keyboard->pressKey(std::get<std::uint16_t>(step.value) == returnKey
                                   ? platform::KeyboardPoster::Key::returnKey
                                   : platform::KeyboardPoster::Key::tab);
            typed += 1;
            std::this_thread::sleep_for(stepPause);
        }
    } catch (const platform::X11Error& error) {
        throw ToolError::internalError(std::string("Could not create a keyboard event: ") + error.what());
    }
    std::this_thread::sleep_for(readBackPause);
    const AX::Element again = ax().resolve(path, app, stop);
    const AX::Info now = ax().info(again, true, stop);
    ToolResult result = ToolResult::success(
        JSONValue::object({{"typedCharacters", typed}, {"element", now.json(path, 0)}}),
        "Typed " + std::to_string(typed) + " characters into " + roleInWords(now.role) + " of " +
            summaryName(app));
    result.untrusted = true;
    return result;
}

} // namespace tarq::desktop
