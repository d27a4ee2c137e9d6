#include "desktop/AX.h"

#include "desktop/AccessibilityRoles.h"
#include "desktop/DesktopTexts.h"

#include "core/ToolError.h"
#include "core/Unicode.h"

#include <charconv>
#include <cmath>

namespace tarq::desktop {

namespace {

constexpr std::string_view secureRole = "AXSecureTextField";
constexpr std::string_view secureText = "«secure»";
constexpr std::string_view findAgain = "Call accessibility.find again to get a current path.";

const platform::AccessibleRole applicationRole{"application"};

struct Component {
    std::string role;
    std::int64_t index = 0;
};

// "Role[index]": a role of ASCII letters, digits and "_", a decimal index that
// fits 64 bits.
std::optional<Component> parseComponent(std::string_view piece) {
    const auto open = piece.find('[');
    if (open == 0 || open == std::string_view::npos || !piece.ends_with(']'))
        return std::nullopt;
    const std::string_view role = piece.substr(0, open);
    const std::string_view digits = piece.substr(open + 1, piece.size() - open - 2);
    const auto isRoleCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    if (!std::all_of(role.begin(), role.end(), isRoleCharacter) || digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    Component component{std::string(role)};
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), component.index);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return component;
}

std::string valueText(const JSONValue& value) {
    return value.isString() ? *value.asString() : value.serialized(false);
}

bool contains(const std::optional<std::string>& text, const std::string& lowerNeedle) {
    return text && unicode::lowercased(*text).find(lowerNeedle) != std::string::npos;
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    return text && !text->empty() ? text : std::nullopt;
}

} // namespace

std::optional<JSONValue> axValue(const platform::AccessibleValue& value, std::int64_t maxLength) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 0));
        if (unicode::graphemeCount(*text) > limit)
            return JSONValue(unicode::truncatedToGraphemes(*text, limit) + "…");
        return JSONValue(*text);
    }
    if (const auto* flag = std::get_if<bool>(&value))
        return JSONValue(*flag);
    if (const auto* number = std::get_if<double>(&value)) {
        if (std::isfinite(*number) && *number == std::round(*number) && std::fabs(*number) < 9e15)
            return JSONValue(static_cast<std::int64_t>(*number));
        return JSONValue(*number);
    }
    return std::nullopt;
}

JSONValue AX::Info::json(const std::string& path, std::int64_t depth) const {
    JSONValue::Object object{
        {"path", path}, {"depth", depth}, {"role", role}, {"childCount", childCount}};
    if (subrole)
        object["subrole"] = *subrole;
    if (title && !title->empty())
        object["title"] = *title;
    if (label && !label->empty())
        object["description"] = *label;
    if (identifier && !identifier->empty())
        object["identifier"] = *identifier;
    if (enabled)
        object["enabled"] = *enabled;
    if (focused)
        object["focused"] = *focused;
    if (frame)
        object["frame"] = rectJSON(*frame);
    if (value)
        object["value"] = *value;
    if (isSecure(role, subrole))
        object["secure"] = true;
    return JSONValue(std::move(object));
}

AX::Filter AX::Filter::fromInput(const ToolInput& input) {
    const auto read = [&](std::string_view key) { return nonEmpty(input.optionalString(key)); };
    return {read("role"), read("title"), read("identifier"), read("value")};
}

bool AX::Filter::matches(const Info& info) const {
    if (role && info.role != *role && info.subrole != *role)
        return false;
    if (identifier && info.identifier != *identifier)
        return false;
    if (title) {
        const std::string needle = unicode::lowercased(*title);
        if (!contains(info.title, needle) && !contains(info.label, needle))
            return false;
    }
    if (value) {
        if (isSecure(info.role, info.subrole) || !info.value)
            return false;
        if (unicode::lowercased(valueText(*info.value)).find(unicode::lowercased(*value)) ==
            std::string::npos)
            return false;
    }
    return true;
}

std::string AX::Filter::description() const {
    std::vector<std::string> parts;
    if (role)
        parts.push_back("role " + roleInWords(*role));
    if (title)
        parts.push_back("title containing \"" + *title + "\"");
    if (identifier)
        parts.push_back("identifier " + *identifier);
    if (value)
        parts.push_back("value containing \"" + *value + "\"");
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

const std::map<std::string, JSONSchema>& AX::Filter::schema() {
    static const std::map<std::string, JSONSchema> table{
        {"role", JSONSchema::string(
                     "Accessibility role or subrole, for example AXButton, AXTextField, AXMenuItem.")},
        {"title", JSONSchema::string("Case-insensitive substring of the element's title or description.")},
        {"identifier", JSONSchema::string("Exact accessibility identifier.")},
        {"value", JSONSchema::string(
                      "Case-insensitive substring of the element's value (never matches secure fields).")},
    };
    return table;
}

AX::AX(platform::AccessibilityBackend& backend, const AppResolver& resolver,
       std::function<std::optional<pid_t>()> activeWindowPID)
    : m_backend(backend), m_resolver(resolver), m_activeWindowPID(std::move(activeWindowPID)) {}

bool AX::isSecure(const std::string& role, const std::optional<std::string>& subrole) {
    return role == secureRole || subrole == secureRole;
}

AX::Info AX::describe(const platform::AccessibleSnapshot& snapshot) const {
    const AXRole mapped = axRole(snapshot.role, snapshot.parentRole);
    Info info;
    info.role = mapped.role;
    info.subrole = mapped.subrole;
    info.title = snapshot.name;
    info.label = snapshot.description;
    info.identifier = snapshot.accessibleID;
    info.enabled = snapshot.role.has(platform::stateEnabled);
    info.focused = snapshot.role.has(platform::stateFocused);
    if (snapshot.extents)
        info.frame = Rect{snapshot.extents->x, snapshot.extents->y, snapshot.extents->width,
                          snapshot.extents->height};
    info.childCount = snapshot.childCount;
    return info;
}

AX::Info AX::info(const Element& element, bool includeValue, std::stop_token stop) const {
    const auto snapshot = m_backend.snapshot(element, includeValue, stop);
    if (!snapshot)
        return {};
    Info info = describe(*snapshot);
    if (includeValue)
        info.value = isSecure(info.role, info.subrole)
                         ? std::optional(JSONValue(std::string(secureText)))
                         : axValue(snapshot->value, maxValueLength);
    return info;
}

AX::WalkResult AX::walk(const Element& start, const std::string& path, std::int64_t maxDepth,
                        std::int64_t maxNodes, bool includeMenuBar, bool includeValues,
                        const Visitor& visit, std::stop_token stop) const {
    WalkResult result;
    bool stopped = false;
    // Explicit recursion through a function object keeps the order of the rules.
    std::function<void(const Element&, const std::string&, std::int64_t)> visitElement =
        [&](const Element& element, const std::string& elementPath, std::int64_t depth) {
            if (stopped)
                return;
            if (stop.stop_requested() || result.visited >= maxNodes) {
                result.truncated = result.visited >= maxNodes;
                stopped = true;
                return;
            }
            ++result.visited;
            const auto snapshot = m_backend.snapshot(element, includeValues, stop);
            Info info = snapshot ? describe(*snapshot) : Info{};
            if (snapshot && includeValues)
                info.value = isSecure(info.role, info.subrole)
                                 ? std::optional(JSONValue(std::string(secureText)))
                                 : axValue(snapshot->value, maxValueLength);
            if (!visit(element, elementPath, depth, info)) {
                stopped = true;
                return;
            }
            if (depth >= maxDepth) {
                if (info.childCount > 0)
                    result.depthLimited = true;
                return;
            }
            if (!snapshot)
                return;
            std::map<std::string, std::int64_t> counts;
            for (const auto& child : m_backend.children(element, stop)) {
                const std::string role = axRole(child.role, snapshot->role).role;
                const std::int64_t index = counts[role]++;
                if (depth == 0 && role == "AXMenuBar" && !includeMenuBar)
                    continue;
                visitElement(child.ref, elementPath + "/" + role + "[" + std::to_string(index) + "]",
                             depth + 1);
                if (stopped)
                    return;
            }
        };
    visitElement(start, path, 0);
    return result;
}

AX::Element AX::resolve(const std::string& path, const App& app, std::stop_token stop) const {
    std::vector<std::string_view> pieces;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        if (slash != 0)
            pieces.push_back(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    if (pieces.empty() || pieces.front() != "AXApplication")
        throw ToolError::invalidInput("element must be a path returned by accessibility.tree or "
                                      "accessibility.find (it starts with AXApplication)");
    Element current = app.element;
    platform::AccessibleRole currentRole = applicationRole;
    for (std::size_t level = 1; level < pieces.size(); ++level) {
        const auto component = parseComponent(pieces[level]);
        if (!component)
            throw ToolError::invalidInput("Malformed element path component \"" +
                                          std::string(pieces[level]) + "\"");
        std::int64_t seen = 0;
        std::optional<platform::AccessibleChild> found;
        for (const auto& child : m_backend.children(current, stop)) {
            if (axRole(child.role, currentRole).role == component->role && seen++ == component->index) {
                found = child;
                break;
            }
        }
        if (!found)
            throw TypedFailure(ToolStatus::failed, "element_not_found",
                               "No element at " + path + ": " + std::string(pieces[level]) +
                                   " no longer exists in " + app.name + ". The interface changed.",
                               std::string(findAgain), true);
        current = found->ref;
        currentRole = found->role;
    }
    return current;
}

std::pair<AX::Element, AX::Info> AX::resolve(const std::string& path, const App& app,
                                             const std::optional<std::string>& expectedTitle,
                                             std::stop_token stop, bool includeValue) const {
    Element element = resolve(path, app, stop);
    Info current = info(element, includeValue, stop);
    requireTitle(path, current, expectedTitle);
    return {std::move(element), std::move(current)};
}

void AX::requireTitle(const std::string& path, const Info& info,
                      const std::optional<std::string>& expectedTitle) {
    if (!expectedTitle || expectedTitle->empty() || info.title == *expectedTitle ||
        info.label == *expectedTitle)
        return;
    const std::string now = info.title ? *info.title : info.label.value_or("");
    throw TypedFailure(ToolStatus::failed, "element_changed",
                       "The element at " + path + " is now \"" + now + "\", not \"" +
                           *expectedTitle + "\".",
                       std::string(findAgain), true, info.json(path, 0));
}

AX::App AX::app(const std::string& bundleID, std::stop_token stop) const {
    if (!m_backend.isEnabled(stop))
        throw ToolError::tccBlocked(DesktopPermission::accessibility,
                                    DesktopTexts::accessibilityNotEnabled());
    for (const auto& instance : m_resolver.running(bundleID)) {
        // The first instance that shows an interface on the bus: a launcher
        // process of the same application has none.
        if (const auto element = m_backend.application(instance.pid, stop))
            return {*element, instance.pid, instance.localizedName.value_or(bundleID)};
    }
    throw notRunning(bundleID);
}

TypedFailure AX::notRunning(const std::string& bundleID) const {
    // An application without a desktop entry is named by its id alone.
    const std::string name = m_resolver.displayName(bundleID);
    const std::string named = name == bundleID ? name : name + " (" + bundleID + ")";
    return TypedFailure(ToolStatus::failed, "app_not_running", named + " is not running.",
                        "Launch it with system.launchApp, then call again.", true);
}

AX::TypingFocus AX::typingFocus(const App& app, const Element& element, bool withValue,
                                std::stop_token stop) const {
    platform::TypingFocus read = m_backend.typingFocus(app.pid, app.element, element, withValue, stop);
    TypingFocus focus{read.activeApplication, std::move(read.focused), std::nullopt, {}};
    if (!focus.frontmostPID && m_activeWindowPID)
        focus.frontmostPID = m_activeWindowPID();
    if (read.element) {
        focus.element = describe(*read.element);
        focus.value = std::move(read.element->value);
    }
    return focus;
}

std::optional<pid_t> AX::frontmostPID(std::stop_token stop) const {
    if (m_backend.isEnabled(stop)) {
        if (const auto pid = m_backend.activeApplication(stop))
            return pid;
    }
    return m_activeWindowPID ? m_activeWindowPID() : std::nullopt;
}

} // namespace tarq::desktop
