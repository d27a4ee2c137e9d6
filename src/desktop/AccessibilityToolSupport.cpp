#include "desktop/AccessibilityToolSupport.h"

#include "desktop/AccessibilityRoles.h"

#include "platform/DesktopSessionProbes.h"
#include "platform/X11Desktop.h"

#include "tools/files/ManifestTable.h"

#include "core/Cancellation.h"

#include <fmt/format.h>

#include <cassert>
#include <utility>
#include <vector>

namespace tarq::desktop {

namespace {

using namespace tools::manifest_table;

constexpr std::int64_t outputBound = 262'144;

const JSONSchema& elementSchema() {
    static const JSONSchema schema = JSONSchema::string(
        "Element path returned by accessibility.tree or accessibility.find, for example "
        "AXApplication/AXWindow[0]/AXButton[2].");
    return schema;
}

const JSONSchema& expectedTitleSchema() {
    static const JSONSchema schema = JSONSchema::string(
        "Optional title or description the element must still have; the action is refused if "
        "it changed.");
    return schema;
}

const JSONSchema& nodeSchema() {
    static const JSONSchema schema =
        JSONSchema::object({{"path", text()}, {"role", text()}}, {"path", "role"}, true);
    return schema;
}

Properties withFilter(Properties properties) {
    for (const auto& [key, schema] : AX::Filter::schema())
        properties.emplace(key, schema);
    return properties;
}

Properties actionInput(Properties extra) {
    extra.emplace("bundleID", bundleIDSchema());
    extra.emplace("element", elementSchema());
    extra.emplace("expectedTitle", expectedTitleSchema());
    return extra;
}

struct Row {
    ToolManifest manifest;
    bool needsAccessibility;
    ToolConcurrency concurrency;
};

Row readTool(std::string identifier, std::string name, std::string summary, JSONSchema inputSchema,
             JSONSchema outputSchema, double timeout, bool needsAccessibility, bool untrusted,
             std::vector<JSONValue> examples = {}) {
    return {tool(std::move(identifier), std::move(name), std::move(summary), std::move(inputSchema),
                 std::move(outputSchema), SideEffect::read, ApprovalTier::readOnly, timeout,
                 outputBound, false, true, untrusted, std::move(examples), "accessibility"),
            needsAccessibility, ToolConcurrency::unlimited};
}

Row actionTool(std::string identifier, std::string name, std::string summary,
               JSONSchema inputSchema, JSONSchema outputSchema, double timeout, bool dryRun,
               bool idempotent) {
    return {tool(std::move(identifier), std::move(name), std::move(summary), std::move(inputSchema),
                 std::move(outputSchema), SideEffect::write, ApprovalTier::consequential, timeout,
                 outputBound, dryRun, idempotent, true, {}, "accessibility"),
            true, ToolConcurrency::exclusive};
}

std::vector<Row> table() {
    return {
        readTool("accessibility.status", "Accessibility status",
                 "Reports whether this app is trusted for Accessibility control and how the user "
                 "can enable it. Never prompts.",
                 input({}, {}),
                 output({{"trusted", flag()}, {"howToEnable", text()}, {"settingsURL", text()}},
                        {"trusted", "howToEnable", "settingsURL"}),
                 5, false, false),
        readTool("accessibility.tree", "Accessibility tree",
                 "Lists the interface elements of a running application (role, title, value, "
                 "enabled, frame, stable path). Values of secure text fields are replaced by "
                 "«secure».",
                 input({{"bundleID", bundleIDSchema()},
                        {"element", text("Optional path of the element to start from (default: "
                                         "the application).")},
                        {"maxDepth", integer("How deep to go below the start element (default 6).",
                                             0, 40)},
                        {"maxNodes", integer("Maximum elements returned (default 300).", 1, 5000)},
                        {"includeMenuBar", flag("Include the menu bar (default false).")}},
                       {"bundleID"}),
                 output({{"application", text()}, {"nodes", list(nodeSchema())},
                         {"truncated", flag()}},
                        {"application", "nodes", "truncated"}),
                 60, true, true,
                 {JSONValue::object({{"bundleID", "org.gnome.Nautilus"}, {"maxDepth", 4}})}),
        readTool("accessibility.find", "Find interface elements",
                 "Finds interface elements of a running application by role, title, identifier "
                 "or value and returns their stable paths for the action tools.",
                 input(withFilter({{"bundleID", bundleIDSchema()},
                                   {"maxResults",
                                    integer("Maximum matches returned (default 20).", 1, 500)},
                                   {"maxDepth", integer("Search depth (default 30).", 0, 60)},
                                   {"includeMenuBar",
                                    flag("Search the menu bar too (default false).")}}),
                       {"bundleID"}),
                 output({{"matches", list(nodeSchema())}, {"searched", integer()},
                         {"truncated", flag()}},
                        {"matches", "searched", "truncated"}),
                 60, true, true,
                 {JSONValue::object({{"bundleID", "org.gnome.TextEditor"},
                                     {"role", "AXButton"},
                                     {"title", "Save"}})}),
        readTool("accessibility.waitFor", "Wait for an interface state",
                 "Polls a running application's interface until an element exists, disappears, "
                 "becomes enabled or focused, or shows a given value. Use it to confirm the "
                 "effect of an action instead of sleeping.",
                 input(withFilter(
                           {{"bundleID", bundleIDSchema()},
                            {"element", text("Element path to watch, as an alternative to the "
                                             "role/title/identifier/value filters.")},
                            {"condition", choice({"exists", "absent", "enabled", "focused",
                                                  "valueEquals", "valueContains"},
                                                 "What to wait for (default exists).")},
                            {"expected", text("Expected value for valueEquals / valueContains.")},
                            {"timeoutSeconds", JSONSchema::number("How long to wait (default 10).")},
                            {"pollIntervalMs",
                             integer("Polling interval (default 200).", 50, 5000)}}),
                       {"bundleID"}),
                 output({{"satisfied", flag()}, {"elapsedMs", integer()}, {"condition", text()}},
                        {"satisfied", "elapsedMs", "condition"}),
                 120, true, true),
        actionTool("accessibility.press", "Press an element",
                   "Presses a button, menu item or other pressable element of a running "
                   "application through the Accessibility API (no pointer movement). The element "
                   "is re-resolved from its path right before the action.",
                   input(actionInput({}), {"bundleID", "element"}),
                   output({{"pressed", flag()}, {"element", nodeSchema()}}, {"pressed", "element"}),
                   15, true, false),
        actionTool("accessibility.setValue", "Set an element's value",
                   "Sets the value of a text field, checkbox, slider or similar element of a "
                   "running application, then reads it back. Secure text fields are refused.",
                   input(actionInput({{"value", JSONSchema(JSONValue::object(
                                                    {{"type", JSONValue::array({"string", "number",
                                                                                "boolean"})},
                                                     {"description", "New value."}}))}}),
                         {"bundleID", "element", "value"}),
                   output({{"set", flag()}, {"verified", flag()}, {"element", nodeSchema()}},
                          {"set", "verified", "element"}),
                   15, true, false),
        actionTool("accessibility.focus", "Focus an element",
                   "Brings a running application to the front and gives keyboard focus to one of "
                   "its elements, then verifies both. Call before accessibility.typeText.",
                   input(actionInput({{"activate", flag("Bring the application to the front "
                                                        "first (default true).")}}),
                         {"bundleID", "element"}),
                   output({{"focused", flag()}, {"frontmost", flag()}, {"element", nodeSchema()}},
                          {"focused", "frontmost", "element"}),
                   15, false, true),
        actionTool("accessibility.typeText", "Type text",
                   "Types text as keyboard events into one element of the frontmost application. "
                   "Refused unless that application is in front and that element has keyboard "
                   "focus (checked again before every chunk), and always refused for secure text "
                   "fields.",
                   input(actionInput({{"text", text("Text to type. Newlines press Return, tabs "
                                                    "press Tab.")}}),
                         {"bundleID", "element", "text"}),
                   output({{"typedCharacters", integer()}, {"element", nodeSchema()}},
                          {"typedCharacters", "element"}),
                   60, true, false),
    };
}

// The element at the path as the application shows it now; nothing when the
// application does not run, is out of reach or has no such element (the call
// itself then says which).
std::optional<AX::Info> currentInfo(const AX& model, const AppResolver& resolver,
                                    const std::string& bundleID, const std::string& path,
                                    std::stop_token stop) {
    if (resolver.running(bundleID).empty())
        return std::nullopt;
    try {
        return model.info(model.resolve(path, model.app(bundleID, stop), stop), false, stop);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isControl(char32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x061C ||
           point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

} // namespace

ToolManifest accessibilityManifest(std::string_view identifier) {
    for (Row& row : table()) {
        if (row.manifest.identifier != identifier)
            continue;
        if (row.needsAccessibility)
            row.manifest.macPermissions = {DesktopPermission::accessibility};
        row.manifest.concurrency = row.concurrency;
        return std::move(row.manifest);
    }
    assert(false && "every accessibility tool has a row");
    std::unreachable();
}

std::string visible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        const auto byte = static_cast<unsigned char>(text[index]);
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t point = length == 1   ? byte
                         : length == 2 ? byte & 0x1F
                         : length == 3 ? byte & 0x0F
                                       : byte & 0x07;
        for (std::size_t extra = 1; extra < length && index + extra < text.size(); ++extra)
            point = (point << 6) | (static_cast<unsigned char>(text[index + extra]) & 0x3F);
        if (isControl(point))
            out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(point));
        else
            out.append(text.substr(index, length));
        index += length;
    }
    return out;
}

std::string lastComponent(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!piece.empty())
            last = piece;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return std::string(last);
}

std::string elementDescription(const AX::Info& info) {
    const std::string title = info.title && !info.title->empty() ? *info.title : info.label.value_or("");
    return roleInWords(info.role) + " \"" + title + "\"";
}

AccessibilityPorts AccessibilityPorts::system(platform::AccessibilityBackend& backend,
                                              const AppResolver& resolver,
                                              platform::SecureInputProbe& secureInput) {
    return AccessibilityPorts{
        backend,
        resolver,
        secureInput,
        []() -> std::optional<pid_t> {
            try {
                const auto desktop = platform::X11Desktop::open();
                if (!desktop)
                    return std::nullopt;
                const auto active = desktop->activeWindow();
                // Without a window manager no window is active: the keys go
                // to the owner of the input focus.
                if (!active)
                    return desktop->windowManagerRuns() ? std::nullopt
                                                        : desktop->focusedWindowOwner();
                for (const auto& window : desktop->windows()) {
                    if (window.id == *active)
                        return window.pid;
                }
            } catch (const platform::X11Error&) {
            }
            return std::nullopt;
        },
        [](pid_t pid, const std::optional<std::string>& title) {
            try {
                const auto desktop = platform::X11Desktop::open();
                if (!desktop)
                    return false;
                // The titled window first, then a shown one: without a
                // window manager the list is every child of the root, the
                // toolkit's hidden helper windows among them. The frontmost
                // wins a tie.
                const auto rank = [&](const platform::X11Window& window) {
                    return (title && window.title == *title ? 2 : 0) + (window.viewable ? 1 : 0);
                };
                std::optional<platform::X11Window> chosen;
                for (const auto& window : desktop->windows()) {
                    if (window.pid == pid && (!chosen || rank(window) > rank(*chosen)))
                        chosen = window;
                }
                if (!chosen)
                    return false;
                desktop->activate(chosen->id);
                return true;
            } catch (const platform::X11Error&) {
                return false;
            }
        },
        []() -> std::unique_ptr<platform::KeyboardPoster> { return platform::XTestKeyboard::open(); },
        [] { return platform::isWaylandSession(); },
    };
}

AccessibilityToolContext::AccessibilityToolContext(AccessibilityPorts ports)
    : ports(std::move(ports)), ax(this->ports.backend, this->ports.resolver, this->ports.activeWindowPID) {}

AccessibilityTool::AccessibilityTool(ToolManifest manifest,
                                     std::shared_ptr<const AccessibilityToolContext> context)
    : m_manifest(std::move(manifest)), m_context(std::move(context)) {}

ToolResult AccessibilityTool::execute(const ToolInput& input,
                                      const ToolExecutionContext& context) const {
    try {
        return run(input, context);
    } catch (const TypedFailure& failure) {
        return failure.result();
    }
}

std::string AccessibilityTool::bundleID(const ToolInput& input) const {
    return m_context->ports.resolver.validatedBundleID(input.string("bundleID"));
}

ToolRequirements AccessibilityTool::requirementsFor(const std::string& bundleID, ApprovalTier tier,
                                                    std::string summary) const {
    return ToolRequirements{{Capability::Accessibility{bundleID}}, tier, std::move(summary)};
}

std::string AccessibilityTool::targetInWords(const std::string& bundleID, const std::string& path,
                                             const std::optional<std::string>& expectedTitle,
                                             std::stop_token stop) const {
    const std::string last = lastComponent(path);
    std::string role = last.substr(0, last.find('['));
    std::optional<std::string> name;
    if (expectedTitle && !expectedTitle->empty())
        name = expectedTitle;
    if (const auto info = currentInfo(m_context->ax, m_context->ports.resolver, bundleID, path, stop)) {
        role = info->role;
        if (!name)
            name = info->title && !info->title->empty() ? info->title : info->label;
    }
    const std::string words = "the " + roleInWords(role);
    if (name && !name->empty())
        return words + " \"" + visible(*name) + "\"";
    return words + " (" + visible(last) + ")";
}

void AccessibilityTool::requireRunning(const std::string& bundleID) const {
    if (m_context->ports.resolver.running(bundleID).empty())
        throw m_context->ax.notRunning(bundleID);
}

std::string AccessibilityTool::displayName(const std::string& bundleID) const {
    return visible(m_context->ports.resolver.displayName(bundleID));
}

} // namespace tarq::desktop
