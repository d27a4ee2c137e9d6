#include "scheduler/TriggerMonitor.h"

#include "scheduler/SchedulerEngine.h"

#include "platform/SystemEvents.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <filesystem>

namespace tarq::scheduler {

TriggerMonitor::TriggerMonitor(Configuration configuration, Sink sink)
    : m_configuration(std::move(configuration)), m_sink(std::move(sink)) {}

TriggerMonitor::TriggerMonitor(SchedulerEngine& engine, Configuration configuration)
    : TriggerMonitor(std::move(configuration), [&engine](const TriggerEvent& event) {
          if (!engine.isActive())
              return;
          try {
              engine.fire(event.scheduleID, event.reason, event.dedupKey);
          } catch (const std::exception&) {
              // A refused firing is not the monitor's to report.
          }
      }) {}

TriggerMonitor::~TriggerMonitor() {
    stop();
}

std::string TriggerMonitor::fileChangeReason(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < paths.size() && i < 5; ++i)
        names.push_back(std::filesystem::path(paths[i]).filename().string());
    std::string reason = fmt::format("file change: {}", fmt::join(names, ", "));
    if (paths.size() > 5)
        reason += fmt::format(" and {} more", paths.size() - 5);
    return reason;
}

void TriggerMonitor::update(const std::vector<Schedule>& schedules) {
    std::vector<std::unique_ptr<FileWatcher>> toStop;
    std::vector<TriggerEvent> events;
    // Observers are switched outside the lock: starting one may report at once.
    bool wantApps = false, wantPower = false, wantNetwork = false;
    {
        std::lock_guard lock(m_mutex);
        m_watched.clear();
        for (const auto& schedule : schedules) {
            if (schedule.enabled && !schedule.paused && !isTimeBased(schedule.trigger))
                m_watched.try_emplace(schedule.id, schedule);
        }
        m_problems.clear();
        for (auto it = m_fileWatchers.begin(); it != m_fileWatchers.end();) {
            const auto kept = m_watched.find(it->first);
            if (kept == m_watched.end() || !(kept->second.trigger == it->second.trigger)) {
                toStop.push_back(std::move(it->second.watcher));
                it = m_fileWatchers.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& schedule : schedules) {
            const auto* change = std::get_if<TriggerCases::FileChange>(&schedule.trigger);
            if (!change || !m_watched.contains(schedule.id) ||
                m_watched.at(schedule.id).trigger != schedule.trigger ||
                m_fileWatchers.contains(schedule.id))
                continue;
            try {
                auto watcher = std::make_unique<FileWatcher>(
                    change->path, change->recursive, change->glob, change->debounceSeconds,
                    std::nullopt,
                    [sink = m_sink, id = schedule.id](const FileWatcher::Event& event) {
                        sink(TriggerEvent{id, "fileChange", fileChangeReason(event.paths),
                                          event.paths, std::nullopt, event.date});
                    });
                watcher->start();
                m_fileWatchers.emplace(schedule.id, Watching{schedule.trigger, std::move(watcher)});
            } catch (const FileWatcherError& error) {
                m_problems[schedule.id] = error.what();
            }
        }

        const Date now = m_configuration.now();
        std::vector<std::string> logins;
        for (const auto& schedule : schedules) {
            if (std::holds_alternative<TriggerCases::Login>(schedule.trigger) &&
                m_watched.contains(schedule.id) && !m_loginSeen.contains(schedule.id))
                logins.push_back(schedule.id);
        }
        if (!logins.empty()) {
            const auto start =
                m_configuration.loginDate ? m_configuration.loginDate() : std::nullopt;
            for (const auto& id : logins) {
                m_loginSeen.insert(id);
                if (!start) {
                    m_problems[id] = "the login time of this session could not be determined";
                    continue;
                }
                const double since = now.secondsSince(*start);
                if (since < 0 || since > m_configuration.loginWindowSeconds)
                    continue;
                events.push_back(TriggerEvent{
                    id, "login",
                    fmt::format("login: session started {} s ago", std::int64_t(std::trunc(since))),
                    {}, fmt::format("{}@login-{}", id, std::int64_t(std::trunc(start->unixSeconds()))),
                    now});
            }
        }
        for (const auto& [id, schedule] : m_watched) {
            const auto kind = triggerKind(schedule.trigger);
            wantApps |= kind == "appLaunch";
            wantPower |= kind == "powerConnected";
            wantNetwork |= kind == "networkAvailable";
        }
    }
    toStop.clear();

    if (m_configuration.observesSystem) {
        std::shared_ptr<void> dropped[3];
        {
            std::lock_guard lock(m_mutex);
            if (!wantApps)
                dropped[0] = std::move(m_appObserver);
            if (!wantPower) {
                dropped[1] = std::move(m_powerObserver);
                m_onACPower.reset();
            }
            if (!wantNetwork) {
                dropped[2] = std::move(m_networkObserver);
                m_networkSatisfied.reset();
            }
        }
        const auto missing = [&](const std::shared_ptr<void>& observer) {
            std::lock_guard lock(m_mutex);
            return observer == nullptr;
        };
        if (wantApps && m_configuration.appLaunches && missing(m_appObserver)) {
            auto observer = m_configuration.appLaunches->observe(
                [this](const std::string& bundleID) { handleAppLaunch(bundleID); });
            std::lock_guard lock(m_mutex);
            m_appObserver = std::move(observer);
        }
        if (wantPower && m_configuration.power && missing(m_powerObserver)) {
            {
                std::lock_guard lock(m_mutex);
                m_onACPower = m_configuration.power->isOnACPower();
            }
            auto observer = m_configuration.power->observe([this](bool onAC) { handlePower(onAC); });
            std::lock_guard lock(m_mutex);
            m_powerObserver = std::move(observer);
        }
        if (wantNetwork && m_configuration.network && missing(m_networkObserver)) {
            auto observer = m_configuration.network->observe(
                [this](bool satisfied) { handleNetwork(satisfied); });
            std::lock_guard lock(m_mutex);
            m_networkObserver = std::move(observer);
        }
    }
    send(events);
}

void TriggerMonitor::stop() {
    std::map<std::string, Watching> watchers;
    std::shared_ptr<void> observers[3];
    {
        std::lock_guard lock(m_mutex);
        watchers = std::move(m_fileWatchers);
        m_fileWatchers.clear();
        m_watched.clear();
        observers[0] = std::move(m_appObserver);
        observers[1] = std::move(m_powerObserver);
        observers[2] = std::move(m_networkObserver);
        m_onACPower.reset();
        m_networkSatisfied.reset();
    }
    // Dropping the observers waits for a handler in progress, which takes the lock.
}

std::map<std::string, std::string> TriggerMonitor::problems() {
    std::lock_guard lock(m_mutex);
    return m_problems;
}

std::size_t TriggerMonitor::fileWatcherCount() {
    std::lock_guard lock(m_mutex);
    return m_fileWatchers.size();
}

std::vector<TriggerEvent> TriggerMonitor::eventsFor(const std::string& kind,
                                                    const std::string& reason) {
    std::vector<TriggerEvent> events;
    const Date now = m_configuration.now();
    for (const auto& [id, schedule] : m_watched) {
        if (triggerKind(schedule.trigger) == kind)
            events.push_back(TriggerEvent{id, kind, reason, {}, std::nullopt, now});
    }
    return events;
}

void TriggerMonitor::handleAppLaunch(const std::string& bundleID) {
    std::vector<TriggerEvent> events;
    {
        std::lock_guard lock(m_mutex);
        const Date now = m_configuration.now();
        for (const auto& [id, schedule] : m_watched) {
            const auto* launch = std::get_if<TriggerCases::AppLaunch>(&schedule.trigger);
            if (launch && launch->bundleID == bundleID)
                events.push_back(TriggerEvent{id, "appLaunch",
                                              fmt::format("app launched: {}", bundleID), {},
                                              std::nullopt, now});
        }
    }
    send(events);
}

void TriggerMonitor::handlePower(bool onAC) {
    std::vector<TriggerEvent> events;
    {
        std::lock_guard lock(m_mutex);
        const auto previous = std::exchange(m_onACPower, onAC);
        if (onAC && previous == false)
            events = eventsFor("powerConnected", "power adapter connected");
    }
    send(events);
}

void TriggerMonitor::handleNetwork(bool satisfied) {
    std::vector<TriggerEvent> events;
    {
        std::lock_guard lock(m_mutex);
        const auto previous = std::exchange(m_networkSatisfied, satisfied);
        if (satisfied && previous == false)
            events = eventsFor("networkAvailable", "network became available");
    }
    send(events);
}

void TriggerMonitor::send(const std::vector<TriggerEvent>& events) {
    for (const auto& event : events)
        m_sink(event);
}

} // namespace tarq::scheduler
