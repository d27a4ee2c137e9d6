#include "desktop/tests/FixtureWindow.h"

#include "tests/support/X11Atom.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tarq::desktop::test {

namespace {

std::vector<std::string> arguments(const FixtureWindowSpec& spec) {
    return {spec.instance, spec.className, spec.title, std::to_string(spec.rgb),
            spec.closes ? "closes" : "stays", spec.hiddenHelper ? "helper" : "alone"};
}

// arguments: instance, class, title, colour, "closes" | "stays", "helper" | "alone"
TARQ_CHILD_BODY(x11FixtureWindow) {
    if (arguments.size() < 6)
        return 2;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 3;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {static_cast<std::uint32_t>(std::stoul(arguments[3])),
                                    XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 60, 60, 240, 160, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::string wmClass = arguments[0] + '\0' + arguments[1] + '\0';
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, wmClass.size(), wmClass.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                        tarq::test::atomNamed(connection, "_NET_WM_NAME"),
                        tarq::test::atomNamed(connection, "UTF8_STRING"), 8, arguments[2].size(),
                        arguments[2].data());
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                        tarq::test::atomNamed(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    const xcb_atom_t deleteWindow = tarq::test::atomNamed(connection, "WM_DELETE_WINDOW");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                        tarq::test::atomNamed(connection, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                        &deleteWindow);
    xcb_map_window(connection, window);
    if (arguments[5] == "helper") {
        const xcb_window_t helper = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, helper, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, helper,
                            tarq::test::atomNamed(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                            32, 1, &pid);
    }
    xcb_flush(connection);
    const bool closes = arguments[4] == "closes";
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        bool quit = false;
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            quit = closes && message->data.data32[0] == deleteWindow;
        }
        std::free(event);
        if (quit)
            break;
    }
    xcb_disconnect(connection);
    return 0;
}

} // namespace

FixtureWindow::FixtureWindow(const FixtureWindowSpec& spec)
    : m_child(std::make_unique<tarq::test::ChildProcess>("x11FixtureWindow",
                                                         std::map<std::string, std::string>{},
                                                         arguments(spec))) {}

std::string FixtureWindow::commandLine(const FixtureWindowSpec& spec) {
    std::string line = "--tarq-child=x11FixtureWindow";
    for (const auto& argument : arguments(spec))
        line += " \"" + argument + "\"";
    return line;
}

} // namespace tarq::desktop::test
