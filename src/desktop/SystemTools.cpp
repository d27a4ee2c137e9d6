#include "desktop/SystemTools.h"

#include "desktop/AutomationTool.h"
#include "desktop/DesktopTexts.h"
#include "desktop/WindowList.h"

#include "platform/DesktopSessionProbes.h"

#include "core/NumberText.h"
#include "core/Unicode.h"

#include <unicode/coll.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace tarq::desktop {

namespace {

// What one look at the session gives the tools.
struct Session {
    std::vector<platform::X11Window> windows;
    std::vector<platform::X11Monitor> monitors;
    std::optional<pid_t> activePID;
    bool available = false;
};

Session look(const DesktopOpener& open) {
    Session session;
    auto desktop = open ? open() : nullptr;
    if (!desktop)
        return session;
    try {
        session.windows = desktop->windows();
        session.monitors = desktop->monitors();
        if (const auto active = desktop->activeWindow()) {
            for (const auto& window : session.windows)
                if (window.id == *active)
                    session.activePID = window.pid;
        }
        session.available = true;
    } catch (const platform::X11Error&) {
        session = {};
    }
    return session;
}

// NoDisplay=true in the entry's main group: not shown in menus.
bool isHiddenFromMenus(const std::optional<std::string>& file) {
    if (!file)
        return false;
    std::ifstream in(*file);
    bool inMain = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() == '[')
            inMain = line == "[Desktop Entry]";
        else if (inMain && line.rfind("NoDisplay", 0) == 0) {
            const auto equals = line.find('=');
            if (equals != std::string::npos &&
                unicode::trimmedWhitespaceAndNewlines(line.substr(equals + 1)) == "true")
                return true;
        }
    }
    return false;
}

bool isHidden(const platform::X11Window& window) {
    return std::find(window.states.begin(), window.states.end(), "_NET_WM_STATE_HIDDEN") !=
           window.states.end();
}

JSONValue appJSON(const RunningApplication& app, std::optional<pid_t> frontPID, bool active,
                  bool hidden) {
    JSONValue record = JSONValue::object({{"name", app.localizedName.value_or("")},
                                          {"pid", static_cast<std::int64_t>(app.pid)},
                                          {"active", frontPID ? app.pid == *frontPID : active},
                                          {"hidden", hidden}});
    if (app.bundleID)
        record.set("bundleID", *app.bundleID);
    if (app.bundleURL)
        record.set("path", *app.bundleURL);
    return record;
}

} // namespace

DesktopOpener sessionDesktop() {
    return [] { return platform::X11Desktop::open(); };
}

SystemAppsTool::SystemAppsTool(const AppResolver& resolver, DesktopOpener desktop)
    : m_resolver(resolver), m_desktop(std::move(desktop)) {
    m_manifest =
        AutomationManifest{
            .identifier = "system.apps",
            .name = "Running applications",
            .summary = "Lists running applications with name, desktop-file id, process id and "
                       "whether each is active or hidden.",
            .family = "system",
            .input = {{"includeBackground",
                       JSONSchema::boolean("Also list background agents and menu-bar-only apps "
                                           "(default false).")}},
            .output = {{"applications",
                        JSONSchema::array(JSONSchema::object({{"name", JSONSchema::string()},
                                                              {"pid", JSONSchema::integer()},
                                                              {"active", JSONSchema::boolean()},
                                                              {"hidden", JSONSchema::boolean()}},
                                                             {"name", "pid", "active", "hidden"},
                                                             true))}},
            .outputRequired = {"applications"},
            .idempotent = true,
        }
            .build();
}

ToolRequirements SystemAppsTool::requirements(const ToolInput&, const ToolExecutionContext&) const {
    return {{}, ApprovalTier::readOnly, "List running applications"};
}

ToolResult SystemAppsTool::execute(const ToolInput& input, const ToolExecutionContext&) const {
    const bool includeBackground = input.boolean("includeBackground", false);
    const Session session = look(m_desktop);
    std::map<pid_t, std::vector<const platform::X11Window*>> windowsByPID;
    for (const auto& window : session.windows)
        if (window.pid && WindowList::layer(window) == 0)
            windowsByPID[*window.pid].push_back(&window);

    struct Row {
        RunningApplication app;
        bool hidden = false;
    };
    std::vector<Row> rows;
    for (auto& app : m_resolver.runningApplications()) {
        const auto found = windowsByPID.find(app.pid);
        const bool hasWindow = found != windowsByPID.end();
        const bool hidden = hasWindow && std::all_of(found->second.begin(), found->second.end(),
                                                     [](const auto* w) { return isHidden(*w); });
        const bool regular = hasWindow && !isHiddenFromMenus(app.bundleURL);
        if (!regular && !includeBackground)
            continue;
        rows.push_back({std::move(app), hidden});
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (collator)
        collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        const std::string left = a.app.localizedName.value_or(""), right = b.app.localizedName.value_or("");
        if (!collator)
            return unicode::lowercased(left) < unicode::lowercased(right);
        UErrorCode error = U_ZERO_ERROR;
        return collator->compareUTF8(left, right, error) == UCOL_LESS;
    });
    JSONValue::Array records;
    for (const auto& row : rows)
        records.push_back(appJSON(row.app, session.activePID, false, row.hidden));
    ToolResult result;
    result.status = ToolStatus::succeeded;
    result.summary = counted(static_cast<std::int64_t>(records.size()), "running application",
                             "running applications");
    result.output = JSONValue::object({{"applications", JSONValue(std::move(records))}});
    return result;
}

SystemFrontmostTool::SystemFrontmostTool(const AppResolver& resolver, DesktopOpener desktop)
    : m_resolver(resolver), m_desktop(std::move(desktop)) {
    m_manifest =
        AutomationManifest{
            .identifier = "system.frontmost",
            .name = "Frontmost application",
            .summary = "Reports the frontmost application and, when Accessibility or Screen "
                       "Recording access allows it, the title of its focused window. Says which "
                       "source was used and why a title is missing.",
            .family = "system",
            .output = {{"application", JSONSchema::any()},
                       {"windowTitle", JSONSchema::any()},
                       {"titleSource", JSONSchema::string()}},
            .outputRequired = {"titleSource"},
            .idempotent = true,
            .outputIsUntrusted = true,
        }
            .build();
}

ToolRequirements SystemFrontmostTool::requirements(const ToolInput&,
                                                   const ToolExecutionContext&) const {
    return {{}, ApprovalTier::readOnly, "Identify the frontmost application"};
}

ToolResult SystemFrontmostTool::execute(const ToolInput&, const ToolExecutionContext&) const {
    const Session session = look(m_desktop);
    std::optional<RunningApplication> app;
    if (session.activePID) {
        for (auto& running : m_resolver.runningApplications())
            if (running.pid == *session.activePID) {
                app = std::move(running);
                break;
            }
    }
    ToolResult result;
    result.status = ToolStatus::succeeded;
    result.untrusted = true;
    if (!app) {
        result.output = JSONValue::object({{"application", nullptr}});
        result.summary = "No frontmost application";
        return result;
    }
    // The window list names every window's title in an X11 session; it is
    // the one source here.
    std::optional<std::string> title;
    for (const auto& entry : WindowList::entries(session.windows, session.monitors)) {
        if (entry.pid == app->pid && entry.layer == 0) {
            title = entry.title.value_or("");
            break;
        }
    }
    JSONValue output = JSONValue::object({{"application", appJSON(*app, app->pid, true, false)},
                                          {"windowTitle", title ? JSONValue(*title) : JSONValue()},
                                          {"titleSource", "windowList"}});
    result.output = std::move(output);
    result.summary = "Frontmost: " + app->localizedName.value_or("unknown") +
                     (title ? " \u2014 " + *title : "");
    return result;
}

SystemWindowsTool::SystemWindowsTool(const AppResolver& resolver, DesktopOpener desktop)
    : m_resolver(resolver), m_desktop(std::move(desktop)) {
    m_manifest =
        AutomationManifest{
            .identifier = "system.windows",
            .name = "On-screen windows",
            .summary = "Lists on-screen windows front to back: owner application, bounds, layer and "
                       "display. Window titles are included only when Screen Recording access is "
                       "enabled; the output says whether they are.",
            .family = "system",
            .input = {{"bundleID", JSONSchema::string("Only windows of this application.")},
                      {"includeAllLayers",
                       JSONSchema::boolean("Include menu bar, Dock and overlay layers (default "
                                           "false: normal windows only).")},
                      {"maxWindows",
                       JSONSchema::integer("Maximum windows returned (default 200).", 1, 2000)}},
            .output = {{"windows",
                        JSONSchema::array(JSONSchema::object({{"windowID", JSONSchema::integer()},
                                                              {"owner", JSONSchema::string()},
                                                              {"pid", JSONSchema::integer()},
                                                              {"bounds", JSONSchema::any()},
                                                              {"layer", JSONSchema::integer()}},
                                                             {"windowID", "owner", "pid", "bounds",
                                                              "layer"},
                                                             true))},
                       {"titlesAvailable", JSONSchema::boolean()},
                       {"displays", JSONSchema::array(JSONSchema::any())}},
            .outputRequired = {"windows", "titlesAvailable"},
            .idempotent = true,
            .outputIsUntrusted = true,
        }
            .build();
}

ToolRequirements SystemWindowsTool::requirements(const ToolInput& input,
                                                 const ToolExecutionContext&) const {
    if (input.arguments.find("bundleID"))
        m_resolver.validatedBundleID(input.string("bundleID"));
    return {{}, ApprovalTier::readOnly, "List on-screen windows"};
}

ToolResult SystemWindowsTool::execute(const ToolInput& input, const ToolExecutionContext&) const {
    std::optional<std::string> filter;
    if (input.arguments.find("bundleID"))
        filter = unicode::lowercased(m_resolver.validatedBundleID(input.string("bundleID")));
    const bool allLayers = input.boolean("includeAllLayers", false);
    const auto maxWindows = static_cast<std::size_t>(input.integer("maxWindows", 200));
    const Session session = look(m_desktop);
    const bool titlesAvailable = session.available;

    std::map<pid_t, std::string> bundleIDs;
    if (session.available) {
        for (const auto& app : m_resolver.runningApplications())
            if (app.bundleID)
                bundleIDs.emplace(app.pid, *app.bundleID);
    }
    const auto displays = Displays::fromMonitors(session.monitors);
    JSONValue::Array windows;
    std::size_t matches = 0;
    for (const auto& entry : WindowList::entries(session.windows, session.monitors)) {
        if (entry.layer != 0 && !allLayers)
            continue;
        const auto found = bundleIDs.find(entry.pid);
        const std::string bundleID = found == bundleIDs.end() ? "" : found->second;
        if (filter && unicode::lowercased(bundleID) != *filter)
            continue;
        ++matches;
        if (windows.size() >= maxWindows)
            continue;
        JSONValue window = JSONValue::object({{"windowID", static_cast<std::int64_t>(entry.id)},
                                              {"owner", entry.owner},
                                              {"pid", static_cast<std::int64_t>(entry.pid)},
                                              {"bounds", rectJSON(entry.bounds)},
                                              {"layer", entry.layer}});
        if (!bundleID.empty())
            window.set("bundleID", bundleID);
        if (const auto index = Displays::indexContaining(displays, entry.bounds))
            window.set("display", static_cast<std::int64_t>(*index));
        if (titlesAvailable && entry.title)
            window.set("title", *entry.title);
        windows.push_back(std::move(window));
    }
    JSONValue::Array displayObjects;
    for (std::size_t i = 0; i < displays.size(); ++i)
        displayObjects.push_back(JSONValue::object({{"index", static_cast<std::int64_t>(i)},
                                                    {"bounds", rectJSON(displays[i].bounds)},
                                                    {"scale", displays[i].scale},
                                                    {"main", displays[i].main}}));
    const std::string note = titlesAvailable ? std::string("Window titles are included.")
                                             : DesktopTexts::needsX11Session("The window list");
    ToolResult result;
    result.status = ToolStatus::succeeded;
    result.output = JSONValue::object({{"windows", JSONValue(windows)},
                                       {"titlesAvailable", titlesAvailable},
                                       {"displays", JSONValue(std::move(displayObjects))},
                                       {"note", note}});
    result.summary =
        counted(static_cast<std::int64_t>(matches), "window", "windows") + " on screen" +
        (titlesAvailable ? "" : " (titles unavailable without an X11 desktop session)");
    result.truncated = windows.size() < matches;
    result.untrusted = true;
    return result;
}

} // namespace tarq::desktop
