#include "desktop/AppLifecycleTools.h"

#include "desktop/AutomationTool.h"
#include "desktop/DesktopTexts.h"

#include "platform/DesktopLauncher.h"
#include "platform/DesktopSessionProbes.h"
#include "platform/ProcessTable.h"

#include "core/Sleep.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

namespace tarq::desktop {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::nanoseconds duration(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

void pause100ms(const ToolExecutionContext& context) {
    if (!sleepFor(std::chrono::milliseconds(100), context.stop))
        throw CancellationError();
}

std::vector<platform::X11Window> windowsOf(platform::X11Desktop* desktop, const std::set<pid_t>& pids) {
    std::vector<platform::X11Window> found;
    if (!desktop)
        return found;
    try {
        for (auto& window : desktop->windows())
            if (window.pid && pids.contains(*window.pid))
                found.push_back(std::move(window));
    } catch (const platform::X11Error&) {
    }
    return found;
}

// The process and its descendants: a launcher's window is often a child's.
std::set<pid_t> familyOf(const std::set<pid_t>& pids) {
    std::set<pid_t> family = pids;
    for (const pid_t pid : pids)
        for (const pid_t child : platform::descendantsOf(pid))
            family.insert(child);
    return family;
}

// Whether the X11 active window belongs to one of `pids`; without a window
// manager, which names no active window, the window with the input focus.
bool isInFront(platform::X11Desktop& desktop, const std::set<pid_t>& pids) {
    try {
        if (!desktop.windowManagerRuns()) {
            const auto owner = desktop.focusedWindowOwner();
            return owner && pids.contains(*owner);
        }
        const auto active = desktop.activeWindow();
        if (!active)
            return false;
        for (const auto& window : desktop.windows())
            if (window.id == *active)
                return window.pid && pids.contains(*window.pid);
    } catch (const platform::X11Error&) {
    }
    return false;
}

// Brings a shown window of the application to the front and waits until it
// is there, asking again now and then, since a request can be lost to a
// window still settling. False when it did not come within `bound`.
bool bringForward(platform::X11Desktop& desktop, const std::set<pid_t>& pids,
                  std::chrono::nanoseconds bound, const ToolExecutionContext& context) {
    const auto deadline = Clock::now() + bound;
    for (int poll = 0;; ++poll) {
        const std::set<pid_t> family = familyOf(pids);
        if (isInFront(desktop, family))
            return true;
        if (poll % 10 == 0) {
            // The frontmost shown window; without a window manager the list
            // holds the toolkit's hidden helper windows too.
            const auto windows = windowsOf(&desktop, family);
            const auto shown = std::ranges::find_if(
                windows, [](const platform::X11Window& window) { return window.viewable; });
            if (shown == windows.end())
                return false;
            try {
                desktop.activate(shown->id);
            } catch (const platform::X11Error&) {
                return false;
            }
        }
        if (Clock::now() >= deadline)
            return false;
        pause100ms(context);
    }
}

} // namespace

SystemLaunchAppTool::SystemLaunchAppTool(const AppResolver& resolver, DesktopOpener desktop,
                                         const PathResolver& paths)
    : m_resolver(resolver), m_desktop(std::move(desktop)), m_paths(paths) {
    m_manifest =
        AutomationManifest{
            .identifier = "system.launchApp",
            .name = "Launch an application",
            .summary = "Launches an application by desktop-file id or path (or brings it forward "
                       "if it is running) and waits until it reports that it finished launching.",
            .family = "system",
            .input = {{"bundleID", bundleIDSchema()},
                      {"path", JSONSchema::string("Path of the application's desktop entry, as an "
                                                  "alternative to bundleID.")},
                      {"activate", JSONSchema::boolean("Bring the application to the front (default true).")},
                      {"timeoutSeconds", JSONSchema::number("How long to wait for the launch to finish (default 30).")}},
            .output = {{"bundleID", JSONSchema::string()},
                       {"pid", JSONSchema::integer()},
                       {"alreadyRunning", JSONSchema::boolean()},
                       {"finishedLaunching", JSONSchema::boolean()}},
            .outputRequired = {"bundleID", "alreadyRunning", "finishedLaunching"},
            .sideEffect = SideEffect::write,
            .tier = ApprovalTier::consequential,
            .timeoutSeconds = 90,
            .supportsDryRun = true,
            .idempotent = true,
        }
            .build();
}

std::pair<std::string, std::string>
SystemLaunchAppTool::target(const ToolInput& input, const ToolExecutionContext& context) const {
    if (const auto path = input.optionalString("path"); path && !path->empty()) {
        const std::string canonical = m_paths.canonical(*path, context.workingDirectory);
        const auto id = canonical.ends_with(".desktop") ? m_resolver.bundleIDForAppAt(canonical)
                                                        : std::nullopt;
        if (!id)
            throw ToolError::invalidInput(canonical +
                                          " is not an application entry with an application identifier");
        // Only the entry the system would use for that id: a .desktop file
        // elsewhere could start anything.
        const auto installed = m_resolver.urlForBundleID(*id);
        if (!installed || PathResolver::resolveSymlinks(*installed) != canonical)
            throw ToolError::invalidInput(canonical + " is not the installed entry of " + *id +
                                          "; only installed applications are launched");
        return {*id, canonical};
    }
    if (input.arguments.find("bundleID")) {
        const std::string id = m_resolver.validatedBundleID(input.string("bundleID"));
        const auto url = m_resolver.urlForBundleID(id);
        if (!url)
            throw ToolError::notFound("No installed application has the bundle identifier " + id);
        return {id, *url};
    }
    throw ToolError::invalidInput("bundleID or path is required");
}

ToolRequirements SystemLaunchAppTool::requirements(const ToolInput& input,
                                                   const ToolExecutionContext& context) const {
    const auto [id, url] = target(input, context);
    return {{Capability::AppControl{id}},
            ApprovalTier::consequential,
            "Launch " + m_resolver.displayName(id) + " (" + id + ")"};
}

ToolResult SystemLaunchAppTool::execute(const ToolInput& input,
                                        const ToolExecutionContext& context) const {
    const auto [id, url] = target(input, context);
    const std::string name = m_resolver.displayName(id);
    const auto running = m_resolver.running(id);
    const bool alreadyRunning = !running.empty();
    if (input.dryRun)
        return ToolResult::simulated(
            JSONValue::object({{"bundleID", id},
                               {"alreadyRunning", alreadyRunning},
                               {"finishedLaunching", alreadyRunning}}),
            alreadyRunning ? "Would bring " + name + " forward (already running)"
                           : "Would launch " + name);
    const double wait = waitSeconds(input, context, 30);
    auto desktop = m_desktop ? m_desktop() : nullptr;

    pid_t pid = 0;
    bool broughtForward = true;
    if (alreadyRunning) {
        pid = running.front().pid;
        if (input.boolean("activate", true) && desktop) {
            std::set<pid_t> pids;
            for (const auto& app : running)
                pids.insert(app.pid);
            broughtForward = bringForward(*desktop, pids, duration(std::min(wait, 5.0)), context);
        }
    } else {
        try {
            pid = platform::launchDesktopEntry(url).value_or(0);
        } catch (const platform::LaunchError& error) {
            throw ToolError::io("Linux could not launch " + name + ": " + error.what());
        }
    }

    // Finished means a mapped window of the process or a descendant; without
    // an X11 session nothing can tell, and the call returns at once.
    bool finished = false;
    if (desktop && pid > 0) {
        const auto deadline = Clock::now() + duration(wait);
        while (true) {
            throwIfStopped(context);
            std::set<pid_t> family{pid};
            for (const pid_t child : platform::descendantsOf(pid))
                family.insert(child);
            if (!windowsOf(desktop.get(), family).empty()) {
                finished = true;
                break;
            }
            if (!platform::processIsAlive(pid))
                return TypedFailure(ToolStatus::failed, "launch_failed",
                                    name + " exited before it finished launching.", std::nullopt, true)
                    .result();
            if (Clock::now() >= deadline)
                break;
            pause100ms(context);
        }
    }
    JSONValue output = JSONValue::object({{"bundleID", id},
                                          {"name", name},
                                          {"alreadyRunning", alreadyRunning},
                                          {"finishedLaunching", finished}});
    if (pid > 0)
        output.set("pid", static_cast<std::int64_t>(pid));
    ToolResult result;
    result.status = ToolStatus::succeeded;
    result.output = std::move(output);
    if (finished && alreadyRunning)
        result.summary = broughtForward
                             ? name + " was already running"
                             : name + " was already running but did not come to the front";
    else if (finished)
        result.summary = "Launched " + name;
    else
        result.summary = name + " was started but did not report a finished launch within " +
                         std::to_string(static_cast<std::int64_t>(wait)) + " s";
    return result;
}

SystemQuitAppTool::SystemQuitAppTool(const AppResolver& resolver, DesktopOpener desktop)
    : m_resolver(resolver), m_desktop(std::move(desktop)) {
    m_manifest =
        AutomationManifest{
            .identifier = "system.quitApp",
            .name = "Quit an application",
            .summary = "Asks an application to quit the normal way (it may ask the user to save) "
                       "and reports whether it did. Never force-quits.",
            .family = "system",
            .input = {{"bundleID", bundleIDSchema()},
                      {"timeoutSeconds",
                       JSONSchema::number("How long to wait for the application to quit (default 10).")}},
            .inputRequired = {"bundleID"},
            .output = {{"bundleID", JSONSchema::string()},
                       {"wasRunning", JSONSchema::boolean()},
                       {"terminated", JSONSchema::boolean()},
                       {"refused", JSONSchema::boolean()}},
            .outputRequired = {"bundleID", "wasRunning", "terminated", "refused"},
            .sideEffect = SideEffect::write,
            .tier = ApprovalTier::consequential,
            .timeoutSeconds = 60,
            .supportsDryRun = true,
            .idempotent = true,
        }
            .build();
}

std::string SystemQuitAppTool::validated(const ToolInput& input) const {
    const std::string id = m_resolver.validatedBundleID(input.string("bundleID"));
    if (unicode::lowercased(id) == ownBundleID)
        throw ToolError::unsupported("TARQ OS Automation does not quit itself through a tool.");
    return id;
}

ToolRequirements SystemQuitAppTool::requirements(const ToolInput& input,
                                                 const ToolExecutionContext&) const {
    const std::string id = validated(input);
    return {{Capability::AppControl{id}},
            ApprovalTier::consequential,
            "Quit " + m_resolver.displayName(id) + " (" + id + ")"};
}

ToolResult SystemQuitAppTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const std::string id = validated(input);
    const std::string name = m_resolver.displayName(id);
    std::vector<pid_t> pids;
    for (const auto& app : m_resolver.running(id))
        if (app.pid != ::getpid())
            pids.push_back(app.pid);
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"bundleID", id},
                                                        {"wasRunning", !pids.empty()},
                                                        {"terminated", false},
                                                        {"refused", false}}),
                                     !pids.empty() ? "Would ask " + name + " to quit"
                                                   : name + " is not running; nothing would happen");
    ToolResult result;
    result.status = ToolStatus::succeeded;
    if (pids.empty()) {
        result.output = JSONValue::object(
            {{"bundleID", id}, {"wasRunning", false}, {"terminated", true}, {"refused", false}});
        result.summary = name + " was not running";
        return result;
    }
    auto desktop = m_desktop ? m_desktop() : nullptr;
    if (!desktop)
        throw ToolError::unsupported(DesktopTexts::needsX11Session("Quitting an application"));
    const double wait = waitSeconds(input, context, 10);

    bool delivered = false;
    for (const pid_t pid : pids) {
        const auto windows = windowsOf(desktop.get(), {pid});
        if (windows.empty()) {
            // Nothing to close: the signal a session manager sends at logout.
            delivered = ::kill(pid, SIGTERM) == 0 || delivered;
            continue;
        }
        for (const auto& window : windows) {
            try {
                delivered = desktop->close(window.id) || delivered;
            } catch (const platform::X11Error&) {
            }
        }
    }
    const auto alive = [&] {
        std::vector<pid_t> left;
        for (const pid_t pid : pids)
            if (platform::processIsAlive(pid))
                left.push_back(pid);
        return left;
    };
    const auto deadline = Clock::now() + duration(wait);
    while (!alive().empty() && Clock::now() < deadline) {
        throwIfStopped(context);
        pause100ms(context);
    }
    const auto remaining = alive();
    JSONValue output = JSONValue::object({{"bundleID", id},
                                          {"wasRunning", true},
                                          {"terminated", remaining.empty()},
                                          {"refused", !remaining.empty()},
                                          {"requestDelivered", delivered}});
    if (!remaining.empty()) {
        output.set("note", "The application is still running. It may be waiting for the user "
                           "(unsaved changes) or it declined to quit. It was not forced.");
        JSONValue::Array list;
        for (const pid_t pid : remaining)
            list.emplace_back(static_cast<std::int64_t>(pid));
        output.set("remainingPIDs", JSONValue(std::move(list)));
    }
    result.output = std::move(output);
    result.summary = remaining.empty()
                         ? name + " quit"
                         : name + " did not quit within " +
                               std::to_string(static_cast<std::int64_t>(wait)) + " s (not forced)";
    return result;
}

} // namespace tarq::desktop
