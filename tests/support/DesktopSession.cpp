#include "tests/support/DesktopSession.h"
#include "tests/support/X11Atom.h"

#include <gio/gio.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace tarq::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto startDeadline = std::chrono::seconds(30);
constexpr const char* launcherPath = "/usr/libexec/at-spi-bus-launcher";

std::string logOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

bool nameHasOwner(const std::string& address, const char* name) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

std::optional<FramedWindow> framedWindow(const std::string& display, std::uint32_t window) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    std::optional<FramedWindow> found;
    if (!xcb_connection_has_error(connection)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, screen->root, 0, 0), nullptr);
        xcb_get_property_reply_t* extents = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, atomNamed(connection, "_NET_FRAME_EXTENTS"),
                             XCB_ATOM_CARDINAL, 0, 4),
            nullptr);
        if (geometry && at) {
            FramedWindow shown{at->dst_x,
                               at->dst_y,
                               at->dst_x + geometry->width,
                               at->dst_y + geometry->height,
                               screen->width_in_pixels,
                               screen->height_in_pixels};
            if (extents && extents->format == 32 && xcb_get_property_value_length(extents) == 16) {
                // Left, right, top, bottom.
                const auto* edge =
                    static_cast<const std::uint32_t*>(xcb_get_property_value(extents));
                shown.left -= static_cast<int>(edge[0]);
                shown.right += static_cast<int>(edge[1]);
                shown.top -= static_cast<int>(edge[2]);
                shown.bottom += static_cast<int>(edge[3]);
                shown.framed = true;
            }
            found = shown;
        }
        std::free(geometry);
        std::free(at);
        std::free(extents);
    }
    xcb_disconnect(connection);
    return found;
}

bool windowManagerRuns(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool runs = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            runs = property && xcb_get_property_value_length(property) == 4;
            std::free(property);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return runs;
}

bool PrivateDisplay::isAvailable() {
    return ::access("/usr/bin/Xvfb", X_OK) == 0 && ::access("/usr/bin/openbox", X_OK) == 0;
}

namespace {

// The windows in a window-typed property of `window`.
std::vector<xcb_window_t> windowsIn(xcb_connection_t* connection, xcb_window_t window,
                                    xcb_atom_t property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 4096),
        nullptr);
    std::vector<xcb_window_t> windows;
    if (reply && reply->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        windows.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return windows;
}

// Waits until `condition` holds, until `until` at most. The connection has
// asked for the root window's property changes, so each change the window
// manager makes wakes the wait. False once the connection breaks or `ended`
// (a pidfd, or -1) reports that its process is gone.
template <class Condition>
bool waitOnRoot(xcb_connection_t* connection, int ended, Clock::time_point until,
                Condition condition) {
    while (true) {
        if (condition())
            return true;
        // The condition's replies may have brought change events along.
        bool changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection)) {
            std::free(event);
            changed = true;
        }
        if (changed)
            continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(connection))
            return false;
        pollfd entries[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {ended, POLLIN, 0}};
        const int count = ended >= 0 ? 2 : 1;
        if (::poll(entries, count, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
        if (ended >= 0 && entries[1].revents)
            return false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            std::free(event);
    }
}

// Waits until a window manager runs on `connection` (it names its check window
// on the root window), then until it takes a window mapped now into its client
// list. One that announced itself may still be starting, and a window mapped
// then can stay unmanaged for good under load; the probe is mapped again until
// taken. What went wrong, or empty.
std::string waitForWindowManager(xcb_connection_t* connection, int ended, Clock::time_point until) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t check = atomNamed(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t clientList = atomNamed(connection, "_NET_CLIENT_LIST");
    if (!waitOnRoot(connection, ended, until,
                    [&] { return windowsIn(connection, screen->root, check).size() == 1; }))
        return "did not start";
    const xcb_window_t probe = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const auto listed = [&] {
        const auto windows = windowsIn(connection, screen->root, clientList);
        return std::ranges::find(windows, probe) != windows.end();
    };
    bool managed = false;
    while (!managed && Clock::now() < until) {
        xcb_map_window(connection, probe);
        xcb_flush(connection);
        const auto again = std::min(until, Clock::now() + std::chrono::milliseconds(500));
        managed = waitOnRoot(connection, ended, again, listed);
        if (!managed) {
            xcb_unmap_window(connection, probe);
            xcb_flush(connection);
        }
    }
    xcb_destroy_window(connection, probe);
    xcb_flush(connection);
    if (!managed)
        return "manages no window";
    // The next client may be given this connection's ids again: the probe
    // must have left the list before a window of the same id can be told apart.
    if (!waitOnRoot(connection, ended, until, [&] { return !listed(); }))
        return "kept a destroyed window in its client list";
    return {};
}

} // namespace

PrivateDisplay::PrivateDisplay(WindowManager manager) {
    const auto log = m_folder / "display.log";
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int ends[2];
    if (logFd < 0 || ::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("could not prepare the private display's log and pipe");
    // With -displayfd and no number, Xvfb takes the first display whose lock
    // file and sockets (the abstract one too, which other sessions may share)
    // are free, and writes its number once it accepts clients. Without
    // -noreset it would reset whenever its last client leaves, closing the
    // connections that arrive meanwhile: a window manager starting then could
    // not open the display.
    m_server = DaemonProcess::spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-noreset", "-screen", "0",
                                     "1280x800x24", "-nolisten", "tcp", "+extension", "RANDR"},
                                    environmentWith(ownFolders(m_folder / "home")),
                                    {{ends[1], 3}, {logFd, 1}, {logFd, 2}});
    ::close(ends[1]);
    std::string number;
    const auto until = Clock::now() + startDeadline;
    for (char byte = 0; byte != '\n';) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        pollfd entry{ends[0], POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0 || (ready < 0 && errno != EINTR))
            break;
        if (entry.revents == 0)
            continue;
        if (::read(ends[0], &byte, 1) != 1)
            break;
        if (byte != '\n')
            number += byte;
    }
    ::close(ends[0]);
    if (number.empty()) {
        ::close(logFd);
        throw std::runtime_error("Xvfb did not start: " + logOf(log));
    }
    m_name = ":" + number;
    // One connection watches from before the window manager starts to the end:
    // the display never lacks a client meanwhile.
    xcb_connection_t* connection = xcb_connect(m_name.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        ::close(logFd);
        throw std::runtime_error("Xvfb on " + m_name + " does not answer: " + logOf(log));
    }
    if (manager == WindowManager::none) {
        xcb_disconnect(connection);
        ::close(logFd);
        m_display.emplace("DISPLAY", m_name);
        m_wayland.emplace("WAYLAND_DISPLAY", "");
        return;
    }
    auto windowManagerVariables = ownFolders(m_folder / "home");
    windowManagerVariables.push_back("DISPLAY=" + m_name);
    m_windowManager =
        DaemonProcess::spawn({"/usr/bin/openbox", "--sm-disable"},
                             environmentWith(windowManagerVariables), {{logFd, 1}, {logFd, 2}});
    ::close(logFd);
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, m_windowManager.pid(), 0));
    // Windows mapped before the window manager runs are placed by nobody, and
    // would all stand at the spot they asked for.
    const std::string failure = waitForWindowManager(connection, ended, until);
    if (ended >= 0)
        ::close(ended);
    xcb_disconnect(connection);
    if (!failure.empty())
        throw std::runtime_error("openbox " + failure + " on " + m_name + ": " + logOf(log));
    m_display.emplace("DISPLAY", m_name);
    m_wayland.emplace("WAYLAND_DISPLAY", "");
}

PrivateDisplay::~PrivateDisplay() {
    m_wayland.reset();
    m_display.reset();
    m_windowManager.stop();
    m_server.stop();
}

bool PrivateAccessibilityBus::isAvailable() {
    return ::access(launcherPath, X_OK) == 0;
}

PrivateAccessibilityBus::PrivateAccessibilityBus() {
    const auto log = m_bus.folder() / "a11y.log";
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto variables = ownFolders(m_bus.folder() / "home");
    variables.insert(variables.end(),
                     {"DBUS_SESSION_BUS_ADDRESS=" + m_bus.address(), "GSETTINGS_BACKEND=memory",
                      "XDG_RUNTIME_DIR=" + m_bus.folder().path().string()});
    m_launcher = DaemonProcess::spawn({launcherPath, "--launch-immediately"},
                                      environmentWith(variables), {{logFd, 1}, {logFd, 2}});
    ::close(logFd);
    const auto deadline = Clock::now() + startDeadline;
    while (!nameHasOwner(m_bus.address(), "org.a11y.Bus")) {
        if (Clock::now() >= deadline || m_launcher.hasExited())
            throw std::runtime_error("at-spi-bus-launcher did not start: " + logOf(log));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_environment.emplace(m_bus.address());
}

PrivateAccessibilityBus::~PrivateAccessibilityBus() {
    m_environment.reset();
    m_launcher.stop();
}

} // namespace tarq::test
