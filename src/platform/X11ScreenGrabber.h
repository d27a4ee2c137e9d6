#pragma once

#include "platform/ScreenImage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarq::platform {

// Reads the whole X11 root window into memory, through a MIT-SHM segment when
// the server offers the extension (one copy), else through a plain GetImage.
// Thread-safe; calls are serialised. Throws X11Error when the display is lost
// or the server refuses the request.
class X11ScreenGrabber {
public:
    // The display named, or the session's (DISPLAY) when empty; nothing when
    // it cannot be opened.
    static std::unique_ptr<X11ScreenGrabber> open(const std::string& display = {});
    ~X11ScreenGrabber();
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    // The root window's pixels, opaque (alpha 255).
    RGBAImage grabRoot();
    bool usesSharedMemory() const;
    // The window manager's decoration around a top-level window
    // (_NET_FRAME_EXTENTS: left, right, top, bottom); zeros when it sets none.
    std::array<std::uint32_t, 4> frameExtents(std::uint32_t window);

private:
    struct Connection;
    explicit X11ScreenGrabber(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> m_connection;
};

} // namespace tarq::platform
