#pragma once

#include <memory>

typedef struct _GDBusConnection GDBusConnection;

namespace tarq::platform {

struct SessionBusRelease {
    void operator()(GDBusConnection* connection) const;
};
using SessionBusConnection = std::unique_ptr<GDBusConnection, SessionBusRelease>;

// A connection of its own to the session bus that the environment names now
// (not GIO's shared one, which keeps the first address it saw); null when
// there is no such bus. Closed when released.
SessionBusConnection openSessionBus();

} // namespace tarq::platform
