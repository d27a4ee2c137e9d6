#pragma once

#include <memory>

typedef struct _GDBusConnection GDBusConnection;

namespace tarq::platform {

struct SessionBusRelease {
    void operator()(GDBusConnection* connection) const;
};
using SessionBusConnection = std::unique_ptr<GDBusConnection, SessionBusRelease>;

// Whether the environment could lead to a session bus: an address in
// DBUS_SESSION_BUS_ADDRESS, the user's bus socket in XDG_RUNTIME_DIR, or
// dbus-launch on PATH, which GIO runs to start one. Without any of them GIO
// would still fork, every time, to run a dbus-launch that is not there; and a
// fork stalls every other thread of a large process meanwhile.
bool sessionBusMayExist();

// A connection of its own to the session bus that the environment names now
// (not GIO's shared one, which keeps the first address it saw); null when
// there is no such bus (asked of GIO only when sessionBusMayExist()). Closed
// when released.
SessionBusConnection openSessionBus();

} // namespace tarq::platform
