#include "tests/support/DesktopSession.h"

#include <gio/gio.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarq::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto startDeadline = std::chrono::seconds(30);
constexpr const char* launcherPath = "/usr/libexec/at-spi-bus-launcher";

// This process's environment with `overrides` (NAME=value) in place.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& other : overrides)
            replaced = replaced || other.substr(0, other.find('=')) == name;
        if (!replaced)
            result.push_back(text);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

std::string logOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool serverAnswers(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return answers;
}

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

} // namespace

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

ScopedVariable::ScopedVariable(const std::string& name, const std::string& value) : m_name(name) {
    if (const char* previous = std::getenv(name.c_str()))
        m_previous = previous;
    if (value.empty())
        ::unsetenv(name.c_str());
    else
        ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
    if (m_previous)
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

bool PrivateDisplay::isAvailable() {
    return ::access("/usr/bin/Xvfb", X_OK) == 0 && ::access("/usr/bin/openbox", X_OK) == 0;
}

namespace {

// Whether the window manager takes a window mapped now into its client list.
// One that announced itself may still be starting, and a window mapped then can
// stay unmanaged for good under load; the probe is mapped again until taken.
bool windowManagerManages(const std::string& display, Clock::time_point deadline) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const char name[] = "_NET_CLIENT_LIST";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t clientList = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    const xcb_window_t probe = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const auto listed = [&] {
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, screen->root, clientList, XCB_ATOM_WINDOW, 0, 4096),
            nullptr);
        bool found = false;
        if (property) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(property));
            const int count = xcb_get_property_value_length(property) / 4;
            found = std::find(ids, ids + count, probe) != ids + count;
        }
        std::free(property);
        return found;
    };
    bool managed = false;
    while (!managed && Clock::now() < deadline) {
        xcb_map_window(connection, probe);
        xcb_flush(connection);
        const auto again = Clock::now() + std::chrono::milliseconds(500);
        while (!(managed = listed()) && Clock::now() < again && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!managed) {
            xcb_unmap_window(connection, probe);
            xcb_flush(connection);
        }
    }
    xcb_destroy_window(connection, probe);
    xcb_flush(connection);
    // The next client may be given this connection's ids again: the probe
    // must have left the list before a window of the same id can be told apart.
    while (managed && listed() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    xcb_disconnect(connection);
    return managed;
}

} // namespace

PrivateDisplay::PrivateDisplay() {
    // Many displays start at once while the tests run in parallel, and the low
    // numbers may belong to servers this process cannot see (another session
    // sharing the abstract socket namespace). Each try takes a random number
    // well above them; a taken or unusable one is left for the next.
    std::string failure;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> numbers(100, 30000);
    for (int attempt = 0; attempt < 6; ++attempt) {
        failure = start(numbers(random));
        if (failure.empty()) {
            m_display.emplace("DISPLAY", m_name);
            m_wayland.emplace("WAYLAND_DISPLAY", "");
            return;
        }
        m_windowManager.stop();
        m_server.stop();
    }
    throw std::runtime_error(failure);
}

std::string PrivateDisplay::start(int displayNumber) {
    const auto log = m_folder / "display.log";
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    m_server = DaemonProcess::spawn({"/usr/bin/Xvfb", ":" + std::to_string(displayNumber),
                                     "-displayfd", "3", "-screen", "0",
                                     "1280x800x24", "-nolisten", "tcp", "+extension", "RANDR"},
                                    environmentWith({}), {{ends[1], 3}, {logFd, 1}, {logFd, 2}});
    ::close(ends[1]);
    std::string number;
    const auto deadline = Clock::now() + startDeadline;
    while (Clock::now() < deadline) {
        pollfd entry{ends[0], POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        char byte;
        if (::read(ends[0], &byte, 1) != 1 || byte == '\n')
            break;
        number += byte;
    }
    ::close(ends[0]);
    if (number.empty()) {
        ::close(logFd);
        return "Xvfb did not start: " + logOf(log);
    }
    m_name = ":" + number;
    if (!serverAnswers(m_name)) {
        ::close(logFd);
        return "Xvfb on " + m_name + " does not answer: " + logOf(log);
    }
    m_windowManager = DaemonProcess::spawn(
        {"/usr/bin/openbox", "--sm-disable"},
        environmentWith({"DISPLAY=" + m_name, "HOME=" + m_folder.path().string(),
                         "XDG_CONFIG_HOME=" + (m_folder / "config").string()}),
        {{logFd, 1}, {logFd, 2}});
    ::close(logFd);
    // Windows mapped before the window manager runs are placed by nobody, and
    // would all stand at the spot they asked for.
    const auto managed = Clock::now() + startDeadline;
    while (!windowManagerRuns(m_name)) {
        if (Clock::now() >= managed || m_windowManager.hasExited())
            return "openbox did not start on " + m_name + ": " + logOf(log);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!windowManagerManages(m_name, managed))
        return "openbox manages no window on " + m_name + ": " + logOf(log);
    return {};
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
    m_launcher = DaemonProcess::spawn(
        {launcherPath, "--launch-immediately"},
        environmentWith({"DBUS_SESSION_BUS_ADDRESS=" + m_bus.address(), "GSETTINGS_BACKEND=memory",
                         "XDG_RUNTIME_DIR=" + m_bus.folder().path().string()}),
        {{logFd, 1}, {logFd, 2}});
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
