#pragma once

#include "core/RunEvent.h"
#include "core/RunRecord.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tarq::persistence {
class TARQStore;
}

namespace tarq::ui {

// What the timeline reads of the store. Calls block and may throw on a
// storage error; they are made off the main thread. Implementations are
// callable from any thread.
class RunReading {
public:
    virtual ~RunReading() = default;
    virtual std::optional<RunRecord> run(const std::string& id) = 0;
    // Events with seq above `afterSeq`, ascending, at most `limit`.
    virtual std::vector<RunEvent> events(const std::string& runID, std::int64_t afterSeq,
                                         int limit) = 0;
};

// RunReading over the store.
class StoreRunReading final : public RunReading {
public:
    explicit StoreRunReading(persistence::TARQStore& store) : m_store(store) {}
    std::optional<RunRecord> run(const std::string& id) override;
    std::vector<RunEvent> events(const std::string& runID, std::int64_t afterSeq,
                                 int limit) override;

private:
    persistence::TARQStore& m_store; // required; outlives this
};

// One run's record and its events as stored, read in pages of 500 and then
// only what is new. Lives on the main thread; the store is read on a worker.
// A refresh requested while one is under way runs once more after it, so
// events are appended once each, in seq order, and never removed. Storage
// errors are dropped: a failed run read leaves the run absent, a failed page
// read ends the refresh and the next one starts again from `lastSeq`.
class RunTimelineModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageSize = 500;

    RunTimelineModel(std::string runID, std::shared_ptr<RunReading> store,
                     QObject* parent = nullptr);

    const std::string& runID() const noexcept { return m_runID; }
    const std::vector<RunEvent>& events() const noexcept { return m_events; }
    const std::optional<RunRecord>& run() const noexcept { return m_run; }
    std::int64_t lastSeq() const noexcept { return m_lastSeq; }
    bool isRefreshing() const noexcept { return m_refreshing; }

public Q_SLOTS:
    // Starts a refresh (or queues one behind the refresh under way); emits
    // refreshed() when it has ended.
    void refresh();

Q_SIGNALS:
    void runChanged();
    // `count` events were appended; one signal per page read.
    void eventsAppended(int count);
    void refreshed();

private:
    void startRefresh();
    void readNextPage(std::uint64_t generation);
    void finishRefresh();
    void appendPage(std::vector<RunEvent> page);

    const std::string m_runID;
    const std::shared_ptr<RunReading> m_store;
    std::vector<RunEvent> m_events;
    std::optional<RunRecord> m_run;
    std::int64_t m_lastSeq = 0;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    std::uint64_t m_generation = 0;
};

// The events a list shows: never tool progress or usage; with `kinds`, only
// those kinds (an empty set shows nothing).
std::vector<const RunEvent*> shownEvents(std::span<const RunEvent> events,
                                         const std::optional<std::set<RunEvent::Kind>>& kinds);
// Whether a list follows its end: while the run is known and not yet finished
// (queued, running, paused, recovering, waiting for approval).
bool followsTail(const std::optional<RunRecord>& run);

} // namespace tarq::ui
