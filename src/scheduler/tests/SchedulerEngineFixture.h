#pragma once

#include "scheduler/InMemoryScheduleStore.h"
#include "scheduler/SchedulerEngine.h"

#include "tests/support/Eventually.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tarq::scheduler::test {

inline Date utc(const char* text) {
    return *Date::fromISO8601(text);
}

// A launcher whose runs last until the test answers them (or their launch is
// stopped, which answers canceled).
class ScriptedLauncher {
public:
    RunLauncher function() {
        return [this](const QueueItem& item, const Schedule&, std::stop_token stop) {
            std::unique_lock lock(m_mutex);
            m_started.push_back(item.id);
            m_changed.notify_all();
            m_changed.wait(lock, stop, [&] { return m_answers.contains(item.id); });
            if (!m_answers.contains(item.id)) {
                m_stopped.push_back(item.id);
                return RunLaunchResult(RunLaunchCases::Canceled{});
            }
            auto answer = m_answers.at(item.id);
            m_answers.erase(item.id);
            return answer;
        };
    }
    void answer(const std::string& itemID, RunLaunchResult result) {
        std::lock_guard lock(m_mutex);
        m_answers.insert_or_assign(itemID, std::move(result));
        m_changed.notify_all();
    }
    std::vector<std::string> started() {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    std::vector<std::string> stopped() {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::map<std::string, RunLaunchResult> m_answers;
    std::vector<std::string> m_started;
    std::vector<std::string> m_stopped;
};

// An engine on a manual clock, the in-memory store and a scripted launcher.
struct EngineFixture {
    explicit EngineFixture(Date start, SchedulerConfiguration configuration = {},
                           SchedulerHooks hooks = {})
        : clock(start), store([this] { return clock.now(); }) {
        configuration.observesSystemWake = hooks.systemWake != nullptr;
        engine = std::make_unique<SchedulerEngine>(store, clock, launcher.function(), "app-1",
                                                   configuration, std::move(hooks));
    }

    Schedule schedule(std::string id, TriggerSpec trigger, Date createdAt) {
        Schedule made;
        made.id = std::move(id);
        made.workflowID = "flow-" + made.id;
        made.name = made.id;
        made.trigger = std::move(trigger);
        made.missedRunPolicy = MissedRunCases::Skip{};
        made.concurrency = ConcurrencyCases::Queue{};
        made.createdAt = createdAt;
        return made;
    }
    QueueItem item(std::string id, const Schedule& of, Date dueAt,
                   QueueItem::Status status = QueueItem::Status::pending) {
        QueueItem made;
        made.id = id;
        made.scheduleID = of.id;
        made.workflowID = of.workflowID;
        made.dueAt = dueAt;
        made.enqueuedAt = dueAt;
        made.status = status;
        made.dedupKey = of.id + "@" + id;
        return made;
    }
    QueueItem stored(const std::string& id) { return *store.queueItem(id); }
    std::vector<QueueItem> itemsOf(QueueItem::Status status) {
        auto items = store.queueItems();
        std::erase_if(items, [&](const QueueItem& i) { return i.status != status; });
        return items;
    }

    ManualSchedulerClock clock;
    InMemoryScheduleStore store;
    ScriptedLauncher launcher;
    std::unique_ptr<SchedulerEngine> engine;
};

} // namespace tarq::scheduler::test
