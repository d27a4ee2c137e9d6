#include "ui/RunTimelineModel.h"

#include "ui/Background.h"

#include "persistence/TARQStore.h"

#include <utility>

namespace tarq::ui {

std::optional<RunRecord> StoreRunReading::run(const std::string& id) {
    return m_store.run(id);
}

std::vector<RunEvent> StoreRunReading::events(const std::string& runID, std::int64_t afterSeq,
                                              int limit) {
    return m_store.events(runID, afterSeq, limit);
}

RunTimelineModel::RunTimelineModel(std::string runID, std::shared_ptr<RunReading> store,
                                   QObject* parent)
    : QObject(parent), m_runID(std::move(runID)), m_store(std::move(store)) {}

void RunTimelineModel::refresh() {
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    startRefresh();
}

void RunTimelineModel::startRefresh() {
    m_refreshing = true;
    m_refreshAgain = false;
    const std::uint64_t generation = ++m_generation;
    runInBackground<std::optional<RunRecord>>(
        this,
        [store = m_store, id = m_runID]() -> std::optional<RunRecord> {
            try {
                return store->run(id);
            } catch (...) {
                return std::nullopt; // a failed read leaves the run absent
            }
        },
        [this, generation](std::expected<std::optional<RunRecord>, std::string> record) {
            if (generation != m_generation)
                return;
            std::optional<RunRecord> value = record ? std::move(*record) : std::nullopt;
            if (value != m_run) {
                m_run = std::move(value);
                Q_EMIT runChanged();
            }
            readNextPage(generation);
        });
}

void RunTimelineModel::readNextPage(std::uint64_t generation) {
    runInBackground<std::vector<RunEvent>>(
        this,
        [store = m_store, id = m_runID, after = m_lastSeq] {
            return store->events(id, after, kPageSize);
        },
        [this, generation](std::expected<std::vector<RunEvent>, std::string> page) {
            if (generation != m_generation)
                return;
            if (!page || page->empty())
                return finishRefresh();
            const bool full = page->size() >= static_cast<std::size_t>(kPageSize);
            appendPage(std::move(*page));
            if (full)
                return readNextPage(generation);
            finishRefresh();
        });
}

void RunTimelineModel::appendPage(std::vector<RunEvent> page) {
    int appended = 0;
    for (RunEvent& event : page) {
        // Only what lies beyond the last event held keeps the order strict.
        if (event.seq <= m_lastSeq)
            continue;
        m_lastSeq = event.seq;
        m_events.push_back(std::move(event));
        ++appended;
    }
    if (appended > 0)
        Q_EMIT eventsAppended(appended);
}

void RunTimelineModel::finishRefresh() {
    m_refreshing = false;
    Q_EMIT refreshed();
    if (m_refreshAgain)
        startRefresh();
}

std::vector<const RunEvent*> shownEvents(std::span<const RunEvent> events,
                                         const std::optional<std::set<RunEvent::Kind>>& kinds) {
    std::vector<const RunEvent*> shown;
    for (const RunEvent& event : events) {
        if (event.kind == RunEvent::Kind::toolProgress || event.kind == RunEvent::Kind::usage)
            continue;
        if (kinds && !kinds->contains(event.kind))
            continue;
        shown.push_back(&event);
    }
    return shown;
}

bool followsTail(const std::optional<RunRecord>& run) {
    return run && run->status < RunStatus::succeeded;
}

} // namespace tarq::ui
