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

// The user's running applications as (pid, desktop-file id) pairs.
using RunningApplicationList = std::function<std::vector<std::pair<pid_t, std::string>>()>;
// The ids the environment names: GIO_LAUNCHED_DESKTOP_FILE (its file name
// without ".desktop") or FLATPAK_ID, for every live process of the user.
std::vector<std::pair<pid_t, std::string>> launchedApplications();

// Reports applications that start: a scan every `scanSeconds`; a pid not seen
// in the previous scan is a launch (the first scan only records). The handler
// runs on the monitor's thread.
class AppLaunchMonitor {
public:
    virtual ~AppLaunchMonitor() = default;
    virtual std::shared_ptr<void> observe(std::function<void(const std::string& bundleID)> handler) = 0;
};
std::unique_ptr<AppLaunchMonitor> makeAppLaunchMonitor(RunningApplicationList running = launchedApplications,
                                                       double scanSeconds = 2);

} // namespace tarq::platform
