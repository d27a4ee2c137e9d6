#pragma once

#include "desktop/AppResolver.h"
#include "desktop/AutomationSupport.h"
#include "platform/AccessibilityBackend.h"

#include "core/JSONSchema.h"
#include "core/JSONValue.h"
#include "core/ToolInput.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

namespace tarq::desktop {

// The element model over other applications' accessible interfaces: how one
// element is described, the depth-first walk within limits, the element path
// ("AXApplication/AXWindow[0]/AXButton[2]": each level a role and the index
// among earlier siblings of that role) and its resolution back to an element,
// the search filter and the masking of password fields.
//
// An element is the bus object (bus name, object path). Its role is the role
// table's (AccessibilityRoles.h); title is the object's name, label its
// description, identifier its accessible id, frame its extents, value its text,
// number or checked state.
//
// Calls block while the other application answers. Callable from any thread;
// the backend and the resolver must outlive this. A stop ends a walk early.
class AX {
public:
    using Element = platform::AccessibleRef;

    struct Info {
        std::string role = "AXUnknown";
        std::optional<std::string> subrole;
        std::optional<std::string> title;
        std::optional<std::string> label;
        std::optional<std::string> identifier;
        std::optional<bool> enabled;
        std::optional<bool> focused;
        std::optional<Rect> frame;
        std::int64_t childCount = 0;
        std::optional<JSONValue> value;

        // The element's description for tools: "path", "depth", "role",
        // "childCount" always; the rest when known (and titles when not empty);
        // "secure": true for a password field.
        JSONValue json(const std::string& path, std::int64_t depth) const;
        bool operator==(const Info&) const = default;
    };

    struct WalkResult {
        std::int64_t visited = 0;
        bool truncated = false;    // the element limit stopped the walk
        bool depthLimited = false; // an element at the depth limit had children
        bool operator==(const WalkResult&) const = default;
    };

    // Search criteria; an unset criterion (or an empty text) holds for all.
    struct Filter {
        std::optional<std::string> role;
        std::optional<std::string> title;
        std::optional<std::string> identifier;
        std::optional<std::string> value;

        // From the input's optional strings "role", "title", "identifier", "value".
        static Filter fromInput(const ToolInput& input);
        bool matches(const Info& info) const;
        // The set criteria in words, joined by ", "; empty with none.
        std::string description() const;
        static const std::map<std::string, JSONSchema>& schema();
        bool operator==(const Filter&) const = default;
    };

    struct App {
        Element element;
        pid_t pid = 0;
        std::string name;
    };

    // Called for each visited element with its path, depth and description;
    // returning false ends the walk.
    using Visitor = std::function<bool(const Element& element, const std::string& path,
                                       std::int64_t depth, const Info& info)>;

    // `activeWindowPID` gives the process of the X11 active window, for
    // frontmostPID when no application frame is active; may be empty.
    AX(platform::AccessibilityBackend& backend, const AppResolver& resolver,
       std::function<std::optional<pid_t>()> activeWindowPID = {});

    static constexpr std::int64_t maxValueLength = 500;
    static bool isSecure(const std::string& role, const std::optional<std::string>& subrole);

    // The element's description; a gone element reads as role "AXUnknown".
    Info info(const Element& element, bool includeValue, std::stop_token stop = {}) const;

    // Depth-first, pre-order walk from `start`, named `path`, at depth 0. A menu
    // bar that is a direct child of the start is skipped with its subtree unless
    // `includeMenuBar`; it keeps its index either way.
    WalkResult walk(const Element& start, const std::string& path, std::int64_t maxDepth,
                    std::int64_t maxNodes, bool includeMenuBar, bool includeValues,
                    const Visitor& visit, std::stop_token stop = {}) const;

    // The element a path names. Throws ToolError::invalidInput for a path not
    // starting with "AXApplication" or a malformed component, and TypedFailure
    // "element_not_found" when a level no longer exists.
    Element resolve(const std::string& path, const App& app, std::stop_token stop = {}) const;
    // As resolve, with the element's description (value included unless
    // `includeValue` is false); when `expectedTitle` is given and not empty,
    // the title or else the label must equal it, or TypedFailure
    // "element_changed" is thrown.
    std::pair<Element, Info> resolve(const std::string& path, const App& app,
                                     const std::optional<std::string>& expectedTitle,
                                     std::stop_token stop = {}, bool includeValue = true) const;

    // The first running instance's application element. Throws
    // ToolError::tccBlocked when accessibility is off, TypedFailure
    // "app_not_running" when no instance has one.
    App app(const std::string& bundleID, std::stop_token stop = {}) const;
    // The "app_not_running" failure app() throws, naming the application once
    // when it has no name of its own.
    TypedFailure notRunning(const std::string& bundleID) const;

    // The process of the application whose frame is active, else the X11
    // active window's; nothing when neither is known.
    std::optional<pid_t> frontmostPID(std::stop_token stop = {}) const;

    // What typing checks between chunks, read in one request.
    struct TypingFocus {
        std::optional<pid_t> frontmostPID; // as frontmostPID()
        std::optional<Element> focused;    // the application's focused object
        // The element's role, subrole, title, label and states, without its
        // value; nothing when it is gone.
        std::optional<Info> element;
        // The element's whole value, not cut, when asked for.
        platform::AccessibleValue value;
    };
    TypingFocus typingFocus(const App& app, const Element& element, bool withValue,
                            std::stop_token stop = {}) const;

    // Throws TypedFailure "element_changed" when `expectedTitle` is given, not
    // empty, and neither the title nor the label equals it.
    static void requireTitle(const std::string& path, const Info& info,
                             const std::optional<std::string>& expectedTitle);

private:
    Info describe(const platform::AccessibleSnapshot& snapshot) const;

    platform::AccessibilityBackend& m_backend;
    const AppResolver& m_resolver;
    std::function<std::optional<pid_t>()> m_activeWindowPID;
};

// The value as the element model hands it out: text cut to `maxLength`
// characters with "…" added, whole numbers below 9e15 as integers.
std::optional<JSONValue> axValue(const platform::AccessibleValue& value, std::int64_t maxLength);

} // namespace tarq::desktop
