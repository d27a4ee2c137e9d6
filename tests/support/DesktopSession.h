#pragma once

#include "tests/support/PrivateKeyring.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <optional>
#include <string>

namespace tarq::test {

// Whether a client holds `name` on the bus at `address`.
bool nameHasOwner(const std::string& address, const char* name);

// Whether a window manager runs on `display`: it names its check window on the
// root window once it manages windows. Until then a client's window keeps the
// place it asked for and is not yet in the managed window list.
bool windowManagerRuns(const std::string& display);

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
