#pragma once

#include "desktop/AutomationSupport.h"

#include "platform/X11Desktop.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarq::desktop {

// The displays of the X11 session in the tools' point space: display 0 is the
// primary RandR monitor, points are root coordinates taken from its top-left
// corner, one pixel per point.
struct Displays {
    struct Display {
        std::string name;
        Rect bounds; // in points
        double scale = 1.0;
        bool main = false;
        bool operator==(const Display&) const = default;
    };

    // The monitors, primary first; the origin of the point space in root
    // coordinates is the primary's corner ({0, 0} without monitors).
    static std::vector<Display> active(platform::X11Desktop& desktop);
    static std::vector<Display> fromMonitors(const std::vector<platform::X11Monitor>& monitors);
    static std::pair<double, double> origin(const std::vector<platform::X11Monitor>& monitors);
    // The first display holding the rectangle's centre.
    static std::optional<std::size_t> indexContaining(const std::vector<Display>& displays,
                                                      const Rect& rect);
};

// The managed windows of the X11 session, front to back, as plain entries.
struct WindowList {
    struct Entry {
        std::uint32_t id = 0;
        pid_t pid = 0;
        std::string owner; // WM_CLASS class, else instance
        std::optional<std::string> title;
        Rect bounds; // in points
        std::int64_t layer = 0;
        bool operator==(const Entry&) const = default;
    };

    // Layers as other desktops number them: normal and dialog windows 0,
    // kept-above windows 3, docks 20, notifications 25, menus 101.
    static std::int64_t layer(const platform::X11Window& window);
    // Entries of windows with a known process, desktop windows left out.
    static std::vector<Entry> entries(const std::vector<platform::X11Window>& windows,
                                      const std::vector<platform::X11Monitor>& monitors);
    // The session's windows; empty without an X11 session or when the display
    // cannot be read.
    static std::vector<Entry> onScreen();
};

} // namespace tarq::desktop
