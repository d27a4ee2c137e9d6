#include "desktop/ScreenCaptureTool.h"

#include "desktop/AutomationTool.h"
#include "desktop/DesktopTexts.h"
#include "desktop/ImageIOHelper.h"
#include "desktop/WindowList.h"

#include "platform/DesktopSessionProbes.h"
#include "platform/X11ScreenGrabber.h"

#include "core/NumberText.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tarq::desktop {

namespace {

// An integer rectangle of the root window, right and bottom exclusive.
struct Box {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    Box intersect(const Box& other) const {
        return {std::max(left, other.left), std::max(top, other.top),
                std::min(right, other.right), std::min(bottom, other.bottom)};
    }
};

Box boxOf(const Rect& rect) {
    return {static_cast<std::int64_t>(std::floor(rect.x)),
            static_cast<std::int64_t>(std::floor(rect.y)),
            static_cast<std::int64_t>(std::ceil(rect.x + rect.width)),
            static_cast<std::int64_t>(std::ceil(rect.y + rect.height))};
}

void blackOut(platform::RGBAImage& image, const Box& box) {
    const Box inside = box.intersect({0, 0, image.width, image.height});
    if (inside.empty())
        return;
    for (auto y = inside.top; y < inside.bottom; ++y) {
        std::uint8_t* pixel = image.at(static_cast<std::int32_t>(inside.left), static_cast<std::int32_t>(y));
        for (auto x = inside.left; x < inside.right; ++x, pixel += 4) {
            pixel[0] = pixel[1] = pixel[2] = 0;
            pixel[3] = 255;
        }
    }
}

platform::RGBAImage cut(const platform::RGBAImage& image, const Box& box) {
    platform::RGBAImage out{static_cast<std::int32_t>(box.right - box.left),
                            static_cast<std::int32_t>(box.bottom - box.top), {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (std::int32_t y = 0; y < out.height; ++y)
        std::copy_n(image.at(static_cast<std::int32_t>(box.left), static_cast<std::int32_t>(box.top + y)),
                    4 * out.width, out.at(0, y));
    return out;
}

std::optional<double> number(const JSONValue* value) {
    if (!value)
        return std::nullopt;
    if (value->isInt())
        return static_cast<double>(*value->intValue());
    if (value->isNumber())
        return value->doubleValue();
    return std::nullopt;
}

std::string scaleText(double scale) {
    return scale == std::floor(scale) ? fmt::format("{:.1f}", scale) : fmt::format("{}", scale);
}

} // namespace

const std::set<std::string>& ScreenCaptureTool::defaultSensitiveBundleIDs() {
    static const std::set<std::string> ids{
        "com.apple.keychainaccess", "com.apple.passwords", "com.1password.1password",
        "com.agilebits.onepassword7", "com.agilebits.onepassword-osx", "com.bitwarden.desktop",
        "com.lastpass.lastpass", "com.dashlane.dashlanephonefinal", "org.keepassxc.keepassxc",
        "in.sinew.enpass-desktop", "com.apple.securityagent", "com.apple.localauthentication.ui",
        "keyhollow", "key-hollow",
        // The same applications' desktop entries on Linux, and the desktops' keyrings.
        "1password", "bitwarden", "org.gnome.seahorse.application", "org.kde.kwalletmanager5",
        // WM_CLASS names (instance or class) of Linux password managers, keyring
        // managers and password prompts, for windows that no desktop entry
        // names: a portable or self-built copy is blacked out all the same.
        "keepassxc", "keepassx", "keepass", "keepass2", "keeweb", "enpass", "proton pass",
        "proton-pass", "qtpass", "pwsafe", "gnome-passwordsafe", "org.gnome.passwordsafe",
        "secrets", "org.gnome.world.secrets", "seahorse", "kwalletmanager", "kwalletmanager5",
        "org.kde.kwalletmanager", "gcr-prompter", "pinentry", "pinentry-gtk-2", "pinentry-gtk",
        "pinentry-qt", "pinentry-qt5", "ksshaskpass", "ssh-askpass", "x11-ssh-askpass",
        "polkit-gnome-authentication-agent-1", "polkit-kde-authentication-agent-1"};
    return ids;
}

ScreenCaptureTool::ScreenCaptureTool(const std::set<std::string>& additionalSensitiveBundleIDs,
                                     ScreenCapturePorts ports, const AppResolver& resolver,
                                     const PathResolver& paths)
    : m_sensitive(defaultSensitiveBundleIDs()), m_ports(std::move(ports)), m_resolver(resolver),
      m_paths(paths) {
    for (const auto& id : additionalSensitiveBundleIDs)
        m_sensitive.insert(unicode::lowercased(id));
    if (!m_ports.secureInputActive)
        m_ports.secureInputActive = [] { return false; };
    if (!m_ports.openDesktop)
        m_ports.openDesktop = [] { return platform::X11Desktop::open(); };
    const auto number = [] { return JSONSchema::number(); };
    m_manifest =
        AutomationManifest{
            .identifier = "screen.capture",
            .name = "Capture the screen",
            .summary = "Takes a PNG screenshot of one display, of an application's frontmost "
                       "window, or of a rectangular region. Windows of password managers are left "
                       "out, and nothing is captured while secure keyboard input is active.",
            .family = "screen",
            .input =
                {{"scope", JSONSchema::string("What to capture.",
                                              std::vector<std::string>{"display", "window", "region"})},
                 {"displayIndex",
                  JSONSchema::integer("Display to capture for scope display (0 is the main display).",
                                      0, 15)},
                 {"bundleID", JSONSchema::string("Application whose frontmost window is captured, "
                                                 "for scope window.")},
                 {"region",
                  JSONSchema::object({{"x", number()}, {"y", number()}, {"width", number()},
                                      {"height", number()}},
                                     {"x", "y", "width", "height"}, false,
                                     "Rectangle in global screen points (origin top-left of the "
                                     "main display), for scope region.")},
                 {"path", JSONSchema::string(
                              "Where to write the PNG (default: the run's artifacts directory).")},
                 {"overwrite", JSONSchema::boolean("Replace an existing file at path (default false).")}},
            .inputRequired = {"scope"},
            .output = {{"path", JSONSchema::string()},
                       {"pixelWidth", JSONSchema::integer()},
                       {"pixelHeight", JSONSchema::integer()},
                       {"scale", JSONSchema::number()},
                       {"scope", JSONSchema::string()}},
            .outputRequired = {"path", "pixelWidth", "pixelHeight", "scale", "scope"},
            .sideEffect = SideEffect::write,
            .tier = ApprovalTier::reversibleWrite,
            .permissions = {DesktopPermission::screenRecording},
            .timeoutSeconds = 30,
            .concurrency = ToolConcurrency::serial,
            .examples = {JSONValue::object({{"scope", "window"}, {"bundleID", "org.gnome.Nautilus"}})},
        }
            .build();
}

ScreenCaptureTool::Plan ScreenCaptureTool::plan(const ToolInput& input,
                                                const ToolExecutionContext& context) const {
    Plan plan;
    plan.scope = input.string("scope");
    const auto given = input.optionalString("path");
    const std::string raw = given ? *given
                                  : (std::filesystem::path(context.artifactsDirectory) /
                                     ("screenshot-" + context.callID + ".png"))
                                        .string();
    plan.path = m_paths.canonical(raw, context.workingDirectory);
    if (!unicode::lowercased(plan.path).ends_with(".png"))
        throw ToolError::invalidInput("path must end in .png");
    plan.overwrite = input.boolean("overwrite", !given.has_value());
    if (plan.scope == "display") {
        plan.displayIndex = input.integer("displayIndex", 0);
        plan.capabilityScope = "display";
    } else if (plan.scope == "window") {
        const JSONValue* bundle = input.arguments.find("bundleID");
        if (!bundle || !bundle->isString())
            throw ToolError::invalidInput("bundleID is required for scope window");
        const std::string id = m_resolver.validatedBundleID(*bundle->asString());
        if (m_sensitive.contains(unicode::lowercased(id)))
            throw ToolError::permissionDenied("Windows of " + m_resolver.displayName(id) +
                                              " are never captured: it holds passwords or "
                                              "credentials.");
        plan.bundleID = id;
        plan.capabilityScope = "window:" + id;
    } else if (plan.scope == "region") {
        const JSONValue* region = input.arguments.find("region");
        const auto x = number(region ? region->find("x") : nullptr);
        const auto y = number(region ? region->find("y") : nullptr);
        const auto width = number(region ? region->find("width") : nullptr);
        const auto height = number(region ? region->find("height") : nullptr);
        if (!region || !region->isObject() || !x || !y || !width || !height)
            throw ToolError::invalidInput("region {x, y, width, height} is required for scope region");
        if (*width < 1 || *width > 20000 || *height < 1 || *height > 20000)
            throw ToolError::invalidInput("region width and height must be between 1 and 20000 points");
        plan.region = Rect{*x, *y, *width, *height};
        plan.capabilityScope = "region";
    } else {
        throw ToolError::invalidInput("scope must be display, window or region");
    }
    return plan;
}

ToolRequirements ScreenCaptureTool::requirements(const ToolInput& input,
                                                 const ToolExecutionContext& context) const {
    const Plan plan = this->plan(input, context);
    std::string target;
    if (plan.scope == "display")
        target = "display " + std::to_string(plan.displayIndex);
    else if (plan.scope == "window")
        target = "the frontmost window of " + m_resolver.displayName(*plan.bundleID);
    else
        target = "a " + std::to_string(static_cast<std::int64_t>(plan.region->width)) + "\u00D7" +
                 std::to_string(static_cast<std::int64_t>(plan.region->height)) +
                 " point region of the screen";
    return {{Capability::ScreenCapture{plan.capabilityScope}, Capability::FileWrite{plan.path}},
            ApprovalTier::reversibleWrite,
            "Capture " + target + " to " + m_paths.display(plan.path)};
}

std::vector<platform::X11Window>
ScreenCaptureTool::sensitiveWindows(const std::vector<platform::X11Window>& windows,
                                    const std::vector<RunningApplication>& running) const {
    std::set<pid_t> pids;
    for (const auto& app : running) {
        if (app.bundleID && m_sensitive.contains(unicode::lowercased(*app.bundleID)))
            pids.insert(app.pid);
    }
    std::vector<platform::X11Window> found;
    for (const auto& window : windows) {
        const bool byProcess = window.pid && pids.contains(*window.pid);
        const bool byClass = m_sensitive.contains(unicode::lowercased(window.instanceName)) ||
                             m_sensitive.contains(unicode::lowercased(window.className));
        if (byProcess || byClass)
            found.push_back(window);
    }
    return found;
}

ToolResult ScreenCaptureTool::execute(const ToolInput& input,
                                      const ToolExecutionContext& context) const {
    const Plan plan = this->plan(input, context);
    if (!platform::isX11Session())
        throw ToolError::unsupported(DesktopTexts::needsX11Session("Screen capture"));
    if (m_ports.secureInputActive())
        throw ToolError::permissionDenied("Secure keyboard input is active: a password field has "
                                          "focus. Nothing is captured until it is dismissed.");
    std::error_code fileError;
    if (!plan.overwrite && std::filesystem::exists(std::filesystem::symlink_status(plan.path, fileError)))
        throw ToolError::io(plan.path + " already exists (pass overwrite: true to replace it)");

    auto desktop = m_ports.openDesktop();
    auto grabber = platform::X11ScreenGrabber::open();
    if (!desktop || !grabber)
        throw ToolError::unsupported(DesktopTexts::needsX11Session("Screen capture"));
    std::vector<platform::X11Window> windows;
    std::vector<platform::X11Monitor> monitors;
    try {
        windows = desktop->windows();
        monitors = desktop->monitors();
    } catch (const platform::X11Error&) {
        // Without the list no password manager's window can be left out.
        throw ToolError::io("The window list could not be read, so windows that must never be "
                            "captured cannot be left out; nothing was captured.");
    }
    const auto running = m_resolver.runningApplications();
    const auto hidden = sensitiveWindows(windows, running);

    JSONValue::Array excluded;
    const auto exclude = [&](const std::string& id) {
        if (std::find(excluded.begin(), excluded.end(), JSONValue(id)) == excluded.end())
            excluded.emplace_back(id);
    };
    for (const auto& app : running) {
        if (app.bundleID && m_sensitive.contains(unicode::lowercased(*app.bundleID)))
            exclude(*app.bundleID);
    }
    for (const auto& window : hidden) {
        const bool owned = window.pid && std::any_of(running.begin(), running.end(), [&](const auto& app) {
                               return app.pid == *window.pid && app.bundleID &&
                                      m_sensitive.contains(unicode::lowercased(*app.bundleID));
                           });
        if (!owned)
            exclude(window.className.empty() ? window.instanceName : window.className);
    }

    JSONValue output = JSONValue::object({{"scope", plan.scope}, {"excludedApplications", excluded}});
    const auto [x0, y0] = Displays::origin(monitors);
    const auto displays = Displays::fromMonitors(monitors);
    const auto display = [&](std::int64_t index) -> const Displays::Display& {
        if (index < 0 || index >= static_cast<std::int64_t>(displays.size()))
            throw ToolError::notFound(
                "There is no display " + std::to_string(index) + " (" +
                counted(static_cast<std::int64_t>(displays.size()), "display", "displays") +
                " connected)");
        return displays[static_cast<std::size_t>(index)];
    };
    const auto toRoot = [&](const Rect& points) {
        return Rect{points.x + x0, points.y + y0, points.width, points.height};
    };

    Box box;
    if (plan.scope == "display") {
        box = boxOf(toRoot(display(plan.displayIndex).bounds));
        output.set("displayIndex", plan.displayIndex);
    } else if (plan.scope == "region") {
        const auto index = Displays::indexContaining(displays, *plan.region);
        if (!index)
            throw ToolError::invalidInput("The region is not on any connected display");
        const Rect& bounds = display(static_cast<std::int64_t>(*index)).bounds;
        const double left = std::max(plan.region->x, bounds.x);
        const double top = std::max(plan.region->y, bounds.y);
        const double right = std::min(plan.region->x + plan.region->width, bounds.x + bounds.width);
        const double bottom = std::min(plan.region->y + plan.region->height, bounds.y + bounds.height);
        if (right - left < 1 || bottom - top < 1)
            throw ToolError::invalidInput("The region is not on any connected display");
        const Rect clipped{left, top, right - left, bottom - top};
        box = boxOf(toRoot(clipped));
        output.set("displayIndex", static_cast<std::int64_t>(*index));
        output.set("region", rectJSON(clipped));
    } else {
        const std::string name = m_resolver.displayName(*plan.bundleID);
        std::set<pid_t> pids;
        for (const auto& app : m_resolver.running(*plan.bundleID))
            pids.insert(app.pid);
        if (pids.empty())
            return TypedFailure(ToolStatus::failed, "app_not_running", name + " is not running.",
                                "Launch it with system.launchApp.", true)
                .result();
        const auto entries = WindowList::entries(windows, monitors);
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
            return pids.contains(entry.pid) && entry.layer == 0 && entry.bounds.width > 1 &&
                   entry.bounds.height > 1;
        });
        if (found == entries.end())
            return TypedFailure(ToolStatus::failed, "window_not_found",
                                name + " has no window on screen.", std::nullopt, true)
                .result();
        box = boxOf(toRoot(found->bounds));
        output.set("windowTitle", found->title.value_or(""));
        output.set("windowID", static_cast<std::int64_t>(found->id));
        output.set("frame", rectJSON(found->bounds));
    }

    throwIfStopped(context);
    platform::RGBAImage root;
    std::vector<std::array<std::uint32_t, 4>> extents;
    try {
        root = grabber->grabRoot();
        for (const auto& window : hidden)
            extents.push_back(grabber->frameExtents(window.id));
    } catch (const platform::X11Error& error) {
        throw ToolError::io(std::string("Screen capture failed: ") + error.what());
    }
    if (m_ports.secureInputActive())
        throw ToolError::permissionDenied(
            "Secure keyboard input became active during the capture; the image was discarded.");
    for (std::size_t i = 0; i < hidden.size(); ++i) {
        const auto& f = hidden[i].frame;
        const auto& [left, right, top, bottom] = extents[i];
        blackOut(root, boxOf({f.x - left, f.y - top, f.width + left + right, f.height + top + bottom}));
    }
    box = box.intersect({0, 0, root.width, root.height});
    if (box.empty())
        throw ToolError::invalidInput("The region is not on any connected display");
    const platform::RGBAImage image = cut(root, box);

    Artifact artifact = ImageIOHelper::writePNG(image, plan.path, plan.overwrite);
    const double scale = 1.0;
    artifact.note = "Screenshot (" + plan.scope + ") " + std::to_string(image.width) + "\u00D7" +
                    std::to_string(image.height) + " px at " + scaleText(scale) + "x";
    output.set("path", plan.path);
    output.set("pixelWidth", image.width);
    output.set("pixelHeight", image.height);
    output.set("scale", scale);
    output.set("bytes", artifact.bytes);

    ToolResult result;
    result.status = ToolStatus::succeeded;
    result.output = std::move(output);
    result.summary = "Captured " + plan.scope + " " + std::to_string(image.width) + "\u00D7" +
                     std::to_string(image.height) + " px to " + m_paths.display(plan.path);
    result.artifacts.push_back(std::move(artifact));
    return result;
}

} // namespace tarq::desktop
