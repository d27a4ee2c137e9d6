#pragma once

#include "tests/support/PrivateKeyring.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarq::test {

// Whether a client holds `name` on the bus at `address`.
bool nameHasOwner(const std::string& address, const char* name);

// Whether a window manager runs on `display`: it names its check window on the
// root window once it manages windows. Until then a client's window keeps the
// place it asked for and is not yet in the managed window list.
bool windowManagerRuns(const std::string& display);

// Where a window stands on `display` in the server's own pixels, with the
// frame a window manager put around it (_NET_FRAME_EXTENTS; none before it
// framed the window), and the size of the screen it is on. Nothing when the
// server does not answer or knows no such window. Qt's logical pixels at a
// fractional scale round each edge, which can hide a pixel past the screen.
struct FramedWindow {
    int left = 0;
    int top = 0;
    int right = 0; // one past the last column
    int bottom = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    bool framed = false;
    bool fits() const {
        return left >= 0 && top >= 0 && right <= screenWidth && bottom <= screenHeight;
    }
};
std::optional<FramedWindow> framedWindow(const std::string& display, std::uint32_t window);

// An X11 display of its own (Xvfb, 1280×800) with the openbox window manager,
// or with none when asked (no one then places, raises or focuses windows).
// While the object lives, this process's DISPLAY names it and WAYLAND_DISPLAY
// is empty. Throws std::runtime_error when a program is missing or the server
// does not come up.
class PrivateDisplay {
public:
    enum class WindowManager { openbox, none };
    explicit PrivateDisplay(WindowManager manager = WindowManager::openbox);
    ~PrivateDisplay();
    // True when Xvfb and openbox are installed.
    static bool isAvailable();
    const std::string& name() const { return m_name; }

private:
    TempDir m_folder;
    std::string m_name;
    DaemonProcess m_server;
    DaemonProcess m_windowManager;
    std::optional<ScopedVariable> m_display;
    std::optional<ScopedVariable> m_wayland;
};

// The accessibility bus (at-spi-bus-launcher, which starts its own bus and
// the registry) on a private session bus, with settings held in memory. While
// the object lives, DBUS_SESSION_BUS_ADDRESS names the private bus. The
// constructor returns once org.a11y.Bus answers; throws std::runtime_error
// otherwise.
class PrivateAccessibilityBus {
public:
    PrivateAccessibilityBus();
    ~PrivateAccessibilityBus();
    static bool isAvailable();
    const std::string& address() const { return m_bus.address(); }

private:
    PrivateSessionBus m_bus;
    DaemonProcess m_launcher;
    std::optional<SessionBusAddress> m_environment;
};

} // namespace tarq::test
