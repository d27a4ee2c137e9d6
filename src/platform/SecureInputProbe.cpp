#include "platform/SecureInputProbe.h"

#include "platform/DesktopSessionProbes.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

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

bool keyboardGrabbedByAnotherClient() {
    if (!isX11Session())
        return false;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owned(connection,
                                                                              xcb_disconnect);
    if (xcb_connection_has_error(connection))
        return false;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; index < screenNumber && screens.rem; ++index)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return false;
    // Asynchronous modes, so a grab of ours freezes nothing while it lasts.
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        connection,
        xcb_grab_keyboard(connection, 0, screens.data->root, XCB_CURRENT_TIME,
                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    if (!reply)
        return false;
    const std::uint8_t status = reply->status;
    std::free(reply);
    if (status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_flush(connection);
        return false;
    }
    return status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

} // namespace tarq::platform
