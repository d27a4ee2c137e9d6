#include "desktop/WindowList.h"

#include <algorithm>

namespace tarq::desktop {

namespace {

bool has(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

std::pair<double, double> Displays::origin(const std::vector<platform::X11Monitor>& monitors) {
    if (monitors.empty())
        return {0, 0};
    return {monitors.front().frame.x, monitors.front().frame.y};
}

std::vector<Displays::Display> Displays::active(platform::X11Desktop& desktop) {
    return fromMonitors(desktop.monitors());
}

std::vector<Displays::Display> Displays::fromMonitors(const std::vector<platform::X11Monitor>& monitors) {
    const auto [x0, y0] = origin(monitors);
    std::vector<Display> displays;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& frame = monitors[i].frame;
        displays.push_back({monitors[i].name,
                            {frame.x - x0, frame.y - y0, frame.width, frame.height},
                            1.0,
                            i == 0});
    }
    return displays;
}

std::optional<std::size_t> Displays::indexContaining(const std::vector<Display>& displays,
                                                     const Rect& rect) {
    const double midX = rect.x + rect.width / 2, midY = rect.y + rect.height / 2;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const Rect& b = displays[i].bounds;
        if (midX >= b.x && midX < b.x + b.width && midY >= b.y && midY < b.y + b.height)
            return i;
    }
    return std::nullopt;
}

std::int64_t WindowList::layer(const platform::X11Window& window) {
    const auto& types = window.types;
    if (has(types, "_NET_WM_WINDOW_TYPE_MENU") || has(types, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU") ||
        has(types, "_NET_WM_WINDOW_TYPE_POPUP_MENU"))
        return 101;
    if (has(types, "_NET_WM_WINDOW_TYPE_NOTIFICATION"))
        return 25;
    if (has(types, "_NET_WM_WINDOW_TYPE_DOCK"))
        return 20;
    if (has(window.states, "_NET_WM_STATE_ABOVE"))
        return 3;
    return 0;
}

std::vector<WindowList::Entry> WindowList::entries(
    const std::vector<platform::X11Window>& windows,
    const std::vector<platform::X11Monitor>& monitors) {
    const auto [x0, y0] = Displays::origin(monitors);
    std::vector<Entry> entries;
    for (const auto& window : windows) {
        if (!window.pid || has(window.types, "_NET_WM_WINDOW_TYPE_DESKTOP") ||
            has(window.states, "_NET_WM_STATE_HIDDEN"))
            continue;
        Entry entry;
        entry.id = window.id;
        entry.pid = *window.pid;
        entry.owner = window.className.empty() ? window.instanceName : window.className;
        if (!window.title.empty())
            entry.title = window.title;
        entry.bounds = {window.frame.x - x0, window.frame.y - y0, window.frame.width,
                        window.frame.height};
        entry.layer = layer(window);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<WindowList::Entry> WindowList::onScreen() {
    auto desktop = platform::X11Desktop::open();
    if (!desktop)
        return {};
    try {
        return entries(desktop->windows(), desktop->monitors());
    } catch (const platform::X11Error&) {
        return {};
    }
}

} // namespace tarq::desktop
