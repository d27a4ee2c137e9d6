#include "services/StoreScheduleStore.h"

#include "services/Collections.h"

#include "core/Log.h"

#include <algorithm>
#include <unordered_map>

namespace tarq::services {
namespace {

using persistence::TARQStore;

// The documents that decode as queue items, in the given order; others are
// logged and left out, as the store's own listings do.
std::vector<QueueItem> decodedItems(const std::vector<TARQStore::CollectionDocument>& documents) {
    std::vector<std::string> texts;
    texts.reserve(documents.size());
    for (const auto& document : documents)
        texts.push_back(document.json);
    return TARQStore::decodeAll<QueueItem>(texts, "schedule-queue document");
}

} // namespace

std::vector<Schedule> StoreScheduleStore::schedules() {
    auto all = m_store.all<Schedule>(Collections::schedules);
    std::ranges::stable_sort(all, {}, [](const Schedule& s) { return s.createdAt; });
    return all;
}

std::optional<Schedule> StoreScheduleStore::schedule(const std::string& id) {
    return m_store.get<Schedule>(Collections::schedules, id);
}

void StoreScheduleStore::saveSchedule(const Schedule& schedule) {
    m_store.put(schedule, Collections::schedules, schedule.id);
}

void StoreScheduleStore::removeSchedule(const std::string& id) {
    m_store.remove(Collections::schedules, id);
}

std::vector<QueueItem> StoreScheduleStore::queueItems() {
    return m_store.all<QueueItem>(Collections::queue);
}

std::optional<QueueItem> StoreScheduleStore::queueItem(const std::string& id) {
    return m_store.get<QueueItem>(Collections::queue, id);
}

std::optional<QueueItem> StoreScheduleStore::queueItemByDedupKey(const std::string& dedupKey) {
    for (auto& item : queueItems()) {
        if (item.dedupKey == dedupKey)
            return std::move(item);
    }
    return std::nullopt;
}

bool StoreScheduleStore::enqueue(const QueueItem& item) {
    return enqueueAll({item}).front();
}

std::vector<bool> StoreScheduleStore::enqueueAll(const std::vector<QueueItem>& items) {
    if (items.empty())
        return {};
    // Encoded before the transaction, which holds the file for writing.
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const auto& item : items)
        texts.push_back(TARQStore::encode(item));
    std::vector<bool> stored;
    m_store.updateDocuments(Collections::queue, [&](const auto& documents) {
        // What a stored item with an item's id would be replaced by frees
        // its key, as one enqueue after another would find it.
        std::unordered_map<std::string, std::string> keyOfID;
        std::unordered_map<std::string, std::size_t> holders; // of each key
        for (auto& item : decodedItems(documents)) {
            ++holders[item.dedupKey];
            keyOfID.insert_or_assign(std::move(item.id), std::move(item.dedupKey));
        }
        stored.assign(items.size(), false);
        std::vector<TARQStore::CollectionDocument> writes;
        for (std::size_t index = 0; index < items.size(); ++index) {
            const QueueItem& item = items[index];
            if (holders[item.dedupKey] > 0)
                continue;
            if (const auto replaced = keyOfID.find(item.id); replaced != keyOfID.end()) {
                --holders[replaced->second];
                replaced->second = item.dedupKey;
            } else {
                keyOfID.emplace(item.id, item.dedupKey);
            }
            ++holders[item.dedupKey];
            writes.push_back({item.id, texts[index]});
            stored[index] = true;
        }
        return writes;
    });
    return stored;
}

void StoreScheduleStore::updateQueueItem(const QueueItem& item) {
    m_store.put(item, Collections::queue, item.id);
}

void StoreScheduleStore::removeQueueItem(const std::string& id) {
    m_store.remove(Collections::queue, id);
}

std::optional<QueueItem>
StoreScheduleStore::claimNext(Date now, const std::function<bool(const QueueItem&)>& eligible,
                              const std::optional<std::string>& claimer) {
    std::optional<QueueItem> claimed;
    m_store.updateDocuments(Collections::queue, [&](const auto& documents) {
        std::vector<QueueItem> candidates;
        for (auto& item : decodedItems(documents)) {
            if (item.status == QueueItem::Status::pending && item.dueAt <= now && eligible(item))
                candidates.push_back(std::move(item));
        }
        std::ranges::stable_sort(candidates, [](const QueueItem& a, const QueueItem& b) {
            if (a.dueAt != b.dueAt)
                return a.dueAt < b.dueAt;
            return a.enqueuedAt < b.enqueuedAt;
        });
        claimed.reset();
        if (candidates.empty())
            return std::vector<TARQStore::CollectionDocument>{};
        claimed = std::move(candidates.front());
        claimed->status = QueueItem::Status::running;
        if (claimer)
            claimed->claimedBy = claimer;
        return std::vector<TARQStore::CollectionDocument>{{claimed->id, TARQStore::encode(*claimed)}};
    });
    return claimed;
}

bool StoreScheduleStore::acquireLease(const std::string& name, const std::string& owner,
                                      double ttlSeconds) {
    return m_store.acquireLease(name, owner, ttlSeconds);
}

void StoreScheduleStore::releaseLease(const std::string& name, const std::string& owner) {
    m_store.releaseLease(name, owner);
}

std::optional<std::string> StoreScheduleStore::leaseOwner(const std::string& name) {
    return m_store.leaseOwner(name);
}

std::optional<Date> StoreScheduleStore::leaseExpiry(const std::string& name) {
    return m_store.leaseExpiry(name);
}

void StoreScheduleStore::prune(std::int64_t days, Date now) {
    std::vector<QueueItem> items;
    try {
        items = queueItems();
    } catch (const std::exception& error) {
        Logger("services").error("schedule queue could not be read for pruning: {}", error.what());
        return;
    }
    const Date cutoff = Date::fromReferenceSeconds(now.referenceSeconds() - double(days) * 86'400);
    for (const auto& item : items) {
        if (!scheduler::isTerminal(item.status) || !(item.enqueuedAt < cutoff))
            continue;
        try {
            m_store.remove(Collections::queue, item.id);
        } catch (const std::exception& error) {
            Logger("services").error("queue item {} was not pruned: {}", item.id, error.what());
        }
    }
}

} // namespace tarq::services
