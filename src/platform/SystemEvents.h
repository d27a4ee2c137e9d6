#pragma once

#include "core/Date.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarq::platform {

class BusConnection;

// ---- Login and boot time.

// The start of the calling user's login session: logind's Timestamp of the
// session this process belongs to (else of the user's display session), else
// the latest utmp login record of the user, else the boot time. Nothing
// without a bus: then the time cannot be told.
std::optional<Date> loginSessionStart(BusConnection* bus);
// The newest USER_PROCESS record of `user` in the utmp database.
std::optional<Date> utmpLoginDate(const std::string& user);
// "btime" of /proc/stat.
std::optional<Date> bootDate(const std::string& procStat = "/proc/stat");

// ---- Power.

// Whether the computer draws on mains power, from a power_supply folder: true
// when a "Mains" (or "USB") supply is online or when there is no battery at
// all (no supply counts as mains); false when a battery exists and no mains
// supply is online.
bool sysfsOnACPower(const std::string& folder = "/sys/class/power_supply");

// Follows the power source. `observe` reports every reading from a thread of
// the source's own, starting with the current one, until the token is dropped.
class PowerMonitor {
public:
    virtual ~PowerMonitor() = default;
    virtual bool isOnACPower() = 0;
    virtual std::shared_ptr<void> observe(std::function<void(bool onAC)> handler) = 0;
};
// UPower's OnBattery (and its change signals) when UPower answers on `bus`;
// otherwise `folder` read every `pollSeconds`.
std::unique_ptr<PowerMonitor> makePowerMonitor(std::shared_ptr<BusConnection> bus,
                                               std::string folder = "/sys/class/power_supply",
                                               double pollSeconds = 10);

// ---- Network.

// Whether an IPv4 or IPv6 default route leaves through an interface that is
// up and not loopback, asked of the kernel over rtnetlink. Nothing when the
// kernel cannot be asked.
std::optional<bool> hasDefaultRoute();

// Follows hasDefaultRoute: `observe` reports the current state first and then
// every change of routes or links, from a thread of its own, until the token
// is dropped. Without rtnetlink it reports nothing.
class NetworkMonitor {
public:
    virtual ~NetworkMonitor() = default;
    virtual std::shared_ptr<void> observe(std::function<void(bool satisfied)> handler) = 0;
};
std::unique_ptr<NetworkMonitor> makeNetworkMonitor();

// ---- Application launches.

// Reports applications that start, however they were started: a scan of the
// user's processes every `scanSeconds` (the first only records); a process
// not seen before that is an instance of an application (ApplicationIndex over
// `folders`, the application folders when none are given) is a start of it,
// unless one of its nearer ancestors is an instance of the same application
// (the application's own helpers). Each process is read once. The handler
// runs on the monitor's thread.
class AppLaunchMonitor {
public:
    virtual ~AppLaunchMonitor() = default;
    virtual std::shared_ptr<void> observe(std::function<void(const std::string& bundleID)> handler) = 0;
};
std::unique_ptr<AppLaunchMonitor> makeAppLaunchMonitor(double scanSeconds = 2,
                                                       std::function<std::vector<std::string>()> folders = {});

} // namespace tarq::platform
