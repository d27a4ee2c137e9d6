#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tarq::platform {

// What the desktop session is, read from the environment now. Wayland wins
// over XWayland's DISPLAY. Callable from any thread; never throws.
bool isWaylandSession();
bool isX11Session(); // DISPLAY set and not a Wayland session
// Whether DISPLAY is set and the X server it names accepts a connection now
// (XWayland's in a Wayland session too). Opens and closes one connection.
bool x11DisplayAnswers();

// Whether this process runs confined (inside flatpak, or under an AppArmor
// profile other than "unconfined"), where files outside its sandbox may be out
// of reach.
bool isConfined();

// Whether a notification server on the session bus answers GetServerInformation
// within `timeout`. Opens its own connection to the session bus the
// environment names.
bool notificationServerAnswers(std::chrono::milliseconds timeout);

} // namespace tarq::platform
