#pragma once

#include "scheduler/FileWatcher.h"
#include "scheduler/ScheduleTypes.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarq::platform {
class AppLaunchMonitor;
class NetworkMonitor;
class PowerMonitor;
} // namespace tarq::platform

namespace tarq::scheduler {

class SchedulerEngine;

struct TriggerEvent {
    std::string scheduleID;
    std::string kind; // the trigger's kind
    std::string reason;
    std::vector<std::string> paths;      // file changes only
    std::optional<std::string> dedupKey; // login only
    Date date;
    bool operator==(const TriggerEvent&) const = default;
};

// Fires the schedules whose trigger is an outside happening: file changes
// (one watcher per schedule), the login session, application launches, the
// power adapter being connected, the network becoming available. Each update
// makes the watched set match the enabled, unpaused event schedules it is
// given. The sink may be called from any thread (watchers', sources') and is
// never called with the lock held. Callable from any thread; destroying the
// monitor stops it.
class TriggerMonitor {
public:
    struct Configuration {
        double loginWindowSeconds = 600;
        std::function<std::optional<Date>()> loginDate; // start of the login session
        std::function<Date()> now = [] { return Date::now(); };
        bool observesSystem = true;
        // The sources followed while a schedule needs them; absent ones are not
        // observed. Borrowed: they outlive the monitor.
        platform::AppLaunchMonitor* appLaunches = nullptr;
        platform::PowerMonitor* power = nullptr;
        platform::NetworkMonitor* network = nullptr;
    };
    using Sink = std::function<void(const TriggerEvent&)>;

    TriggerMonitor(Configuration configuration, Sink sink);
    // Events reach the engine's fire only while the engine holds the lease, so
    // two processes seeing one happening queue it once. Errors are dropped.
    TriggerMonitor(SchedulerEngine& engine, Configuration configuration);
    ~TriggerMonitor();
    TriggerMonitor(const TriggerMonitor&) = delete;
    TriggerMonitor& operator=(const TriggerMonitor&) = delete;

    void update(const std::vector<Schedule>& schedules);
    void stop();
    std::map<std::string, std::string> problems();
    std::size_t fileWatcherCount();

    // "file change: a.txt, b.txt" and the like.
    static std::string fileChangeReason(const std::vector<std::string>& paths);

private:
    struct Watching {
        TriggerSpec trigger;
        std::unique_ptr<FileWatcher> watcher;
    };
    void handleAppLaunch(const std::string& bundleID);
    void handlePower(bool onAC);
    void handleNetwork(bool satisfied);
    std::vector<TriggerEvent> eventsFor(const std::string& kind, const std::string& reason);
    void send(const std::vector<TriggerEvent>& events);

    const Configuration m_configuration;
    const Sink m_sink;
    std::mutex m_mutex; // guards the fields below
    std::map<std::string, Schedule> m_watched;
    std::map<std::string, Watching> m_fileWatchers;
    std::set<std::string> m_loginSeen;
    std::map<std::string, std::string> m_problems;
    std::shared_ptr<void> m_appObserver, m_powerObserver, m_networkObserver;
    std::optional<bool> m_onACPower;
    std::optional<bool> m_networkSatisfied;
};

} // namespace tarq::scheduler
