// Events of concurrent runs committed in groups.
#include "persistence/TARQStore.h"

#include "persistence/RedactedEvents.h"

#include "core/Log.h"

#include <set>
#include <span>

namespace tarq::persistence {

// One writer's events while it waits: woken alone, when its group is
// committed or when it is to lead the next one.
struct TARQStore::EmittedEvent {
    std::span<const RunEvent> events;
    bool done = false;
    bool lead = false;
    std::condition_variable wake;
};

std::vector<RunEvent> TARQStore::appendAll(const std::vector<RunEvent>& events) {
    std::vector<RunEvent> stored = redactedEvents(events);
    const auto data = serializedData(stored);
    withDatabase([&](Database& db) {
        db.transaction([&] {
            for (std::size_t index = 0; index < stored.size(); ++index)
                insertEvent(db, stored[index], data[index]);
        });
    });
    publishEvents(stored);
    return stored;
}

void TARQStore::publishEvents(const std::vector<RunEvent>& stored) {
    std::set<std::string> runs;
    for (const auto& event : stored) {
        if (runs.insert(event.runID).second)
            m_hub.publish(StoreChange::events(event.runID));
    }
}

void TARQStore::emit(const RunEvent& event) {
    joinGroup(std::span(&event, 1));
}

void TARQStore::emitAll(const std::vector<RunEvent>& events) {
    if (!events.empty())
        joinGroup(events);
}

void TARQStore::joinGroup(std::span<const RunEvent> events) {
    EmittedEvent mine{events};
    std::unique_lock lock(m_groupMutex);
    m_groupQueue.push_back(&mine);
    if (m_groupInFlight)
        mine.wake.wait(lock, [&] { return mine.done || mine.lead; });
    if (mine.done)
        return;
    // Leads the next group: everything queued meanwhile, this event included.
    m_groupInFlight = true;
    std::vector<EmittedEvent*> group;
    group.swap(m_groupQueue);
    lock.unlock();
    commitGroup(group);
    lock.lock();
    for (auto* member : group) {
        member->done = true;
        if (member != &mine)
            member->wake.notify_one();
    }
    // Hands the lead to the writer that queued first meanwhile.
    if (m_groupQueue.empty()) {
        m_groupInFlight = false;
    } else {
        m_groupQueue.front()->lead = true;
        m_groupQueue.front()->wake.notify_one();
    }
}

void TARQStore::commitGroup(std::vector<EmittedEvent*> group) {
    std::vector<RunEvent> events;
    for (const auto* member : group)
        events.insert(events.end(), member->events.begin(), member->events.end());
    if (events.size() == 1) {
        emitAlone(events.front());
        return;
    }
    for (int attempt = 1;; ++attempt) {
        try {
            appendAll(events);
            return;
        } catch (const std::exception& error) {
            const auto* database = dynamic_cast<const SQLiteError*>(&error);
            if (database && database->isBusy() && attempt < kEmitAttempts)
                continue;
            break;
        }
    }
    // Nothing of the group was stored: each event on its own, so that one
    // that cannot be stored does not cost the others theirs.
    for (const auto& event : events)
        emitAlone(event);
}

} // namespace tarq::persistence
