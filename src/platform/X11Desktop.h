#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarq::platform {

// The X11 display went away or refused a request; never an abort.
class X11Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct X11Frame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const X11Frame&) const = default;
};

// One top-level window as the window manager lists it.
struct X11Window {
    std::uint32_t id = 0;
    std::optional<pid_t> pid;  // the owning client's (X-Resource), else _NET_WM_PID
    std::string instanceName;  // WM_CLASS
    std::string className;     // WM_CLASS
    std::string title;         // _NET_WM_NAME, else WM_NAME
    X11Frame frame;            // in root coordinates
    std::vector<std::string> types;  // _NET_WM_WINDOW_TYPE atom names
    std::vector<std::string> states; // _NET_WM_STATE atom names
    bool viewable = false;           // mapped, with every ancestor mapped
    bool operator==(const X11Window&) const = default;
};

struct X11Monitor {
    std::string name;
    X11Frame frame;
    bool primary = false;
    bool operator==(const X11Monitor&) const = default;
};

// The windows and displays of an X11 session, on xcb. Without an X11 session
// (a Wayland session wins over XWayland's DISPLAY) there is no desktop to
// open. Calls throw X11Error once the connection is lost. Thread-safe.
class X11Desktop {
public:
    // The session's display; nothing on Wayland, without DISPLAY, or when the
    // display cannot be opened.
    static std::unique_ptr<X11Desktop> open();
    // The display named, whatever the session.
    static std::unique_ptr<X11Desktop> open(const std::string& display);
    ~X11Desktop();
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // Managed windows, front to back (_NET_CLIENT_LIST_STACKING reversed; the
    // root's children when the window manager keeps no such list).
    std::vector<X11Window> windows();
    std::optional<std::uint32_t> activeWindow();
    // The process of the client that made the window holding the keyboard
    // focus (often a child of a top-level window); nothing when the focus is
    // None or PointerRoot or its owner is unknown.
    std::optional<pid_t> focusedWindowOwner();
    // The RandR monitors, the primary first, the rest in the server's order.
    std::vector<X11Monitor> monitors();
    // Asks the window manager to raise and focus the window (as a pager
    // acting for the person, which window managers obey). With no window
    // manager running, raises it and gives it the input focus itself.
    void activate(std::uint32_t window);
    // Whether a window manager names its check window on the root.
    bool windowManagerRuns();
    // Asks politely: _NET_CLOSE_WINDOW where the window manager supports it,
    // else WM_DELETE_WINDOW where the window takes it. False when neither.
    bool close(std::uint32_t window);

private:
    struct Connection;
    explicit X11Desktop(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> m_connection;
};

} // namespace tarq::platform
