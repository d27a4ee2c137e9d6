// Events of concurrent runs committed in groups.
#include "persistence/EmittedEvent.h"
#include "persistence/EventRows.h"
#include "persistence/RedactedEvents.h"

#include "core/Log.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <span>

namespace tarq::persistence {

std::vector<RunEvent> TARQStore::appendAll(const std::vector<RunEvent>& events) {
    std::vector<RunEvent> stored = redactedEvents(events);
    const auto data = serializedData(stored);
    withDatabase([&](Database& db) {
        db.transaction([&] { insertEventRows(db, stored, data); });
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
    EmittedEvent::join(*this, mine);
}

void TARQStore::EmittedEvent::join(TARQStore& store, EmittedEvent& mine) {
    std::unique_lock lock(store.m_groupMutex);
    store.m_groupQueue.push_back(&mine);
    if (store.m_groupInFlight)
        mine.wake.wait(lock, [&] { return mine.done || mine.lead; });
    if (mine.done)
        return;
    // Leads the next group: everything queued meanwhile, this event included.
    store.m_groupInFlight = true;
    std::vector<EmittedEvent*> group;
    group.swap(store.m_groupQueue);
    lock.unlock();
    store.commitGroup(group);
    lock.lock();
    for (auto* member : group) {
        member->done = true;
        if (member != &mine)
            member->wake.notify_one();
    }
    // Hands the lead to the writer that queued first meanwhile.
    if (store.m_groupQueue.empty()) {
        store.m_groupInFlight = false;
    } else {
        store.m_groupQueue.front()->lead = true;
        store.m_groupQueue.front()->wake.notify_one();
    }
}

void TARQStore::EmittedEvent::commit(TARQStore& store, const std::function<void(Database&)>& write) {
    EmittedEvent mine;
    mine.write = write;
    mine.alone = [&] { store.withDatabase(write); };
    join(store, mine);
    if (mine.error)
        std::rethrow_exception(mine.error);
}

void TARQStore::commitGroup(std::vector<EmittedEvent*> group) {
    if (std::ranges::any_of(group, [](const EmittedEvent* member) { return bool(member->write); })) {
        EmittedEvent::commitWriting(*this, group);
        return;
    }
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

void TARQStore::EmittedEvent::commitWriting(TARQStore& store, const std::vector<EmittedEvent*>& group) {
    if (group.size() == 1) { // written as it would be without a group
        try {
            group.front()->alone();
        } catch (...) {
            group.front()->error = std::current_exception();
        }
        return;
    }
    // Redacted and encoded before the database is taken, as appendAll does; a
    // writer with writes of its own has done so for its events already.
    std::vector<std::vector<RunEvent>> stored(group.size());
    std::vector<std::vector<std::string>> data(group.size());
    for (std::size_t index = 0; index < group.size(); ++index) {
        if (group[index]->write)
            continue;
        stored[index] = redactedEvents({group[index]->events.begin(), group[index]->events.end()});
        data[index] = serializedData(stored[index]);
    }
    try {
        store.withDatabase([&](Database& db) {
            db.transaction([&] {
                for (std::size_t index = 0; index < group.size(); ++index) {
                    if (group[index]->write)
                        group[index]->write(db);
                    insertEventRows(db, stored[index], data[index]);
                }
            });
        });
    } catch (const std::exception&) {
        // Nothing of the group was stored: each writer on its own, so that one
        // that cannot be stored does not cost the others theirs.
        for (auto* member : group) {
            if (member->alone) {
                try {
                    member->alone();
                } catch (...) {
                    member->error = std::current_exception();
                }
                continue;
            }
            for (const auto& event : member->events)
                store.emitAlone(event);
        }
        return;
    }
    std::vector<RunEvent> published;
    for (auto& events : stored)
        std::ranges::move(events, std::back_inserter(published));
    store.publishEvents(published);
}

} // namespace tarq::persistence
