#include "platform/SecureInputProbe.h"

#include "platform/DesktopSessionProbes.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace tarq::platform {

DesktopSecureInputProbe::DesktopSecureInputProbe(AccessibilityBackend& backend)
    : m_backend(backend) {}

bool DesktopSecureInputProbe::isKeyboardGrabbed() {
    return isX11Session() && keyboardGrabbedByAnotherClient();
}

bool DesktopSecureInputProbe::isActive(std::stop_token stop) {
    if (isX11Session() && keyboardGrabbedByAnotherClient())
        return true;
    return m_backend.isEnabled(stop) && m_backend.passwordTextFocused(stop);
}

namespace {

// One display connection kept for the process: typing asks between every two
// chunks, and opening a connection each time costs more than the question.
// Opened again when it fails or DISPLAY names another display.
struct GrabProbeConnection {
    std::mutex mutex; // guards the members below
    std::string display;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;

    bool open() {
        const char* named = std::getenv("DISPLAY");
        const std::string wanted = named ? named : "";
        if (connection && !xcb_connection_has_error(connection) && wanted == display)
            return true;
        close();
        display = wanted;
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection))
            return false;
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int index = 0; index < screenNumber && screens.rem; ++index)
            xcb_screen_next(&screens);
        if (!screens.rem)
            return false;
        root = screens.data->root;
        return true;
    }

    void close() {
        if (connection)
            xcb_disconnect(connection);
        connection = nullptr;
        root = XCB_WINDOW_NONE;
    }
};

} // namespace

bool keyboardGrabbedByAnotherClient() {
    if (!isX11Session())
        return false;
    // Kept for the process's life: closing it at exit could race a last probe.
    static auto* probe = new GrabProbeConnection;
    std::lock_guard lock(probe->mutex);
    if (!probe->open())
        return false;
    xcb_connection_t* connection = probe->connection;
    // Asynchronous modes, so a grab of ours freezes nothing while it lasts.
    xcb_generic_error_t* error = nullptr;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        connection,
        xcb_grab_keyboard(connection, 0, probe->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                          XCB_GRAB_MODE_ASYNC),
        &error);
    std::free(error);
    if (!reply)
        return false;
    const std::uint8_t status = reply->status;
    std::free(reply);
    if (status == XCB_GRAB_STATUS_SUCCESS) {
        // Waited for: keys another connection sends next must not reach our grab.
        std::free(xcb_request_check(connection, xcb_ungrab_keyboard_checked(connection, XCB_CURRENT_TIME)));
        return false;
    }
    return status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

} // namespace tarq::platform
