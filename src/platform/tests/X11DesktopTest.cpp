#include "platform/X11Desktop.h"

#include "tests/support/DesktopSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/X11Atom.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

extern char** environ;

namespace tarq::platform {
namespace {

using namespace std::chrono_literals;

// A client of the display that owns two top-level windows.
struct Client {
    xcb_connection_t* connection;
    xcb_window_t first = 0;
    xcb_window_t second = 0;

    explicit Client(const std::string& display) : connection(xcb_connect(display.c_str(), nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        first = make(screen, "first", "Fixture", "First Window", 10, false);
        second = make(screen, "second", "Fixture", "Second Window", 300, true);
        const std::uint32_t pid = 4242; // the X-Resource pid wins over this claim
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, first,
                            test::atomNamed(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        xcb_map_window(connection, first);
        xcb_map_window(connection, second);
        xcb_flush(connection);
    }
    ~Client() { xcb_disconnect(connection); }

    xcb_window_t make(const xcb_screen_t* screen, const std::string& instance,
                      const std::string& className, const std::string& title, std::int16_t x,
                      bool takesDelete) {
        const xcb_window_t window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, x, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const std::string wmClass = instance + '\0' + className + '\0';
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, wmClass.size(), wmClass.data());
        xcb_change_property(
            connection, XCB_PROP_MODE_REPLACE, window, test::atomNamed(connection, "_NET_WM_NAME"),
            test::atomNamed(connection, "UTF8_STRING"), 8, title.size(), title.data());
        const xcb_atom_t normal = test::atomNamed(connection, "_NET_WM_WINDOW_TYPE_NORMAL");
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                            test::atomNamed(connection, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                            1, &normal);
        if (takesDelete) {
            const xcb_atom_t deleteWindow = test::atomNamed(connection, "WM_DELETE_WINDOW");
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                                test::atomNamed(connection, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                                &deleteWindow);
        }
        return window;
    }

    // Whether a WM_DELETE_WINDOW message for `window` has arrived.
    bool askedToClose(xcb_window_t window) {
        const xcb_atom_t deleteWindow = test::atomNamed(connection, "WM_DELETE_WINDOW");
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            bool found = false;
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                found = message->window == window && message->data.data32[0] == deleteWindow;
            }
            std::free(event);
            if (found)
                return true;
        }
        return false;
    }
};

// Runs xrandr on the display (whose name is in DISPLAY now); its exit status.
int xrandr(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xrandr");
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xrandr", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const X11Window* findWindow(const std::vector<X11Window>& windows, std::uint32_t id) {
    const auto found = std::find_if(windows.begin(), windows.end(),
                                    [&](const X11Window& window) { return window.id == id; });
    return found == windows.end() ? nullptr : &*found;
}

TEST(X11DesktopTest, ListsActivatesAndClosesWindowsAndKnowsMonitors) {
    if (!test::PrivateDisplay::isAvailable())
        GTEST_SKIP() << "Xvfb or openbox is not installed";
    auto display = std::make_unique<test::PrivateDisplay>();
    Client client(display->name());
    auto desktop = X11Desktop::open(display->name());
    ASSERT_TRUE(desktop);

    std::vector<X11Window> windows;
    ASSERT_TRUE(test::eventually([&] {
        windows = desktop->windows();
        return findWindow(windows, client.first) && findWindow(windows, client.second);
    }));
    const X11Window* first = findWindow(windows, client.first);
    EXPECT_EQ(first->pid, ::getpid());
    EXPECT_EQ(first->instanceName, "first");
    EXPECT_EQ(first->className, "Fixture");
    EXPECT_EQ(first->title, "First Window");
    EXPECT_EQ(first->frame.width, 200);
    EXPECT_EQ(first->frame.height, 100);
    EXPECT_EQ(first->types, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});

    // The window manager may still be placing the new windows when the first
    // request arrives, so the request is repeated until it holds.
    for (const auto window : {client.first, client.second, client.first}) {
        EXPECT_TRUE(test::eventually([&] {
            desktop->activate(window);
            return test::eventually(
                [&] {
                    return desktop->activeWindow() == window &&
                           desktop->windows().front().id == window;
                },
                200ms);
        })) << window;
    }

    EXPECT_TRUE(desktop->close(client.second));
    EXPECT_TRUE(test::eventually([&] { return client.askedToClose(client.second); }));

    ASSERT_EQ(xrandr({"--setmonitor", "Right", "640/169x800/212+640+0", "none"}), 0);
    ASSERT_EQ(xrandr({"--setmonitor", "*Left", "640/169x800/212+0+0", "none"}), 0);
    const auto monitors = desktop->monitors();
    ASSERT_GE(monitors.size(), 2u);
    EXPECT_EQ(monitors[0], (X11Monitor{"Left", {0, 0, 640, 800}, true}));
    EXPECT_NE(std::find(monitors.begin(), monitors.end(), X11Monitor{"Right", {640, 0, 640, 800}, false}),
              monitors.end());

    display.reset();
    EXPECT_THROW(desktop->windows(), X11Error);
    EXPECT_THROW(desktop->monitors(), X11Error);
}

TEST(X11DesktopTest, WaylandSessionsHaveNoX11Desktop) {
    test::ScopedVariable display("DISPLAY", ":0");
    test::ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(X11Desktop::open(), nullptr);
    EXPECT_EQ(X11Desktop::open("unix:/nonexistent"), nullptr);
}

} // namespace
} // namespace tarq::platform
